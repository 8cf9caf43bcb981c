#pragma once
// Storage for the completion handlers of one data connection's pump, so that its reads, writes and yields
// allocate nothing once it runs: two blocks used in turn (the pump has one operation outstanding; a composed
// TLS operation may hold a second for a moment), anything larger or a third request goes to the heap. The
// pump's handlers carry a handler_allocator, which the operations they start pick up as their allocator. One
// operation at a time per pump, so no lock; the handlers complete on the connections' io thread.

#include <array>
#include <cstddef>
#include <new>

class handler_memory {
public:
    handler_memory() = default;
    handler_memory(const handler_memory&) = delete;
    handler_memory& operator=(const handler_memory&) = delete;

    void* allocate(std::size_t size) {
        for (auto& b : blocks_) {
            if (!b.used && size <= sizeof b.storage) {
                b.used = true;
                return b.storage;
            }
        }
        return ::operator new(size);
    }
    void deallocate(void* pointer) {
        for (auto& b : blocks_) {
            if (pointer == b.storage) {
                b.used = false;
                return;
            }
        }
        ::operator delete(pointer);
    }

private:
    struct block {
        alignas(std::max_align_t) unsigned char storage[1024];
        bool used = false;
    };
    std::array<block, 2> blocks_{};
};

// The allocator that hands out handler_memory blocks (the minimal standard allocator interface).
template <typename T> class handler_allocator {
public:
    using value_type = T;
    explicit handler_allocator(handler_memory& memory) : memory_(&memory) {}
    template <typename U> handler_allocator(const handler_allocator<U>& other) noexcept : memory_(other.memory_) {}

    T* allocate(std::size_t n) { return static_cast<T*>(memory_->allocate(sizeof(T) * n)); }
    void deallocate(T* pointer, std::size_t) { memory_->deallocate(pointer); }

    template <typename U> bool operator==(const handler_allocator<U>& other) const noexcept {
        return memory_ == other.memory_;
    }
    template <typename U> bool operator!=(const handler_allocator<U>& other) const noexcept {
        return memory_ != other.memory_;
    }

private:
    template <typename> friend class handler_allocator;
    handler_memory* memory_;
};
