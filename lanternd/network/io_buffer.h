#pragma once
// A fixed byte buffer with a readable region between a begin and an end offset. The command channel receives
// into it and stages its connection string there; a data connection stages its head and every relayed chunk.
// Used on one connection's io thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

class io_buffer {
public:
    // The storage is left as it comes: every byte is written before it is read, and a data connection of a small
    // file would spend more on clearing its buffer than on relaying the file.
    explicit io_buffer(std::size_t capacity = 16384) : storage_(new std::uint8_t[capacity]), capacity_(capacity) {}

    std::uint8_t* data() { return storage_.get() + begin_offset_; }
    const std::uint8_t* data() const { return storage_.get() + begin_offset_; }
    std::size_t size() const { return end_offset_ - begin_offset_; }
    std::size_t capacity() const { return capacity_; }
    // The free space behind the readable region.
    std::uint8_t* tail() { return storage_.get() + end_offset_; }
    std::size_t tail_space() const { return capacity_ - end_offset_; }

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
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t capacity_;
};
