/*
 * Sets the readable length, moving the readable bytes to offset 0 only when begin plus length
 * exceeds capacity, e.g. 16000 + 500 over 16384.
 */
#include "network/io_buffer.h"

#include <cstring>

void io_buffer::resize(std::size_t length) {
    if (begin_offset_ + length > capacity_) {
        const std::size_t readable = size();
        if (readable > 0 && begin_offset_ > 0)
            std::memmove(storage_.get(), storage_.get() + begin_offset_, readable);
        begin_offset_ = 0;
        end_offset_ = length;
        return;
    }
    end_offset_ = begin_offset_ + length;
}
