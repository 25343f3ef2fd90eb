#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/object.h"
#include "base/pooled.h"
#include "dbm/fed.h"
#include "model/expression.h"
#include "verifier/filters/successor_filter.h"

class FilterConfiguration;
class Location;
class SymbolicState;

// A part of a zone together with the edges that take part in a broadcast
// there: the sender first, then the receivers whose guards hold on it.
class BroadcastHelper : public base::Object {
public:
    BroadcastHelper(const dbm::fed_t& zone, size_t capacity);
    BroadcastHelper(const BroadcastHelper& other) = default;

    // Appends an edge; the array grows past its first capacity when a state
    // has more participants than the static processes (live dynamic
    // instances), so nothing is ever written beyond it.
    void append(const Edge* edge);
    // The participants, null-terminated.
    Transition getEdges() const noexcept { return edges.data(); }
    size_t getCount() const noexcept { return count; }

    dbm::fed_t zone;
    // The conjunction of the negated guards of the receivers that do not
    // take part here; null when every receiver takes part.
    ExpressionRef condition;

private:
    std::vector<const Edge*> edges;
    size_t count = 0;
};

using BroadcastHelperRef = base::ref<BroadcastHelper>;

// The successor filter for models with broadcast channels. A receiving edge
// with a clock guard may hold on one part of the zone and fail on another;
// where it fails its process does not take part. The filter splits the zone
// of each announced broadcast by its receivers' guards, gives every part
// exactly the receivers enabled there (with the negated guards of the
// others as the element's condition), removes the parts in which an absent
// process could have received through another of its edges, drops
// duplicates, and completes the successors as the plain successor filter
// does. Broadcasts are held until the end of the source state's batch (the
// end-of-batch element, or an end-of-state element) and emitted then;
// internal and handshake transitions pass at once.
class SuccessorFilterBroadcast : public SuccessorFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    SuccessorFilterBroadcast() = default;
    ~SuccessorFilterBroadcast() override;

    // "verifier:SYSTEM" sizes the helpers' edge arrays (static processes
    // + 1); "verifier:NO_SUCCESSOR" (pipeline::Sink<Successor>*, not owned)
    // is told of each part whose completion forwarded nothing, with the
    // part's transition and no state, the recorded source (if any) holding
    // the part; then the keys of the plain successor filter.
    void setProperty(const pipeline::Property& property) override;
    // Forgets a batch left unfinished by an exception, its states going
    // back to their pool.
    void cleanup() override;
    // A broadcast is recorded and answered true; the end of a batch emits
    // what was recorded and answers false.
    bool put(Successor* successor) override;

protected:
    struct Record {
        std::vector<BroadcastHelperRef> helpers; // removed ones are null
        base::Pooled<SymbolicState> source;      // until emitted
        int32_t channel = 0;
        const Edge* sender = nullptr;
    };

    // Removes from each part the zone where a part of another receiver
    // combination of the same send lets a process receive that this part
    // leaves out, then the parts another combination's part with the same
    // edges holds whole. A part compares with the later combinations as
    // they were formed and with the earlier ones as they were left.
    // Virtual so that a test can hold the indexed comparisons against the
    // plain pairwise ones.
    virtual void reduce();

    std::vector<Record> records; // reused; the first recordCount are live
    size_t recordCount = 0;

private:
    // A part of one send, by its record and its place among the record's
    // parts; the parts of one send are numbered in the order reduce visits
    // them.
    struct Slot {
        uint32_t record;
        uint32_t helper;
    };
    // What one send's parts are compared by, rebuilt for every send.
    struct SendIndex {
        std::vector<Slot> slots;
        std::vector<const Location*> processes;             // sorted source locations
        std::vector<uint32_t> processStart;                 // per slot, into processOf
        std::vector<uint32_t> processOf;                    // the parts' processes
        std::vector<uint32_t> holderStart;                  // per process, into holders
        std::vector<uint32_t> holders;                      // the slots of each process
        std::vector<std::pair<uint64_t, uint32_t>> byEdges; // (edge hash, slot)
        std::vector<uint32_t> edgesAt;                      // per slot, into byEdges
        std::vector<uint8_t> present;                       // per process, scratch
        std::vector<std::pair<uint32_t, uint32_t>> cursors; // (process, next)
    };

    bool record(Successor* successor, int32_t channel);
    void split(SymbolicState* state, const Edge* edge, Record& target);
    bool flush();
    void forgetRecorded();
    BroadcastHelperRef& helperAt(const Slot& slot)
    {
        return records[slot.record].helpers[slot.helper];
    }
    void indexSend(const std::vector<uint32_t>& send);
    bool cutByOthers(uint32_t slot);
    bool heldByTwin(uint32_t slot);

    size_t slotCount = 1;
    std::vector<BroadcastHelperRef> next;
    pipeline::Sink<Successor>* noSuccessor = nullptr;
    SendIndex index;
    std::vector<uint32_t> sendOrder;   // the records by send
    std::vector<uint32_t> sendRecords; // one send's records
};
