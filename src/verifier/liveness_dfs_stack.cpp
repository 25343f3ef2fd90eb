/*
 * Holds the depth-first path as a list linked from head downwards, with a hash table over the same
 * entries to find earlier states that may close a cycle. put either reports a cycle to the sink or
 * pushes the state; pop hands a finished state to the passed list, while clear drops it. checkLoop
 * decides whether a revisited state closes a cycle and may need the system, which setProperty must
 * have supplied by then.
 */
#include "verifier/liveness_dfs_stack.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "dbm/scratch.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/liveness_passed_list.h"

DFSStack::DFSStack(PassedList* passed) : passed(passed) {}

DFSStack::~DFSStack()
{
    // Clearing comes first because it moves the entries still on the path to the spare list, which
    // is then deleted.
    clear();
    for (Entry* entry : spare) delete entry;
}

void DFSStack::setProperty(const char* key, const void* value)
{
    if (key == pipeline::keys::SYSTEM) system = static_cast<System*>(const_cast<void*>(value));
}

SymbolicState* DFSStack::top() const
{
    if (head == nullptr) throw Bug("Top of an empty depth-first stack");
    return head->state;
}

bool DFSStack::put(Successor* successor)
{
    SymbolicState* state = successor->state;
    const uint32_t hash = livenessDiscreteHash(*state);
    for (HashEntry* e = table.getChain(hash); e != nullptr; e = e->next) {
        if (e->hash != hash) continue;
        const Entry* entry = static_cast<const Entry*>(e);
        // The cheap comparisons run first, and the backward computation of checkLoop only for a
        // state whose zone meets the entry's.
        if (state->equals(*entry->state) &&
            state->federation.intersects(entry->state->federation) &&
            checkLoop(entry, *successor)) {
            std::pair<int, int> cycle{entry->state->stateId, state->stateId};
            sink->put(&cycle);
            return true;
        }
    }

    Entry* entry;
    if (spare.empty()) {
        entry = new Entry();
    } else {
        entry = spare.back();
        spare.pop_back();
    }
    entry->hash = hash;
    entry->state = state;
    entry->transition = successor->transition;
    entry->condition = successor->condition;
    entry->below = head;
    try {
        table.insert(entry);
    } catch (...) {
        entry->condition.reset();
        spare.push_back(entry);
        throw;
    }
    // The head moves only after the insert has succeeded, so a throw leaves the path as it was.
    head = entry;
    return true;
}

// Hands the stack's hold on the state to the caller, who must release it. The entry loses its
// state and condition before it is kept for reuse.
SymbolicState* DFSStack::unlinkTop()
{
    if (head == nullptr) throw Bug("Pop of an empty depth-first stack");
    Entry* entry = head;
    head = entry->below;
    table.remove(entry);
    SymbolicState* state = entry->state;
    entry->state = nullptr;
    entry->condition.reset();
    // Kept for reuse: the stack grows and shrinks all the time.
    try {
        spare.push_back(entry);
    } catch (...) {
        delete entry;
    }
    return state;
}

void DFSStack::pop()
{
    SymbolicState* state = unlinkTop();
    try {
        passed->add(state);
    } catch (...) {
        state->release();
        throw;
    }
    state->release();
}

void DFSStack::clear()
{
    while (head != nullptr) unlinkTop()->release();
}

// Replaces the set, which lies in the later state, by the valuations of the earlier state that can
// reach it. Time passes in the later state after the transition is taken, so backwards the delay
// is undone first and the transition second.
void DFSStack::stepBack(dbm::fed_t& set, SymbolicState* later, Transition transition,
                        Expression* condition, SymbolicState* earlier)
{
    // No time passes in an urgent or committed state or while an urgent synchronisation is
    // enabled, so there is no delay to undo.
    if (!later->hasUrgentOrCommitted(-1) && !later->hasEnabledUrgentSync(-1, nullptr)) {
        bool frozen = false;
        if (system->usesStopwatches) {
            const size_t clocks = std::max<size_t>({1, system->clocks.size(), set.getDimension()});
            const size_t words = (clocks + 31) / 32;
            dbm::ScratchArray<uint32_t, 8> bits(2 * words);
            std::memset(bits.get(), 0, 2 * words * sizeof(uint32_t));
            if (system->computeStoppedClocks(later, bits.get())) {
                set.downFrozen(bits.get());
                frozen = true;
            }
        }
        if (!frozen) set.down();
    }
    system->stepBack(earlier, transition, set, condition);
}

bool DFSStack::checkLoop(const HashEntry* e, const Successor& successor)
{
    const Entry* start = static_cast<const Entry*>(e);
    SymbolicState* state = successor.state;
    // The path from the start to the state can be repeated from the state.
    if (start->state->federation.isIncludedIn(state->federation)) return true;
    // The zones only overlap here, so the cycle counts only if some valuations in the overlap can
    // go round it for ever.
    dbm::fed_t meet = state->federation;
    meet.intersectWith(start->state->federation);
    if (meet.isEmpty()) return false;
    if (!system) throw Bug("Depth-first stack without a system");

    // The backward step of a set from a state through the transition into the
    // state below, one record per state of the cycle, the closing state first.
    records.clear();
    // The records point into stack entries and the successor, so they are dropped on every way
    // out, exceptions included.
    struct Clear {
        std::vector<Record>& records;
        ~Clear() { records.clear(); }
    } clearOnExit{records};
    records.push_back(Record{successor.transition, successor.condition.get(), state, meet});
    // With A as the start, B and C above it and S closing the cycle, the records are S, C, B; A
    // gets none because S stands for it.
    for (const Entry* x = head; x != start; x = x->below) {
        if (x == nullptr) throw Bug("Cycle start is not on the depth-first stack");
        const Record& last = records.back();
        dbm::fed_t set = last.set;
        stepBack(set, last.state, last.transition, last.condition, x->state);
        set.intersectWith(x->state->federation);
        records.push_back(Record{x->transition, x->condition.get(), x->state, set});
    }

    // Round the cycle until no set shrinks (valuations stay in it for ever)
    // or one becomes empty. The closing state stands for the start.
    size_t previous = records.size() - 1;
    size_t next = 0;
    for (;;) {
        Record& p = records[previous];
        Record& n = records[next];
        dbm::fed_t set = p.set;
        stepBack(set, p.state, p.transition, p.condition, n.state);
        // Each set was computed from the one before it, so once a set does not shrink, the sets
        // after it would not either and the round is stable.
        if (n.set.isIncludedIn(set)) return true;
        n.set.intersectWith(set);
        if (n.set.isEmpty()) return false;
        previous = next;
        next = next + 1 < records.size() ? next + 1 : 0;
    }
}
