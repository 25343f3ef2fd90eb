#pragma once

#include <memory>

namespace base {

// Gives an object back to the pool it came from through its own release(),
// which knows its pool (states go back to their System, for instance).
struct ReturnToPool {
    template <class T>
    void operator()(T* object) const noexcept
    {
        object->release();
    }
};

// Sole owner of one pooled object: it goes back to its pool on every way out
// of the holder's scope, an exception included, unless it was handed on with
// release() first. The pool must outlive the handle; a holder that may
// outlive the pool's owner keeps a reference to that owner next to the
// handle, declared before it.
template <class T>
using Pooled = std::unique_ptr<T, ReturnToPool>;

// Takes a pooled object just made (a clone, a pool state) into a handle.
template <class T>
Pooled<T> pooled(T* object) noexcept
{
    return Pooled<T>(object);
}

} // namespace base
