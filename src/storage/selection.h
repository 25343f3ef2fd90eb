#pragma once

// Iteration over the elements of a masked vector that its mask selects.
// Internal to the discrete storages.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace storage::detail {

// The mask words that can select one of n elements, the last one cut to n.
class Selection {
public:
    Selection(const uint32_t* mask, uint32_t n, uint32_t maskWords) noexcept
        : mask_(mask), words_((n + 31) / 32), lastMask_(n % 32 == 0 ? ~0u : (1u << (n % 32)) - 1)
    {
        if (maskWords < words_) {
            words_ = maskWords;
            lastMask_ = ~0u;
        }
    }

    uint32_t word(uint32_t k) const noexcept
    {
        return k + 1 == words_ ? mask_[k] & lastMask_ : mask_[k];
    }

    uint32_t words() const noexcept { return words_; }

    uint32_t count() const noexcept
    {
        uint32_t c = 0;
        for (uint32_t k = 0; k < words_; ++k) c += static_cast<uint32_t>(std::popcount(word(k)));
        return c;
    }

    // Calls f(position) for every selected position in increasing order
    // until f returns false; returns false when it was stopped.
    template <class F>
    bool forEach(F f) const
    {
        for (uint32_t k = 0; k < words_; ++k) {
            uint32_t bits = word(k);
            while (bits != 0) {
                const uint32_t position = 32 * k + static_cast<uint32_t>(std::countr_zero(bits));
                if (!f(position)) return false;
                bits &= bits - 1;
            }
        }
        return true;
    }

private:
    const uint32_t* mask_;
    uint32_t words_;
    uint32_t lastMask_;
};

// Walks the selected positions one at a time.
class SelectionCursor {
public:
    explicit SelectionCursor(const Selection& s) noexcept
        : s_(s), k_(0), bits_(s.words() != 0 ? s.word(0) : 0)
    {}

    // The next selected position, or false when there is none.
    bool next(uint32_t& position) noexcept
    {
        while (bits_ == 0) {
            if (k_ + 1 >= s_.words()) return false;
            ++k_;
            bits_ = s_.word(k_);
        }
        position = 32 * k_ + static_cast<uint32_t>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        return true;
    }

private:
    const Selection& s_;
    uint32_t k_;
    uint32_t bits_;
};

} // namespace storage::detail
