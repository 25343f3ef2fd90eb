/*
 * Announces the transitions of a state under CSP-style synchronisation, where a channel found in
 * the alphabets of several processes needs all of them to move together. Preparation sizes one
 * stretch of a common entry array per channel and works out which channels are shared and by whom.
 * For each state, a scan over the processes files enabled edges either under their shared channel
 * or as single moves, after which single moves go out first, then the combinations per channel,
 * then an empty transition that ends the state. One element and one edge buffer are reused for
 * everything announced, so a transition's contents last only until the next one is written.
 */
#include "verifier/filters/csp_transition_filter.h"

#include <algorithm>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"

namespace {

bool inAlphabet(const Process* process, int32_t channel)
{
    const std::vector<uint32_t>& bits = process->cspChannels;
    const size_t word = static_cast<size_t>(channel) / 32;
    // An alphabet is a bit set with 32 channels per word: channel 37 is bit 5 of word 1. A channel
    // beyond the stored words counts as absent, so alphabets may be shorter than the channel
    // table.
    return word < bits.size() && (bits[word] >> (channel & 31) & 1u) != 0;
}

} // namespace

pipeline::Connectable* CSPTransitionFilter::create(const FilterConfiguration*)
{
    return new CSPTransitionFilter();
}

void CSPTransitionFilter::init()
{
    System* system = getSystem();
    if (system == nullptr) throw Bug("Transition filter initialised without a system");
    // Cleared first and set only at the very end, so an exception part way through leaves put
    // refusing to run on half-built tables.
    ready = false;
    processCount = static_cast<uint32_t>(system->processes.size());
    channelCount = static_cast<uint32_t>(ChannelTable::size());
    const size_t n = channelCount;

    // Per channel, the number of edges of one location that may synchronise
    // on it, the maximum over a process's locations, summed over processes.
    std::vector<size_t> inLocation(n + 1, 0), inProcess(n + 1, 0), room(n + 1, 0);
    // These lists name the counters that were raised, so only those are set back to zero instead
    // of all n for each location and process.
    std::vector<size_t> seenLocation, seenProcess;
    size_t singleRoom = 0;
    for (const ProcessRef& process : system->processes) {
        seenProcess.clear();
        size_t singleMax = 0;
        for (const std::vector<EdgeRef>& edges : process->outgoing) {
            seenLocation.clear();
            for (const EdgeRef& edge : edges) {
                for (int32_t v : edge->syncValues()) {
                    // Values outside 1 to n have no bucket, and counting them would index past the
                    // counters.
                    if (v < 1 || static_cast<size_t>(v) > n) continue;
                    const size_t c = static_cast<size_t>(v);
                    if (inLocation[c]++ == 0) seenLocation.push_back(c);
                }
            }
            singleMax = std::max(singleMax, edges.size());
            for (size_t c : seenLocation) {
                if (inProcess[c] == 0) seenProcess.push_back(c);
                // A process is in one location at a time, so its busiest location bounds what it
                // can file. With 2 edges on a channel in one location and 1 in another it needs 2
                // places; a second process needing 1 brings the channel's room to 3.
                inProcess[c] = std::max(inProcess[c], inLocation[c]);
                inLocation[c] = 0;
            }
        }
        singleRoom += singleMax;
        for (size_t c : seenProcess) {
            room[c] += inProcess[c];
            inProcess[c] = 0;
        }
    }
    buckets.assign(n + 1, Bucket{});
    size_t offset = 0;
    for (size_t c = 1; c <= n; ++c) {
        // A bucket is start, fill and end within the common array; fill equal to start means
        // empty. Rooms of 3 and 2 for channels 1 and 2 give the stretches 0 to 3 and 3 to 5, ends
        // excluded.
        buckets[c] = Bucket{offset, offset, offset + room[c]};
        offset += room[c];
    }
    store.assign(offset, Entry{nullptr, 0});

    // A channel is shared when the alphabets of two different processes
    // hold it: the union, over pairs, of the pairwise intersections.
    const size_t words = (n + 32) / 32;
    sharedChannels.assign(words, 0);
    std::vector<uint32_t> once(words, 0);
    for (const ProcessRef& process : system->processes) {
        const std::vector<uint32_t>& bits = process->cspChannels;
        for (size_t w = 0; w < words && w < bits.size(); ++w) {
            // The test against the earlier processes must come before this process is added to
            // them; the other way round, each channel would meet itself and count as shared.
            sharedChannels[w] |= once[w] & bits[w];
            once[w] |= bits[w];
        }
    }
    // Per shared channel, the static processes that must take part.
    memberStart.assign(n + 2, 0);
    members.clear();
    for (size_t c = 1; c <= n; ++c) {
        // Members of channel c run from memberStart[c] up to memberStart[c + 1]. The start is
        // written for unshared channels too, giving them an empty range, and the extra last entry
        // closes channel n.
        memberStart[c] = members.size();
        if (!isShared(static_cast<int32_t>(c))) continue;
        for (uint32_t p = 0; p < processCount; ++p) {
            // Processes are added in ascending order, which the single forward pass in collectRuns
            // depends on.
            if (inAlphabet(system->processes[p].get(), static_cast<int32_t>(c)))
                members.push_back(p);
        }
    }
    memberStart[n + 1] = members.size();

    touched.clear();
    touched.reserve(n);
    single.clear();
    single.reserve(singleRoom);
    runs.clear();
    runs.reserve(processCount);
    digits.clear();
    digits.reserve(processCount);
    const size_t slots = system->processes.size() + system->dynamicProcesses.size();
    // One place per process plus the terminating null, and at least three because put clears
    // places 1 and 2 whatever the number of processes.
    buffer.assign(std::max<size_t>(slots + 1, 3), nullptr);
    ready = true;
}

bool CSPTransitionFilter::isShared(int32_t channel) const noexcept
{
    const size_t word = static_cast<size_t>(channel) / 32;
    return word < sharedChannels.size() && (sharedChannels[word] >> (channel & 31) & 1u) != 0;
}

bool CSPTransitionFilter::put(SymbolicState* state)
{
    // The element that carries the state through the whole put.
    Successor element{base::pooled(state), nullptr, {}};
    // The state is already owned by the element at this point, so these exceptions do not leak it.
    if (!ready) throw Bug("Transition filter used before init");
    if (sink == nullptr) throw Bug("Transition filter without a sink");
    System* system = getSystem();

    // Only buckets used by the previous state are emptied. Doing it here rather than at the end
    // also clears up after a call that was left by an exception.
    for (int32_t c : touched) buckets[c].fill = buckets[c].start;
    touched.clear();
    single.clear();
    // Live dynamic instances take part beyond the static processes the
    // buffer was sized for.
    const size_t slots = state->getLocationCount();
    if (buffer.size() < slots + 1) buffer.resize(slots + 1, nullptr);
    buffer[1] = buffer[2] = nullptr;

    const bool committed = state->hasCommitted(-1);
    for (size_t p = 0; p < slots; ++p) {
        const Location* location = state->getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const Process* process = system->getProcess(static_cast<int64_t>(p));
        if (process == nullptr || location->index < 0 ||
            static_cast<size_t>(location->index) >= process->outgoing.size())
            continue;
        for (const EdgeRef& edgeRef : process->outgoing[static_cast<size_t>(location->index)]) {
            const Edge* edge = edgeRef.get();
            if (!edge->evaluateDiscreteGuard(state)) continue;
            const int32_t sync = edge->sync() ? edge->sync()->evaluate(state) : 0;
            // The comparison is made in 64 bits because negating the smallest 32-bit value would
            // overflow. Past this check a positive value is a valid bucket index.
            if (sync > static_cast<int64_t>(channelCount) ||
                -static_cast<int64_t>(sync) > static_cast<int64_t>(channelCount))
                throw Bug("Synchronisation on channel " + std::to_string(sync) +
                          ", which does not exist");
            // A committed state does not rule out an edge on a shared channel yet, since another
            // participant may be the committed one; collectRuns decides that for the whole group.
            // Other edges move alone, so their own location must be committed.
            if (sync >= 1 && isShared(sync)) {
                append(sync, edge, static_cast<uint32_t>(p));
            } else if (!committed || location->committed) {
                single.push_back(Entry{edge, static_cast<uint32_t>(p)});
            }
        }
    }
    // Channels were noted in the order the scan met them; sorting makes the announcement order
    // follow channel numbers instead.
    std::sort(touched.begin(), touched.end());

    // Count every combination before announcing anything.
    for (int32_t c : touched) {
        // A channel lacking a required participant is skipped before its combinations are counted,
        // so it cannot cause an overflow.
        if (!collectRuns(state, c, committed)) continue;
        if (!combinationsFit(runs)) overflow(state, c);
    }

    // Taken only after the buffer has had its chance to grow, since resizing may move the array.
    element.transition = buffer.data();
    for (const Entry& entry : single) {
        buffer[0] = entry.edge;
        buffer[1] = nullptr;
        sink->put(&element);
    }
    for (int32_t c : touched) {
        if (!collectRuns(state, c, committed)) continue;
        forEachCombination(runs, store, digits, buffer.data(), [&] { sink->put(&element); });
    }
    // An empty transition marks the end of the state's transitions, and only this last answer from
    // the sink is returned.
    buffer[0] = nullptr;
    return sink->put(&element);
}

void CSPTransitionFilter::append(int32_t channel, const Edge* edge, uint32_t process)
{
    Bucket& bucket = buckets[channel];
    // Tested before the entry is stored, while an empty bucket can still be recognised, so each
    // channel enters the list once per state.
    if (bucket.fill == bucket.start) touched.push_back(channel);
    if (bucket.fill == bucket.end) grow(channel);
    store[buckets[channel].fill++] = Entry{edge, process};
}

void CSPTransitionFilter::grow(int32_t channel)
{
    const Bucket& full = buckets[channel];
    // Computed before the loop, which rewrites the very bucket this reference names. A full bucket
    // doubles but gains at least 4 places: room 3 becomes 7, room 6 becomes 12.
    const size_t extra = std::max<size_t>(4, full.end - full.start);
    std::vector<Entry> larger(store.size() + extra, Entry{nullptr, 0});
    size_t offset = 0;
    for (size_t c = 1; c <= channelCount; ++c) {
        Bucket& bucket = buckets[c];
        const size_t room =
            bucket.end - bucket.start + (c == static_cast<size_t>(channel) ? extra : 0);
        const size_t used = bucket.fill - bucket.start;
        std::copy(store.begin() + static_cast<ptrdiff_t>(bucket.start),
                  store.begin() + static_cast<ptrdiff_t>(bucket.fill),
                  larger.begin() + static_cast<ptrdiff_t>(offset));
        // Stretches behind the enlarged one shift, so store positions taken earlier no longer
        // hold. Runs contain such positions and are therefore collected only after the scan has
        // filed its last edge. Entries keep their order within a bucket.
        bucket = Bucket{offset, offset + used, offset + room};
        offset += room;
    }
    store.swap(larger);
}

bool CSPTransitionFilter::collectRuns(SymbolicState* state, int32_t channel, bool committed)
{
    runs.clear();
    const Bucket& bucket = buckets[channel];
    for (size_t k = bucket.start; k < bucket.fill; ++k) {
        const uint32_t p = store[k].process;
        // The scan files a process's edges next to each other, so comparing with the last run
        // suffices. Entries of processes 0, 0, 2 give a run of two for process 0 and a run of one
        // for process 2.
        if (!runs.empty() && runs.back().process == p)
            ++runs.back().count;
        else
            runs.push_back(Run{p, k, 1});
    }
    // Every process whose alphabet holds the channel must take part; the
    // runs are in process order, as the scan filed them.
    size_t r = 0;
    for (size_t k = memberStart[channel]; k < memberStart[channel + 1]; ++k) {
        const uint32_t p = members[k];
        while (r < runs.size() && runs[r].process < p) ++r;
        // Both lists ascend, so the position in the runs never moves back. With members 0 and 2
        // but runs for 0 and 1, the search for 2 reaches the end and the channel is blocked.
        if (r == runs.size() || runs[r].process != p) return false;
    }
    // Live dynamic instances (concrete states only) have alphabets too.
    System* system = getSystem();
    const size_t slots = state->getLocationCount();
    // Slots from processCount on are not in the member table, so their alphabets are looked up for
    // each state.
    for (size_t p = processCount; p < slots; ++p) {
        if (state->getLocation(static_cast<uint32_t>(p)) == nullptr) continue;
        const Process* process = system->getProcess(static_cast<int64_t>(p));
        if (process == nullptr || !inAlphabet(process, channel)) continue;
        bool present = false;
        for (const Run& run : runs) present = present || run.process == p;
        if (!present) return false;
    }
    if (committed) {
        // One participant in a committed location is enough to let the whole group move.
        bool participantCommitted = false;
        for (const Run& run : runs) {
            const Location* location = state->getLocation(run.process);
            participantCommitted = participantCommitted || location->committed;
        }
        if (!participantCommitted) return false;
    }
    return true;
}
