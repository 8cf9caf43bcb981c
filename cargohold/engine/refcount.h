#ifndef CARGOHOLD_ENGINE_REFCOUNT_H
#define CARGOHOLD_ENGINE_REFCOUNT_H

// Copy-on-write holders behind paths, listings and directory entries. Copies share one object; write access
// gives the writer a private copy first. Counts are plain integers: a holder and its copies belong to one thread.
template <class T> class CRefcountObject {
public:
    CRefcountObject() : m_refcount(new int(1)), m_object(new T) {}
    explicit CRefcountObject(const T& value) : m_refcount(new int(1)), m_object(new T(value)) {}
    CRefcountObject(const CRefcountObject& other) : m_refcount(other.m_refcount), m_object(other.m_object) {
        ++*m_refcount;
    }
    virtual ~CRefcountObject() { Release(); }

    CRefcountObject& operator=(const CRefcountObject& other) {
        if (m_object == other.m_object)
            return *this;
        ++*other.m_refcount;
        Release();
        m_refcount = other.m_refcount;
        m_object = other.m_object;
        return *this;
    }

    // Write access: unshares first.
    T& Get() {
        if (*m_refcount != 1) {
            --*m_refcount;
            m_refcount = new int(1);
            m_object = new T(*m_object);
        }
        return *m_object;
    }

    const T& operator*() const { return *m_object; }
    const T* operator->() const { return m_object; }

    // True when both holders share one object.
    bool SameObject(const CRefcountObject& other) const { return m_object == other.m_object; }
    int UseCount() const { return *m_refcount; }

private:
    void Release() {
        if (--*m_refcount == 0) {
            delete m_refcount;
            delete m_object;
        }
    }

    int* m_refcount;
    T* m_object;
};

// The same holder starting empty: nothing is allocated until the first write access.
template <class T> class CRefcountObject_Uninitialized {
public:
    CRefcountObject_Uninitialized() = default;
    explicit CRefcountObject_Uninitialized(const T& value) : m_refcount(new int(1)), m_object(new T(value)) {}
    CRefcountObject_Uninitialized(const CRefcountObject_Uninitialized& other)
        : m_refcount(other.m_refcount), m_object(other.m_object) {
        if (m_refcount)
            ++*m_refcount;
    }
    virtual ~CRefcountObject_Uninitialized() { clear(); }

    CRefcountObject_Uninitialized& operator=(const CRefcountObject_Uninitialized& other) {
        if (this == &other || (m_object && m_object == other.m_object))
            return *this;
        if (other.m_refcount)
            ++*other.m_refcount;
        clear();
        m_refcount = other.m_refcount;
        m_object = other.m_object;
        return *this;
    }

    // Write access: creates the object when empty, unshares it when shared.
    T& Get() {
        if (!m_refcount) {
            m_refcount = new int(1);
            m_object = new T;
        } else if (*m_refcount != 1) {
            --*m_refcount;
            m_refcount = new int(1);
            m_object = new T(*m_object);
        }
        return *m_object;
    }

    // Read access; null while empty.
    const T* operator->() const { return m_object; }
    const T* get() const { return m_object; }
    bool empty() const { return m_object == nullptr; }

    bool SameObject(const CRefcountObject_Uninitialized& other) const { return m_object == other.m_object; }
    int UseCount() const { return m_refcount ? *m_refcount : 0; }

    // Drops this reference and returns to the empty state.
    void clear() {
        if (m_refcount && --*m_refcount == 0) {
            delete m_refcount;
            delete m_object;
        }
        m_refcount = nullptr;
        m_object = nullptr;
    }

private:
    int* m_refcount{};
    T* m_object{};
};

#endif
