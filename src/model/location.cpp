/*
 * Builds the locations of a model and fills in what is known only later: invariants, rates,
 * channel sets and active clocks. The table builds static locations in place in raw blocks of 64
 * that never move, so pointers to them stay valid. Its capacity starts at 0, so reserve has to
 * come before the first static addLocation. The clock bounds must be filled in before
 * computeActiveClocks, which reads them as they stand.
 */
#include "model/location.h"

#include <new>
#include <utility>

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/system.h"
#include "model/variable.h"

// ---- Location ------------------------------------------------------------------------

Location::Location(int32_t id, int32_t process, int32_t index, std::string name, bool committed,
                   bool urgent)
    : id(id),
      index(index),
      committed(committed),
      urgent(urgent),
      name(std::move(name)),
      channels(0),
      urgentChannels(0),
      process(process)
{}

Location::~Location() = default;

void Location::accept(ModelVisitor& visitor) { visitor.visitLocation(this); }

void Location::setInvariant(ExpressionRef expression, std::string text)
{
    invariant = std::move(expression);
    invariantText = std::move(text);
    // The cached shape is recognised by the expression's address alone. A new expression could get
    // the address of the old one, and the old constraints would then pass for its own.
    invariantShapeOf = nullptr;
}

void Location::addRate(ExpressionRef clock, ExpressionRef rate, bool varying,
                       SourcePosition position)
{
    rates.push_back(RateEntry{std::move(clock), std::move(rate), varying, position});
}

void Location::resetChannelSets()
{
    const size_t n = ChannelTable::size();
    channels = ChannelSet(n);
    urgentChannels = ChannelSet(n);
}

void Location::computeActiveClocks(const System* system)
{
    const size_t n = system->clocks.size();
    // Rounds up to whole words: 33 clocks give (33 + 31) / 32 = 2. Assigning also clears the bits
    // of an earlier call.
    activeClocks.assign((n + 31) / 32, 0u);
    const ExtrapolationInfo::BoundMap& lower = clockBounds.getLowerBounds();
    const ExtrapolationInfo::BoundMap& upper = clockBounds.getUpperBounds();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t clock = static_cast<uint32_t>(i);
        // Ends as the larger of the two bounds, or stays at NO_BOUND when neither map has the
        // clock.
        int32_t bound = ExtrapolationInfo::NO_BOUND;
        if (auto it = lower.find(clock); it != lower.end() && it->second > bound)
            bound = it->second;
        if (auto it = upper.find(clock); it != upper.end() && it->second > bound)
            bound = it->second;
        if (bound < ExtrapolationInfo::NO_BOUND + 1) continue;

        // Looked up only for clocks with a bound, so a hybrid clock without one is accepted.
        const Variable* variable = system->getVariable(system->clocks[i]);
        if (variable != nullptr && variable->hybrid) {
            const Process* owner = system->getProcess(process);
            throw ModelFailure("Hybrid clock %s should not be active in %s",
                               variable->getName().c_str(),
                               owner != nullptr ? owner->name.c_str() : "");
        }
        DiscreteState::setBit(activeClocks.data(), clock);
    }
}

// ---- LocationTable -------------------------------------------------------------------

static_assert(alignof(Location) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

LocationTable::~LocationTable()
{
    // The last block may be partly raw, so destructors run for the first count slots only, before
    // the blocks are released.
    for (size_t i = 0; i < count; ++i) get(i)->~Location();
    for (Location* block : blocks) ::operator delete(static_cast<void*>(block));
}

void LocationTable::reserve(size_t n)
{
    if (n > MAX_LOCATIONS)
        throw LimitExceeded("Cannot handle systems with more than 16777216 locations");
    capacity = n;
}

Location* LocationTable::addLocation(int32_t process, int32_t index, std::string name,
                                     bool committed, bool urgent, bool dynamic)
{
    if (dynamic) {
        // The same number get takes: with 10 static and 2 dynamic locations the next one is 12.
        const int32_t id = static_cast<int32_t>(count + dynamicLocations.size());
        dynamicLocations.push_back(
            std::make_unique<Location>(id, process, index, std::move(name), committed, urgent));
        return dynamicLocations.back().get();
    }
    if (count >= capacity) throw Bug("Location table capacity exceeded");
    // True when the slot falls in a block not yet allocated: at count 64, 64 >> 6 is 1 while one
    // block exists.
    if ((count >> BLOCK_BITS) == blocks.size()) {
        // Growing the list first means push_back cannot throw and leak the new block.
        blocks.reserve(blocks.size() + 1);
        blocks.push_back(static_cast<Location*>(::operator new(BLOCK_SIZE * sizeof(Location))));
    }
    // Dynamic locations numbered before this one keep their ids; the
    // compiler adds every static location first.
    Location* slot = blocks[count >> BLOCK_BITS] + (count & BLOCK_MASK);
    new (slot)
        Location(static_cast<int32_t>(count), process, index, std::move(name), committed, urgent);
    // Raised only after the constructor has succeeded, so the destructor never meets an unbuilt
    // slot.
    ++count;
    return slot;
}
