/*
 * Turns one state into the transitions its discrete part allows, by filing the enabled edges first
 * and combining them afterwards. init sizes one shared store, cut into a sending and a receiving
 * bucket per channel, from the edges the static processes declare. For each state, collect
 * evaluates and files the edges, oversizedBroadcast looks for a send with too many combinations,
 * and forEachTransition writes each transition into the shared buffer and calls back. put and
 * offered share these steps: one passes an element to the sink, the other interns the buffer. Both
 * need a completed init, which needs the system.
 */
#include "verifier/filters/transition_filter.h"

#include <algorithm>
#include <sstream>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

pipeline::Connectable* TransitionFilter::create(const FilterConfiguration*)
{
    return new TransitionFilter();
}

void TransitionFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::SYSTEM, system);
}

// This default keeps every edge; an override can narrow the set. collect asks after the guard
// holds and before the edge is filed, so a refused edge takes no part in pairs, broadcasts or the
// overflow count.
bool TransitionFilter::acceptTransition(int32_t) { return true; }

void TransitionFilter::init()
{
    if (!system) throw Bug("Transition filter initialised without a system");
    ready = false;
    processCount = static_cast<uint32_t>(system->processes.size());
    channelCount = static_cast<uint32_t>(ChannelTable::size());
    const size_t n = channelCount;

    broadcast.assign(n + 1, 0);
    for (size_t c = 1; c <= n; ++c)
        broadcast[c] = ChannelTable::get(static_cast<int32_t>(c)).kind == ChannelTable::BROADCAST;

    // Per channel: how many edges of one location may send or receive on it
    // (the multiplicity of its values among the location's edges), the
    // maximum of that over a process's locations, and the sum of those
    // maxima over the processes.
    std::vector<size_t> sendCount(n + 1, 0), receiveCount(n + 1, 0);
    std::vector<size_t> sendMax(n + 1, 0), receiveMax(n + 1, 0);
    std::vector<size_t> sendRoom(n + 1, 0), receiveRoom(n + 1, 0);
    std::vector<size_t> inLocation, inProcess;
    size_t internalRoom = 0;
    // One location of a process is current at a time, so its edges need the maximum over
    // locations, while different processes add up. If one process has locations with 2 and 1 sends
    // on channel 3 and another has at most 1, channel 3 gets room for 2 + 1 = 3 sending entries.
    for (const ProcessRef& process : system->processes) {
        size_t internalMax = 0;
        inProcess.clear();
        for (const std::vector<EdgeRef>& edges : process->outgoing) {
            size_t internalCount = 0;
            inLocation.clear();
            for (const EdgeRef& edge : edges) {
                if (edge->syncValues().empty() || edge->syncValues().count(0) != 0) ++internalCount;
                for (int32_t v : edge->syncValues()) {
                    const int64_t c = v < 0 ? -static_cast<int64_t>(v) : v;
                    if (c == 0 || c > static_cast<int64_t>(n)) continue;
                    const size_t k = static_cast<size_t>(c);
                    // Both counters at zero means this location has not met the channel yet. The
                    // test has to come before the increment, or the channel would never be listed
                    // and its counters never folded into the maxima.
                    if (sendCount[k] == 0 && receiveCount[k] == 0) inLocation.push_back(k);
                    ++(v > 0 ? sendCount[k] : receiveCount[k]);
                }
            }
            internalMax = std::max(internalMax, internalCount);
            for (size_t k : inLocation) {
                if (sendMax[k] == 0 && receiveMax[k] == 0) inProcess.push_back(k);
                sendMax[k] = std::max(sendMax[k], sendCount[k]);
                receiveMax[k] = std::max(receiveMax[k], receiveCount[k]);
                sendCount[k] = receiveCount[k] = 0;
            }
        }
        internalRoom += internalMax;
        for (size_t k : inProcess) {
            sendRoom[k] += sendMax[k];
            receiveRoom[k] += receiveMax[k];
            sendMax[k] = receiveMax[k] = 0;
        }
    }

    // Sending buckets of channels 1..n, then the receiving ones.
    sending.assign(n + 1, Bucket{});
    receiving.assign(n + 1, Bucket{});
    size_t offset = 0;
    size_t widest = 0;
    for (size_t c = 1; c <= n; ++c) {
        // An empty bucket has fill equal to start. A channel without declared sends also has end
        // equal to start, so a first entry there would go through grow.
        sending[c] = Bucket{offset, offset, offset + sendRoom[c]};
        offset += sendRoom[c];
    }
    for (size_t c = 1; c <= n; ++c) {
        receiving[c] = Bucket{offset, offset, offset + receiveRoom[c]};
        offset += receiveRoom[c];
        widest = std::max(widest, receiveRoom[c]);
    }
    store.assign(offset, Entry{nullptr, 0});

    touched.clear();
    touched.reserve(n);
    senderChannels.clear();
    senderChannels.reserve(n);
    internal.clear();
    // Room for every internal edge of a location at once is what a usual
    // model needs; a select range of a million values would reserve room for
    // a million edges of which few are ever enabled together, so beyond a
    // few thousand the list grows when a state needs it.
    constexpr size_t reservedInternal = 4096;
    internal.reserve(std::min(internalRoom, reservedInternal));
    runs.clear();
    runs.reserve(widest);
    digits.clear();
    digits.reserve(widest);
    const size_t slots = system->processes.size() + system->dynamicProcesses.size();
    // The widest broadcast takes the sender, one edge from each other slot and the null: 5 slots
    // need 6 places. The minimum of 3 covers a handshake, which writes two edges and the null.
    buffer.assign(std::max<size_t>(slots + 1, 3), nullptr);
    ready = true;
}

bool TransitionFilter::put(SymbolicState* state)
{
    // The element that carries the state through the whole put.
    Successor element{base::pooled(state), nullptr, {}};
    if (!ready) throw Bug("Transition filter used before init");
    if (sink == nullptr) throw Bug("Transition filter without a sink");

    const bool committed = state->hasCommitted(-1);
    collect(*state, state, committed);
    if (const int32_t channel = oversizedBroadcast(committed, COMBINATION_LIMIT))
        overflow(state, channel);

    // Nothing below evaluates the model any more: from here on only the
    // elements downstream can fail.
    element.transition = buffer.data();
    forEachTransition(committed, [&] { sink->put(&element); });
    buffer[0] = nullptr;
    return sink->put(&element);
}

std::vector<Transition> TransitionFilter::offered(const DiscreteState& places, PublicState& at,
                                                  bool committed, uint64_t limit)
{
    if (!ready) throw Bug("Transition filter used before init");
    collect(places, &at, committed);
    if (const int32_t channel = oversizedBroadcast(committed, limit)) {
        std::ostringstream text;
        places.print(text);
        overflow(text.str(), channel);
    }
    std::vector<Transition> transitions;
    forEachTransition(committed,
                      [&] { transitions.push_back(TransitionTable::intern(buffer.data())); });
    return transitions;
}

// Walks the slots in ascending order and each location's edges in list order. collectRuns depends
// on this, as it expects the entries of one process to lie next to each other in a bucket.
void TransitionFilter::collect(const DiscreteState& places, PublicState* at, bool committed)
{
    // Empty what the previous state filled; done here rather than at the end
    // so that a state left by an exception is cleaned up too.
    for (int32_t c : touched) {
        sending[c].fill = sending[c].start;
        receiving[c].fill = receiving[c].start;
    }
    touched.clear();
    senderChannels.clear();
    internal.clear();
    // Live dynamic process slots widen a broadcast beyond the static
    // processes the buffer was sized for.
    const size_t slots = places.getLocationCount();
    if (buffer.size() < slots + 1) buffer.resize(slots + 1, nullptr);

    Location* const* locations = places.getLocationVector();
    for (size_t p = 0; p < slots; ++p) {
        const Location* location = locations[p];
        if (location == nullptr) continue; // a dynamic slot without an instance
        const Process* process = system->getProcess(static_cast<int64_t>(p));
        if (process == nullptr || location->index < 0 ||
            static_cast<size_t>(location->index) >= process->outgoing.size())
            continue;
        const uint32_t slot = static_cast<uint32_t>(p);
        for (const EdgeRef& edgeRef : process->outgoing[static_cast<size_t>(location->index)]) {
            const Edge* edge = edgeRef.get();
            if (!edge->evaluateDiscreteGuard(at)) continue;
            // An edge without a synchronisation counts as value 0, an internal move. Positive is a
            // send and negative a receive, so -3 files the edge as a receiver on channel 3.
            const int32_t sync = edge->sync() ? edge->sync()->evaluate(at) : 0;
            if (!acceptTransition(sync)) continue;
            if (sync == 0) {
                // In a committed state only committed processes move alone.
                if (!committed || location->committed)
                    internal.push_back(Entry{edge, slot, location->committed});
                continue;
            }
            const int64_t channel = sync < 0 ? -static_cast<int64_t>(sync) : sync;
            if (channel > static_cast<int64_t>(channelCount))
                throw Bug("Synchronisation on channel " + std::to_string(channel) +
                          ", which does not exist");
            // Filed even when the state is committed and this process is not: a partner may be,
            // which is known only once the pair or broadcast is formed.
            append(sync < 0 ? receiving.data() : sending.data(), static_cast<int32_t>(channel),
                   Entry{edge, slot, location->committed});
        }
    }
    // append lists channels in the order their first sender turned up; sorting gives the channel
    // number order in which transitions are emitted.
    std::sort(senderChannels.begin(), senderChannels.end());
}

void TransitionFilter::append(Bucket* buckets, int32_t channel, Entry entry)
{
    // Both buckets must be looked at before the entry goes in, so that a channel is listed once
    // however many edges it gets.
    if (sending[channel].fill == sending[channel].start &&
        receiving[channel].fill == receiving[channel].start)
        touched.push_back(channel);
    Bucket& bucket = buckets[channel];
    if (buckets == sending.data() && bucket.fill == bucket.start) senderChannels.push_back(channel);
    // grow moves the entries and rewrites the bucket's bounds in place, so the reference stays
    // good but the store index has to be read afterwards.
    if (bucket.fill == bucket.end) grow(buckets, channel);
    store[bucket.fill++] = entry;
}

void TransitionFilter::grow(Bucket* buckets, int32_t channel)
{
    const Bucket& full = buckets[channel];
    // Room at least doubles, with a minimum step of 4: 0 becomes 4, 3 becomes 7, 10 becomes 20.
    const size_t extra = std::max<size_t>(4, full.end - full.start);
    std::vector<Entry> larger(store.size() + extra, Entry{nullptr, 0});
    size_t offset = 0;
    size_t widest = 0;
    auto move = [&](Bucket& bucket, bool enlarged) {
        const size_t room = bucket.end - bucket.start + (enlarged ? extra : 0);
        const size_t used = bucket.fill - bucket.start;
        std::copy(store.begin() + static_cast<ptrdiff_t>(bucket.start),
                  store.begin() + static_cast<ptrdiff_t>(bucket.fill),
                  larger.begin() + static_cast<ptrdiff_t>(offset));
        bucket = Bucket{offset, offset + used, offset + room};
        offset += room;
        return room;
    };
    for (size_t c = 1; c <= channelCount; ++c)
        move(sending[c], buckets == sending.data() && c == static_cast<size_t>(channel));
    for (size_t c = 1; c <= channelCount; ++c)
        widest = std::max(widest, move(receiving[c], buckets == receiving.data() &&
                                                         c == static_cast<size_t>(channel)));
    store.swap(larger);
    // A bucket cannot yield more runs than it has entries, so the widest receiving bucket bounds
    // both lists.
    runs.reserve(widest);
    digits.reserve(widest);
}

// Groups neighbouring entries by process. With receivers from processes 0, 0, 2, 3 and a sender in
// 2, the runs are process 0 with 2 edges and process 3 with 1. The result is shared scratch, valid
// until the next call.
bool TransitionFilter::collectRuns(int32_t channel, uint32_t senderProcess)
{
    runs.clear();
    bool committed = false;
    const Bucket& bucket = receiving[channel];
    for (size_t k = bucket.start; k < bucket.fill; ++k) {
        const uint32_t p = store[k].process;
        if (p == senderProcess) continue;
        if (!runs.empty() && runs.back().process == p) {
            ++runs.back().count;
        } else {
            runs.push_back(Run{p, k, 1});
            // The first entry of a run speaks for all of it: the flag comes from the process's
            // current location, which its edges share.
            committed = committed || store[k].committed;
        }
    }
    return committed;
}

// Tries each sender separately, because leaving out its own process changes the product. At the
// default limit of 65536, 16 processes with 2 receiving edges each just fit and 17 do not.
int32_t TransitionFilter::oversizedBroadcast(bool committed, uint64_t limit)
{
    for (int32_t c : senderChannels) {
        if (!broadcast[c]) continue;
        const Bucket& senders = sending[c];
        for (size_t s = senders.start; s < senders.fill; ++s) {
            const Entry sender = store[s];
            const bool participantCommitted = collectRuns(c, sender.process) || sender.committed;
            // The same test as in forEachBroadcast: a send that will not be emitted must not cause
            // an overflow error.
            if (committed && !participantCommitted) continue;
            if (!combinationsFit(runs, limit)) return c;
        }
    }
    return 0;
}

template <class EmitOne>
void TransitionFilter::forEachTransition(bool committed, EmitOne&& emitOne)
{
    for (const Entry& entry : internal) {
        buffer[0] = entry.edge;
        buffer[1] = nullptr;
        emitOne();
    }
    for (int32_t c : senderChannels) {
        if (broadcast[c])
            forEachBroadcast(committed, c, emitOne);
        else
            forEachHandshake(committed, c, emitOne);
    }
}

template <class EmitOne>
void TransitionFilter::forEachHandshake(bool committed, int32_t channel, EmitOne&& emitOne)
{
    const Bucket& senders = sending[channel];
    const Bucket& receivers = receiving[channel];
    for (size_t s = senders.start; s < senders.fill; ++s) {
        const Entry sender = store[s];
        for (size_t r = receivers.start; r < receivers.fill; ++r) {
            const Entry receiver = store[r];
            if (receiver.process == sender.process) continue;
            // In a committed state one committed partner is enough. Internal edges need no such
            // test here, as collect has already applied it to them.
            if (committed && !sender.committed && !receiver.committed) continue;
            buffer[0] = sender.edge;
            buffer[1] = receiver.edge;
            buffer[2] = nullptr;
            emitOne();
        }
    }
}

template <class EmitOne>
void TransitionFilter::forEachBroadcast(bool committed, int32_t channel, EmitOne&& emitOne)
{
    const Bucket& senders = sending[channel];
    for (size_t s = senders.start; s < senders.fill; ++s) {
        const Entry sender = store[s];
        const bool participantCommitted = collectRuns(channel, sender.process) || sender.committed;
        if (committed && !participantCommitted) continue;
        // Every process that can receive takes part, with each of its
        // receiving edges in turn: an odometer over the runs, process 0 the
        // fastest digit. oversizedBroadcast made sure the count fits.
        buffer[0] = sender.edge;
        // Writing starts behind the sender. Runs of 2 and 3 edges give 6 calls; with no receivers
        // the null lands in buffer[1] and the sender goes out alone, once.
        forEachCombination(runs, store, digits, buffer.data() + 1, emitOne);
    }
}

void TransitionFilter::overflow(SymbolicState* state, int32_t channel) const
{
    std::ostringstream text;
    state->printWithZone(text, nullptr);
    overflow(text.str(), channel);
}

void TransitionFilter::overflow(const std::string& state, int32_t channel)
{
    throw SuccessorException(state.c_str(), ChannelTable::get(channel).name.c_str(),
                             "$Combinatorial_explosion_caused_overflow");
}
