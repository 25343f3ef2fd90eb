#include "model/process.h"

#include <cstddef>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/extrapolation.h"
#include "model/location.h"
#include "model/system.h"

Process::Process(size_t n, std::string name)
    : locations(n, nullptr), outgoing(n), name(std::move(name))
{}

Process::~Process() = default;

void Process::accept(ModelVisitor& visitor)
{
    for (Location* location : locations) {
        if (location != nullptr) location->accept(visitor);
    }
    for (const EdgeRef& edge : edges) edge->accept(visitor);
    visitor.visitProcess(this);
}

void Process::addDroppedCopy(size_t before, Edge* like)
{
    if (!droppedCopies.empty()) {
        DroppedCopies& last = droppedCopies.back();
        if (last.before == before && last.like.get() == like) {
            ++last.count;
            return;
        }
    }
    droppedCopies.push_back({static_cast<uint32_t>(before), 1, EdgeRef(like)});
}

size_t Process::compiledEdgeCount() const noexcept
{
    size_t count = edges.size();
    for (const DroppedCopies& run : droppedCopies) count += run.count;
    return count;
}

void Process::addChannel(std::vector<uint32_t>& bits, int32_t channel)
{
    if (channel < 0) throw Bug("Negative channel number");
    if (bits.empty()) bits.assign((ChannelTable::size() + 32) / 32, 0u);
    // A channel added to the table after the array was sized still fits.
    const size_t word = static_cast<size_t>(channel) / 32;
    if (word >= bits.size()) bits.resize(word + 1, 0u);
    bits[word] |= 1u << (channel & 31);
}

void Process::analyseClocks(const System* system, bool copyBounds, bool registrationOnly)
{
    // Step 1: file the edges afresh, so a second run duplicates nothing.
    const size_t n = locations.size();
    for (Location* location : locations) {
        if (location == nullptr) continue;
        location->resetChannelSets();
        location->urgentHandshakeEdges.clear();
        location->urgentBroadcastSenders.clear();
    }
    // A select range files one edge per value: the lists are sized first,
    // so they keep no spare room.
    std::vector<size_t> leaving(n, 0);
    for (const EdgeRef& edge : edges) {
        const Edge* e = edge.get();
        if (e->source() != nullptr && static_cast<size_t>(e->source()->index) < n)
            ++leaving[static_cast<size_t>(e->source()->index)];
    }
    for (size_t i = 0; i < n; ++i) {
        outgoing[i].clear();
        outgoing[i].reserve(leaving[i]);
    }
    for (const EdgeRef& edge : edges) {
        Edge* e = edge.get();
        if (e->source() == nullptr || e->target() == nullptr ||
            static_cast<size_t>(e->source()->index) >= n ||
            static_cast<size_t>(e->target()->index) >= n)
            throw Bug("Edge whose locations are not in its process");
        e->setProcess(this);
        addOutgoingEdge(static_cast<size_t>(e->source()->index), e);

        bool someUrgent = false;
        bool someBroadcast = false;
        Location* source = e->source();
        for (int32_t k : e->syncValues()) {
            const int32_t channel = k < 0 ? -k : k;
            const ChannelInfo& info = ChannelTable::get(channel);
            someUrgent = someUrgent || info.urgent;
            const bool broadcast = info.kind == ChannelTable::BROADCAST;
            someBroadcast = someBroadcast || broadcast;
            if (broadcast) continue;
            const size_t position = static_cast<size_t>(channel - 1);
            if (k < 0) {
                if (info.urgent) source->urgentChannels.addReceiving(position);
                source->channels.addReceiving(position);
            } else {
                if (info.urgent) source->urgentChannels.addSending(position);
                source->channels.addSending(position);
            }
        }
        if (someBroadcast) {
            if (someUrgent && !e->syncValues().empty() && *e->syncValues().begin() > 0)
                source->urgentBroadcastSenders.emplace_back(e);
        } else if (someUrgent) {
            source->urgentHandshakeEdges.emplace_back(e);
        }
    }
    if (registrationOnly) return;

    // Step 2: loop entries, from the initial location.
    if (initial != nullptr && static_cast<size_t>(initial->index) < n) {
        std::vector<uint8_t> colours(n, 0);
        markLoopEntries(static_cast<size_t>(initial->index), colours);
    }

    // Step 3: the bounds of each location's invariant and outgoing edges.
    for (size_t i = 0; i < n; ++i) {
        Location* location = locations[i];
        if (location == nullptr) continue;
        ExtrapolationInfo local;
        local.visitLocation(location);
        for (const EdgeRef& edge : outgoing[i]) local.visitEdge(edge.get());
        location->clockBounds.merge(local);
    }

    // Step 4: carry the bounds backwards along the edges.
    propagateClockBounds(system, copyBounds);
}

void Process::propagateClockBounds(const System* system, bool copyBounds)
{
    // A worklist of locations whose bounds changed: each edge is looked at
    // again only when its target's bounds grew. Bounds only grow and every
    // merge is monotone, so any order reaches the same (least) fixpoint as
    // repeated passes over the edge list would.
    const size_t n = locations.size();
    struct EdgeFacts {
        Location* source;
        IdRanges writtenClocks;
        IdRanges readClocks;
    };
    std::vector<EdgeFacts> facts;
    std::vector<std::vector<size_t>> entering(n);
    // An edge with the same locations and clocks as the edge before it
    // (as the edges of a select range mostly are) would merge the same
    // bounds again, which changes nothing: it is filed once.
    const Edge* last = nullptr;
    for (const EdgeRef& edge : edges) {
        const Edge* e = edge.get();
        EdgeFacts f{e->source(), system->getClockIndices(e->getWrites()), {}};
        if (copyBounds) f.readClocks = system->getClockIndices(e->getReads());
        if (last != nullptr && last->source() == e->source() && last->target() == e->target() &&
            facts.back().writtenClocks == f.writtenClocks &&
            facts.back().readClocks == f.readClocks)
            continue;
        last = e;
        entering[static_cast<size_t>(e->target()->index)].push_back(facts.size());
        facts.push_back(std::move(f));
    }

    std::deque<Location*> queue;
    std::vector<bool> queued(n, false);
    // Bounds travel from targets to sources, and locations are mostly
    // numbered along the edges, so the last ones go first: one sweep then
    // carries a bound down a whole chain.
    for (size_t i = n; i-- > 0;) {
        if (locations[i] == nullptr) continue;
        queue.push_back(locations[i]);
        queued[i] = true;
    }
    while (!queue.empty()) {
        Location* target = queue.front();
        queue.pop_front();
        const size_t t = static_cast<size_t>(target->index);
        queued[t] = false;
        for (size_t p : entering[t]) {
            const EdgeFacts& f = facts[p];
            ExtrapolationInfo& into = f.source->clockBounds;
            const ExtrapolationInfo& bounds = target->clockBounds;
            bool changed = into.merge(bounds, f.writtenClocks);
            if (copyBounds && !f.readClocks.empty()) {
                const ExtrapolationInfo copied(bounds, f.writtenClocks, f.readClocks);
                if (into.merge(copied)) changed = true;
            }
            const size_t s = static_cast<size_t>(f.source->index);
            if (changed && !queued[s]) {
                queued[s] = true;
                queue.push_back(f.source);
            }
        }
    }
}

void Process::markLoopEntries(size_t i, std::vector<uint8_t>& colours)
{
    // The recursive search, unrolled: each frame is a location on the
    // search path and the position of its next outgoing edge.
    struct Frame {
        size_t location;
        size_t next;
    };
    std::vector<Frame> path;
    colours[i] = 1;
    path.push_back({i, 0});
    while (!path.empty()) {
        Frame& frame = path.back();
        const std::vector<EdgeRef>& out = outgoing[frame.location];
        if (frame.next == out.size()) {
            colours[frame.location] = 2;
            path.pop_back();
            continue;
        }
        Location* target = out[frame.next++]->target();
        const size_t t = static_cast<size_t>(target->index);
        if (colours[t] == 0) {
            colours[t] = 1;
            path.push_back({t, 0});
        } else if (colours[t] == 1) {
            target->loopEntry = true;
        }
    }
}

void Process::computeClockUsage(const System* system)
{
    for (Location* location : locations) {
        if (location != nullptr) location->computeActiveClocks(system);
    }
    const Edge* previous = nullptr;
    for (const EdgeRef& edge : edges) {
        edge->computeClockUsage(system, previous);
        previous = edge.get();
    }
}
