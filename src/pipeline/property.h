#pragma once

#include <cstring>
#include <new>
#include <type_traits>

// Typed parameters of pipeline elements. A Key<T> names a parameter whose
// value is a T; calling the key with a value makes the Property an element's
// setProperty takes, and a receiver reads the value back through the same key
// object. The value's type is thus fixed where the key is declared: a sender
// that passes a value of another type, or a receiver that reads it as one,
// does not compile.
//
// A Property holds a copy of its value (every key's type is a small, trivially
// copyable one: a flag, a number, a pointer), so it may outlive the sender's
// variables; what a pointer value points to is the sender's, as the key says.
//
// Keys are compared by address, never by name: two keys with equal names are
// still two keys. A key with no value (Key<void>) is a signal.

namespace pipeline {

class Property;

namespace detail {
// Only the keys make properties.
struct PropertyMaker;
} // namespace detail

template <class T>
class Key {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(void*) &&
                      alignof(T) <= alignof(void*),
                  "a property value is a flag, a number or a pointer");

public:
    explicit constexpr Key(const char* keyName) noexcept : name(keyName) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    Property operator()(const T& value) const noexcept;
    // A pointer key also takes null and pointers that convert to its own
    // (to a base class, or adding const).
    template <class U>
    requires std::is_pointer_v<T> &&
        (std::is_pointer_v<U> || std::is_null_pointer_v<U>)&&std::is_convertible_v<U, T> Property
        operator()(const U& value) const noexcept;
    // Anything else would be converted silently: a pointer taken as a flag, a
    // number of another type, a pointer to an unrelated type.
    template <class U>
    Property operator()(const U& value) const = delete;

    const char* const name;
};

template <>
class Key<void> {
public:
    explicit constexpr Key(const char* keyName) noexcept : name(keyName) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    Property operator()() const noexcept;

    const char* const name;
};

class Property {
public:
    // The value when the property has this key, null otherwise.
    template <class T>
    const T* get(const Key<T>& key) const noexcept
    {
        if (id != &key) return nullptr;
        // The copy into the buffer made a T there.
        return std::launder(reinterpret_cast<const T*>(&value));
    }
    // Copies the value into out when the property has this key. A flag or
    // number goes only into a variable of its own type; a pointer may go into
    // anything that takes it, such as a counted reference.
    template <class T, class U>
    bool take(const Key<T>& key, U& out) const
    {
        static_assert(std::is_same_v<T, U> || std::is_pointer_v<T>,
                      "a flag or number is read as the key's own type");
        const T* v = get(key);
        if (v != nullptr) out = *v;
        return v != nullptr;
    }
    template <class T>
    bool is(const Key<T>& key) const noexcept
    {
        return id == &key;
    }
    const char* name() const noexcept { return keyName; }

private:
    friend struct detail::PropertyMaker;
    Property(const void* keyId, const char* nameOfKey) noexcept : id(keyId), keyName(nameOfKey) {}

    const void* id;
    const char* keyName;
    // Aligned for any value a key allows; read only as the key's own type.
    alignas(void*) unsigned char value[sizeof(void*)] = {};
};

namespace detail {
struct PropertyMaker {
    template <class T>
    static Property make(const Key<T>& key, const T& value) noexcept
    {
        Property made(&key, key.name);
        std::memcpy(made.value, &value, sizeof(T));
        return made;
    }
    static Property make(const Key<void>& key) noexcept { return Property(&key, key.name); }
};
} // namespace detail

template <class T>
Property Key<T>::operator()(const T& value) const noexcept
{
    return detail::PropertyMaker::make(*this, value);
}

template <class T>
template <class U>
requires std::is_pointer_v<T> &&
    (std::is_pointer_v<U> || std::is_null_pointer_v<U>)&&std::is_convertible_v<U, T> Property
    Key<T>::operator()(const U& value) const noexcept
{
    return (*this)(static_cast<T>(value));
}

inline Property Key<void>::operator()() const noexcept
{
    return detail::PropertyMaker::make(*this);
}

} // namespace pipeline
