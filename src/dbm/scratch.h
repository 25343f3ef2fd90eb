#pragma once

// Scratch arrays sized by the number of clocks: a small inline buffer that
// covers every realistic model, and a heap block for the rare larger one, so
// that no clock count can blow the stack.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbm {

template <class T, size_t N>
class ScratchArray {
public:
    explicit ScratchArray(size_t n) : data_(n <= N ? inline_ : new T[n]) {}
    ~ScratchArray()
    {
        if (data_ != inline_) delete[] data_;
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    T* get() noexcept { return data_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    T inline_[N];
    T* data_;
};

// A zeroed clock bit vector for dim clocks.
template <size_t N = 8>
class ScratchBits : public ScratchArray<uint32_t, N> {
public:
    explicit ScratchBits(uint32_t dim) : ScratchArray<uint32_t, N>((dim + 31) / 32)
    {
        std::memset(this->get(), 0, sizeof(uint32_t) * ((dim + 31) / 32));
    }
};

} // namespace dbm
