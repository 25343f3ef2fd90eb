/*
 * Keeps the process-wide list of channels and the bit sets that record which channels can be
 * received or sent on. Ids start at 1, while the table and the sets are indexed from 0, so the two
 * differ by one.
 */
#include "model/channels.h"

#include <utility>

#include "base/exceptions.h"

std::vector<ChannelInfo>& ChannelTable::entries()
{
    // Never destroyed: static objects may still look channels up at exit.
    static std::vector<ChannelInfo>* table = new std::vector<ChannelInfo>();
    return *table;
}

int32_t ChannelTable::addChannel(bool urgent, uint8_t kind, std::string name)
{
    std::vector<ChannelInfo>& table = entries();
    if (table.size() >= static_cast<size_t>(INT32_MAX)) throw Bug("Too many channels");
    const int32_t id = static_cast<int32_t>(table.size()) + 1;
    table.push_back(ChannelInfo{id, urgent, kind, std::move(name)});
    // Counted after push_back, so an insertion that throws leaves the count right.
    if (urgent) ++urgentChannelCount;
    return id;
}

void ChannelTable::clear()
{
    entries().clear();
    urgentChannelCount = 0;
}

// The reference points into the vector, so a later addChannel or clear can invalidate it.
const ChannelInfo& ChannelTable::get(int32_t id)
{
    const std::vector<ChannelInfo>& table = entries();
    if (id < 1 || static_cast<size_t>(id) > table.size()) throw Bug("Unknown channel id");
    return table[static_cast<size_t>(id) - 1];
}

// For 40 channels words is 2 and bits has 4 entries: position 37 is bit 5 of word 1 for receiving
// and of word 3 for sending.
ChannelSet::ChannelSet(size_t channels)
    : channels(channels), words((channels + 31) / 32), bits(2 * words, 0u)
{}

void ChannelSet::addReceiving(size_t position)
{
    if (position >= channels) throw Bug("Channel position outside the channel set");
    bits[position >> 5] |= 1u << (position & 31);
}

void ChannelSet::addSending(size_t position)
{
    if (position >= channels) throw Bug("Channel position outside the channel set");
    bits[words + (position >> 5)] |= 1u << (position & 31);
}

// Unlike the add methods, a position outside the set gives false instead of throwing.
bool ChannelSet::isReceiving(size_t position) const noexcept
{
    return position < channels && (bits[position >> 5] >> (position & 31) & 1u) != 0;
}

bool ChannelSet::isSending(size_t position) const noexcept
{
    return position < channels && (bits[words + (position >> 5)] >> (position & 31) & 1u) != 0;
}

bool ChannelSet::any() const noexcept
{
    for (uint32_t w : bits) {
        if (w != 0) return true;
    }
    return false;
}
