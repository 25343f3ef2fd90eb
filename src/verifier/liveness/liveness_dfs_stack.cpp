#include "verifier/liveness/liveness_dfs_stack.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/liveness/liveness_detectors.h"
#include "verifier/lists/bitstate_passed_waiting_list.h"
#include "verifier/liveness/liveness_passed_list.h"

DFSStack::DFSStack(PassedList* passed) : passed(passed) {}

DFSStack::~DFSStack()
{
    clear();
    for (Entry* entry : spare) delete entry;
}

void DFSStack::setProperty(const pipeline::Property& property)
{
    if (property.take(pipeline::keys::SYSTEM, system)) return;
    if (Expression* const* predicate = property.get(pipeline::keys::EXPRESSION)) {
        outside = *predicate != nullptr && !(*predicate)->convex ? (*predicate)->negate()
                                                                 : ExpressionRef();
    }
}

SymbolicState* DFSStack::top() const
{
    if (head == nullptr) throw Bug("Top of an empty depth-first stack");
    return head->state;
}

bool DFSStack::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    const uint32_t hash = discreteStateHash(*state);
    for (HashEntry* e = table.getChain(hash); e != nullptr; e = e->next) {
        if (e->hash != hash) continue;
        const Entry* entry = static_cast<const Entry*>(e);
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
    entry->held.reset();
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
    head = entry;
    return true;
}

void DFSStack::adopt(base::Pooled<SymbolicState> state)
{
    if (head == nullptr || head->state != state.get())
        throw Bug("A state taken by the depth-first stack is not its top");
    head->held = std::move(state);
}

base::Pooled<SymbolicState> DFSStack::unlinkTop()
{
    if (head == nullptr) throw Bug("Pop of an empty depth-first stack");
    Entry* entry = head;
    head = entry->below;
    table.remove(entry);
    base::Pooled<SymbolicState> state = std::move(entry->held);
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
    if (head != nullptr && !head->held)
        throw Bug("Pop of a state the depth-first stack never took");
    const base::Pooled<SymbolicState> state = unlinkTop();
    passed->add(state.get());
}

void DFSStack::clear()
{
    while (head != nullptr) unlinkTop();
}

void DFSStack::stepBack(dbm::fed_t& set, SymbolicState* later, Transition transition,
                        Expression* condition, SymbolicState* earlier)
{
    if (mayDelay(later)) {
        if (outside) {
            waitInside(set, later);
        } else {
            // The later zone lies inside p; p being convex, a valuation of it
            // that reaches the set by delay stays inside p on the way. Without
            // the intersection the predecessors would take in valuations that
            // entered the later state elsewhere (or that extrapolation added)
            // and only reach the set by leaving p.
            timePredecessors(system.get(), later, set);
            set.intersectWith(later->federation);
        }
    }
    system->stepBack(earlier, transition, set, condition);
}

void DFSStack::waitInside(dbm::fed_t& set, SymbolicState* later)
{
    // Zone by zone, as the restricted delay filter works forward: a zone of
    // the set lies inside p and is convex, so a valuation outside p below it
    // blocks every valuation below that one.
    struct Restore {
        SymbolicState* state;
        dbm::fed_t federation;
        ~Restore() { state->federation = federation; }
    } restore{later, later->federation};
    const dbm::fed_t& own = restore.federation;
    dbm::fed_t result(set.getDimension());
    for (const dbm::zone_t& zone : set) {
        dbm::fed_t reaching(zone);
        timePredecessors(system.get(), later, reaching);
        dbm::fed_t kept = reaching;
        kept.intersectWith(own);
        if (kept.isEmpty()) continue;
        later->federation = reaching;
        if (outside->evaluate(later) != 0) {
            dbm::fed_t blocked = later->federation;
            timePredecessors(system.get(), later, blocked);
            kept.subtract(blocked);
        }
        result.unionWith(kept);
    }
    set = result;
}

bool DFSStack::checkLoop(const HashEntry* e, const Successor& successor)
{
    const Entry* start = static_cast<const Entry*>(e);
    SymbolicState* state = successor.state.get();
    // The path from the start to the state can be repeated from the state.
    if (start->state->federation.isIncludedIn(state->federation)) return true;
    dbm::fed_t meet = state->federation;
    meet.intersectWith(start->state->federation);
    if (meet.isEmpty()) return false;
    if (!system) throw Bug("Depth-first stack without a system");

    // The backward step of a set from a state through the transition into the
    // state below, one record per state of the cycle, the closing state first.
    records.clear();
    struct Clear {
        std::vector<Record>& records;
        ~Clear() { records.clear(); }
    } clearOnExit{records};
    records.push_back(Record{successor.transition, successor.condition.get(), state, meet});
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
        if (n.set.isIncludedIn(set)) return true;
        n.set.intersectWith(set);
        if (n.set.isEmpty()) return false;
        previous = next;
        next = next + 1 < records.size() ? next + 1 : 0;
    }
}
