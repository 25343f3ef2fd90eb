#pragma once

// Locations of the processes of the executable model and the system-wide
// table that owns them. States keep one Location* per process, so a
// location never moves once created and is not reference counted: the
// table owns it and everything else holds plain pointers, valid while the
// System lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "model/channels.h"
#include "model/expression.h"
#include "model/extrapolation.h"

class Edge;
class System;

// A rate x' == e that holds in a location.
struct RateEntry {
    // Evaluates to a clock number.
    ExpressionRef clock;
    // Leaves the rate in the state's floating-point result register.
    ExpressionRef rate;
    // The rate is not a compile-time constant.
    bool varying = false;
    // The rate's place in the model: a constant rate's expression is shared
    // and carries none.
    SourcePosition position;
};

class Location : public ModelElement {
public:
    // Number in the System's location table.
    int32_t id;
    // Number within its process (index in the process's location array).
    int32_t index;
    bool committed;
    bool urgent;
    // Target of a back edge of the depth-first search from the process's
    // initial location (Process::markLoopEntries).
    bool loopEntry = false;
    // An outgoing edge has a guard that uses floating point (set by the
    // compiler, read by the statistical simulator).
    bool floatGuard = false;
    std::string name;
    // Handshake channels the outgoing edges send or receive on, and the
    // urgent ones among them.
    ChannelSet channels;
    ChannelSet urgentChannels;
    // Outgoing edges that synchronise on an urgent handshake channel.
    std::vector<base::ref<Edge>> urgentHandshakeEdges;
    // Outgoing edges that only send, on urgent broadcast channels.
    std::vector<base::ref<Edge>> urgentBroadcastSenders;
    std::vector<RateEntry> rates;
    // Null until set; the compiler always sets one (the constant true when
    // the model gives none).
    ExpressionRef invariant;
    // How System::checkInvariants reads the invariant, worked out on first
    // use: for the expression invariantShapeOf, whether it is a conjunction
    // of clock constraints with constant operands and non-zero constants
    // (plainInvariant), those constraints in evaluation order, and whether
    // it has a clock constraint node at all (which alone tests the zone).
    const Expression* invariantShapeOf = nullptr;
    bool plainInvariant = false;
    bool invariantTestsZone = false;
    // One more than the largest clock the constraints name.
    uint32_t invariantDimension = 0;
    std::vector<dbm::clockcons_t> invariantConstraints;
    ExpressionRef exponentialRate;
    std::string invariantText;
    std::string exponentialRateText;
    // Number of the owning process in the System.
    int32_t process;
    // The clock bounds that matter from this location on.
    ExtrapolationInfo clockBounds;
    // One bit per static clock; empty until computeActiveClocks.
    std::vector<uint32_t> activeClocks;
    // Statistics of the statistical simulator.
    uint64_t entered = 0;
    double timeSpent = 0.0;

    Location(int32_t id, int32_t process, int32_t index, std::string name, bool committed,
             bool urgent);
    Location(const Location&) = delete;
    Location& operator=(const Location&) = delete;
    ~Location() override;

    void accept(ModelVisitor& visitor) override;

    void setInvariant(ExpressionRef expression, std::string text);
    void addRate(ExpressionRef clock, ExpressionRef rate, bool varying,
                 SourcePosition position = {});
    // Empty channel sets sized for the channels of the ChannelTable now.
    void resetChannelSets();
    // One bit per static clock whose bound here is at least -1073741822.
    // Throws ModelFailure "Hybrid clock %s should not be active in %s"
    // when such a clock is hybrid.
    void computeActiveClocks(const System* system);
    bool isClockActive(uint32_t clock) const noexcept
    {
        return (clock >> 5) < activeClocks.size() && (activeClocks[clock >> 5] >> (clock & 31)) & 1;
    }
};

// Every location of a System: the locations of static processes in blocks
// that are allocated as they fill and never move, those of dynamic processes
// on the heap one by one. Static ids come first (0 to size() - 1), dynamic
// ids after them.
class LocationTable {
public:
    static constexpr size_t MAX_LOCATIONS = 16777216;

    LocationTable() = default;
    LocationTable(const LocationTable&) = delete;
    LocationTable& operator=(const LocationTable&) = delete;
    ~LocationTable();

    // Sets the number of static locations the table will hold; nothing is
    // allocated. More than MAX_LOCATIONS throws LimitExceeded "Cannot handle
    // systems with more than 16777216 locations" and changes nothing.
    void reserve(size_t n);
    // A new location. A static one beyond the reserved number throws Bug
    // "Location table capacity exceeded".
    Location* addLocation(int32_t process, int32_t index, std::string name, bool committed,
                          bool urgent, bool dynamic);

    // Number of static locations.
    size_t size() const noexcept { return count; }
    size_t dynamicSize() const noexcept { return dynamicLocations.size(); }
    // Static and dynamic locations together.
    size_t totalSize() const noexcept { return count + dynamicLocations.size(); }
    size_t getCapacity() const noexcept { return capacity; }

    // Static location i below size(), else dynamic location i - size().
    Location* get(size_t i) noexcept
    {
        return i < count ? blocks[i >> BLOCK_BITS] + (i & BLOCK_MASK)
                         : dynamicLocations[i - count].get();
    }
    const Location* get(size_t i) const noexcept
    {
        return i < count ? blocks[i >> BLOCK_BITS] + (i & BLOCK_MASK)
                         : dynamicLocations[i - count].get();
    }

private:
    static constexpr size_t BLOCK_BITS = 6;
    static constexpr size_t BLOCK_SIZE = size_t(1) << BLOCK_BITS;
    static constexpr size_t BLOCK_MASK = BLOCK_SIZE - 1;

    // Raw storage for BLOCK_SIZE locations each; the first count slots over
    // all blocks hold constructed locations.
    std::vector<Location*> blocks;
    size_t count = 0;
    size_t capacity = 0;
    std::vector<std::unique_ptr<Location>> dynamicLocations;
};
