#pragma once
// SIGPIPE on threads that write into sockets with calls that have no MSG_NOSIGNAL (splice(2), sendfile(2)): a
// peer gone would raise it there and end a process that does not ignore the signal (a test, a harness). Such a
// thread keeps it blocked and takes a pending one away after EPIPE.

namespace sigpipe_guard {

// Blocks SIGPIPE on the calling thread; once per thread.
void block_here();
// Takes away a SIGPIPE pending on the calling thread (after a call failed with EPIPE).
void drop_pending();

} // namespace sigpipe_guard
