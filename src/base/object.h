#pragma once

#include <cstdint>
#include <utility>

namespace base {

// Root of every reference-counted object. Objects start with a count of 0 and
// are wrapped in a handle at once; the release that brings the count back to
// 0 calls destroy(), whose default deletes the object.
class Object {
public:
    Object() = default;
    Object(const Object&) : refCount(0) {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object() = default;

    // End-of-life hook: subclasses that live in pools override it to return
    // themselves to the pool instead of being deleted.
    virtual void destroy() { delete this; }

    void incRef() noexcept { ++refCount; }
    void decRef()
    {
        if (--refCount == 0) destroy();
    }
    int32_t getRefCount() const noexcept { return refCount; }

private:
    int32_t refCount = 0;
};

// A counted reference to an Object (or subclass). Copying takes a share,
// destruction releases one.
template <class T>
class ref {
public:
    ref() noexcept = default;
    ref(T* p) : ptr(p)
    {
        if (ptr) ptr->incRef();
    }
    ref(const ref& o) : ptr(o.ptr)
    {
        if (ptr) ptr->incRef();
    }
    ref(ref&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    template <class U>
    ref(const ref<U>& o) : ptr(o.get())
    {
        if (ptr) ptr->incRef();
    }
    ~ref()
    {
        if (ptr) ptr->decRef();
    }

    ref& operator=(ref o) noexcept
    {
        std::swap(ptr, o.ptr);
        return *this;
    }

    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }
    bool operator==(const ref& o) const noexcept { return ptr == o.ptr; }

    void reset() { ref().swap(*this); }
    void swap(ref& o) noexcept { std::swap(ptr, o.ptr); }

private:
    T* ptr = nullptr;
};

} // namespace base
