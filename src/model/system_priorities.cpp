#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/system.h"

namespace {

// Side of the priority matrix: the channels and the default level 0.
size_t prioritySide(System& system)
{
    const size_t side = ChannelTable::size() + 1;
    // The compiler sizes the matrix before the first relation; a check
    // without relations finds it still empty.
    if (system.priorities.empty()) system.priorities.assign(side * side, false);
    if (system.priorities.size() != side * side)
        throw Bug("The priority matrix does not match the channel table");
    return side;
}

size_t channelIndex(int32_t channel, size_t side)
{
    if (channel < 0 || static_cast<size_t>(channel) >= side)
        throw Bug("Priority of a channel outside the channel table");
    return static_cast<size_t>(channel);
}

// The matrix as rows of 64-bit words, so that the closure joins whole rows
// instead of testing (N + 1)^3 single bits.
class BitMatrix {
public:
    explicit BitMatrix(const std::vector<bool>& bits, size_t side)
        : side(side), words((side + 63) / 64), rows(side * words, 0)
    {
        for (size_t a = 0; a < side; ++a) {
            for (size_t b = 0; b < side; ++b) {
                if (bits[a * side + b]) rows[a * words + (b >> 6)] |= uint64_t(1) << (b & 63);
            }
        }
    }

    bool test(size_t a, size_t b) const { return (rows[a * words + (b >> 6)] >> (b & 63)) & 1; }

    // Warshall: whenever a reaches k, a reaches everything k reaches.
    void close()
    {
        for (size_t k = 0; k < side; ++k) {
            const uint64_t* from = &rows[k * words];
            for (size_t a = 0; a < side; ++a) {
                if (!test(a, k)) continue;
                uint64_t* to = &rows[a * words];
                for (size_t w = 0; w < words; ++w) to[w] |= from[w];
            }
        }
    }

    void writeTo(std::vector<bool>& bits) const
    {
        for (size_t a = 0; a < side; ++a) {
            for (size_t b = 0; b < side; ++b) bits[a * side + b] = test(a, b);
        }
    }

private:
    size_t side;
    size_t words;
    std::vector<uint64_t> rows;
};

} // namespace

void System::addPriorityRelation(const std::vector<int32_t>& higher,
                                 const std::vector<int32_t>& lower)
{
    if (higher.empty() || lower.empty()) return;
    const size_t side = prioritySide(*this);
    // Checked before the first bit is set, so a refused call changes nothing.
    for (int32_t channel : higher) channelIndex(channel, side);
    for (int32_t channel : lower) channelIndex(channel, side);
    for (int32_t a : higher) {
        for (int32_t b : lower)
            priorities[static_cast<size_t>(a) * side + static_cast<size_t>(b)] = true;
    }
}

void System::closePriorityRelation(const std::vector<bool>& listed)
{
    if (ChannelTable::size() == 0) return;
    const size_t side = prioritySide(*this);
    auto isListed = [&listed](size_t c) { return c < listed.size() && listed[c]; };
    for (size_t i = 1; i < side; ++i) {
        if (!isListed(i)) continue;
        for (size_t j = 1; j < side; ++j) {
            if (isListed(j)) continue;
            priorities[i * side + j] = priorities[i * side + 0];
            priorities[j * side + i] = priorities[0 * side + i];
        }
    }
}

bool System::checkPriorityConsistency(std::string& message)
{
    const size_t side = prioritySide(*this);
    BitMatrix matrix(priorities, side);
    matrix.close();
    matrix.writeTo(priorities);

    // Row by row, the diagonal included: a channel above itself through a
    // cycle is met before the pair that closes the cycle.
    for (size_t i = 0; i < side; ++i) {
        for (size_t j = 0; j < side; ++j) {
            if (matrix.test(i, j) && matrix.test(j, i)) {
                message =
                    (boost::format("$Inconsistent_priorities_for_channels %1% $and %2%") % i % j)
                        .str();
                return false;
            }
        }
    }

    std::vector<size_t> level(side, 0);
    for (size_t q = 0; q + 1 < side; ++q) {
        for (size_t k = q + 1; k < side; ++k) {
            if (level[k] == level[q] && (matrix.test(q, k) || matrix.test(k, q))) level[k] = q + 1;
        }
    }
    bool total = true;
    for (size_t i = 0; i < side && total; ++i) {
        for (size_t j = 0; j < side; ++j) {
            if (level[i] != level[j] && !matrix.test(i, j) && !matrix.test(j, i)) {
                total = false;
                break;
            }
        }
    }
    priorityOrderTotal = total;
    return true;
}
