#pragma once
// Lazily built process-wide instance of T, destroyed at normal exit in reverse order of construction.
// The first call constructs it under the runtime's once-only static initialisation; a constructor that
// throws leaves no instance and the next call tries again.

template <typename T> class Singleton {
public:
    static T* instance() {
        static T object;
        return &object;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};
