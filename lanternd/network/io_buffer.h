#pragma once
// A fixed byte buffer with a readable region between a begin and an end offset. The command channel receives
// into it and stages its connection string there; a data connection stages its head and every relayed chunk.
// Used on one connection's io thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

class io_buffer {
public:
    explicit io_buffer(std::size_t capacity = 16384) : storage_(capacity, 0) {}

    std::uint8_t* data() { return storage_.data() + begin_offset_; }
    const std::uint8_t* data() const { return storage_.data() + begin_offset_; }
    std::size_t size() const { return end_offset_ - begin_offset_; }
    std::size_t capacity() const { return storage_.size(); }
    // The free space behind the readable region.
    std::uint8_t* tail() { return storage_.data() + end_offset_; }
    std::size_t tail_space() const { return storage_.size() - end_offset_; }

    // Makes the readable region length bytes long from the current begin; when that would run past the end of
    // the storage the readable bytes move to the front first. Precondition: length <= capacity().
    void resize(std::size_t length);
    // Drops count bytes from the front of the readable region. Precondition: count <= size().
    void consume(std::size_t count) { begin_offset_ += count; }
    // Empties the buffer: both offsets 0.
    void clear() { begin_offset_ = end_offset_ = 0; }

    std::size_t begin_offset_ = 0;
    std::size_t end_offset_ = 0;

private:
    std::vector<std::uint8_t> storage_;
};
