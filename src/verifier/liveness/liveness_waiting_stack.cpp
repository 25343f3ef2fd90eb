/*
 * Keeps the pending transitions of the liveness search in a vector used as a stack: put appends at
 * the back, get takes the back entry off, and the vector's length is the one statistic reported.
 * Entries borrow their state pointers, so a state must outlive the entries that leave it.
 */
#include "verifier/liveness/liveness_waiting_stack.h"

#include <utility>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/transitions.h"
#include "verifier/core/keys.h"

WaitingStack::~WaitingStack() = default;

void WaitingStack::setProperty(const pipeline::Property& property)
{
    StatisticsCollector* const* collector = property.get(pipeline::keys::STATISTICS);
    if (collector == nullptr) return;
    setCollector(*collector);
    addStatistic(2, "Waiting stack", "Load", "states");
}

bool WaitingStack::put(Successor* successor)
{
    if (successor == nullptr || successor->transition == nullptr ||
        isEmptyTransition(successor->transition))
        return true;
    const Transition interned = TransitionTable::intern(successor->transition);
    entries.push_back(Entry{successor->state.get(), interned, successor->condition});
    return true;
}

bool WaitingStack::get(Successor* out)
{
    if (entries.empty()) return false;
    Entry& top = entries.back();
    // The clone is made before anything is moved or popped, so if it throws the entry is still on
    // the stack.
    out->state.reset(top.state->clone());
    out->transition = top.transition;
    out->condition = std::move(top.condition);
    entries.pop_back();
    return true;
}

int WaitingStack::getStatistic(int id) const
{
    if (id != 2) throw Bug("Unknown statistics ID");
    return static_cast<int>(entries.size());
}

void WaitingStack::clear() { entries.clear(); }
