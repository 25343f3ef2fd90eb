#pragma once

// The process-wide channel table of the loaded model and the channel sets
// that locations keep over it.
//
// Channels are numbered from 1 in order of addition; an edge's
// synchronisation value is the id, positive for sending and negative for
// receiving, and a channel's position in the table and in every channel set
// is id - 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChannelInfo {
    int32_t id;
    bool urgent;
    // ChannelTable::HANDSHAKE or ChannelTable::BROADCAST.
    uint8_t kind;
    std::string name;
};

// One table for the whole process: the compiler fills it for the current
// model and the model checker's reset empties it. It is built on first use
// and never torn down, so static objects may still read it at exit.
class ChannelTable {
public:
    static constexpr uint8_t HANDSHAKE = 0;
    static constexpr uint8_t BROADCAST = 1;

    ChannelTable() = delete;

    // Appends a channel and returns its id (1 + the number of channels
    // before it).
    static int32_t addChannel(bool urgent, uint8_t kind, std::string name);
    // Forgets every channel; the next one added gets id 1 again.
    static void clear();

    // The channel count N.
    static size_t size() noexcept { return entries().size(); }
    // The channel of an id in [1, N]; any other id throws Bug.
    static const ChannelInfo& get(int32_t id);
    static bool isUrgent(int32_t id) { return get(id).urgent; }
    static bool isBroadcast(int32_t id) { return get(id).kind == BROADCAST; }
    // Urgent channels added since the last clear; urgency tests are skipped
    // altogether while it is 0.
    static int64_t getUrgentChannelCount() noexcept { return urgentChannelCount; }

private:
    static std::vector<ChannelInfo>& entries();
    static inline int64_t urgentChannelCount = 0;
};

// Two bit sets over channel positions, one for receiving and one for
// sending; position p is bit p % 32 of word p / 32.
class ChannelSet {
public:
    // A set over no channel.
    ChannelSet() = default;
    // Empty sets over n channels.
    explicit ChannelSet(size_t channels);

    // Mark position p (channel id p + 1); a position beyond the set's
    // channels throws Bug.
    void addReceiving(size_t position);
    void addSending(size_t position);

    bool isReceiving(size_t position) const noexcept;
    bool isSending(size_t position) const noexcept;

    // Whether one side can send on a channel the other receives on.
    bool canSynchronise(const ChannelSet& other) const noexcept
    {
        // Sets sized for different channel counts compare over their common
        // words; the missing words of the smaller one are empty anyway.
        const size_t n = words < other.words ? words : other.words;
        const uint32_t* r = bits.data();
        const uint32_t* s = r + words;
        const uint32_t* otherR = other.bits.data();
        const uint32_t* otherS = otherR + other.words;
        for (size_t i = 0; i < n; ++i) {
            if ((r[i] & otherS[i]) != 0 || (s[i] & otherR[i]) != 0) return true;
        }
        return false;
    }

    // Whether some bit is set in either array.
    bool any() const noexcept;

    size_t getChannelCount() const noexcept { return channels; }
    // Words per array, (N + 31) / 32.
    size_t getWordCount() const noexcept { return words; }

private:
    size_t channels = 0;
    size_t words = 0;
    // The receiving words, then the sending words.
    std::vector<uint32_t> bits;
};
