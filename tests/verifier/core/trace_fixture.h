#pragma once

// Helpers for the tests of traces, paths, the deadlock predicate and the
// polyhedra filter: clock constraints, a location test, transitions of one
// edge, and a model whose goal only a convex hull reaches.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "model/transitions.h"
#include "successor_fixture.h"

namespace fixture {

// x_c == v.
inline ExpressionRef clockEquals(uint32_t c, int32_t v)
{
    return conjoin(clockBound(c, 0, v), clockBound(0, c, -v));
}

// x_c >= v.
inline ExpressionRef clockAtLeast(uint32_t c, int32_t v) { return clockBound(0, c, -v); }

// Process p is in the location.
class At : public TrivialExpression {
public:
    At(uint32_t process, const Location* location) : process(process), location(location) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        return state->getLocation(process) == location;
    }

private:
    uint32_t process;
    const Location* location;
};

inline ExpressionRef at(const Process* p, size_t location)
{
    return ExpressionRef(new At(static_cast<uint32_t>(p->id), p->locations[location]));
}

// The interned transition of the edges.
inline Transition step(std::initializer_list<const Edge*> edges)
{
    std::vector<const Edge*> array(edges);
    array.push_back(nullptr);
    return TransitionTable::intern(array.data());
}

// Whether the state's federation is exactly the zone (clocks >= 0 and the
// constraints).
inline bool hasZone(const SymbolicState* state, std::initializer_list<dbm::clockcons_t> zone)
{
    return isZone(state->federation, zone);
}

inline dbm::clockcons_t ge(uint32_t i, int32_t bound)
{
    return dbm::clockcons_t{0, i, dbm::makeBound(-bound, dbm::WEAK)};
}

// A state of the pool that is released when the pointer goes.
using StatePtr = std::unique_ptr<SymbolicState, void (*)(SymbolicState*)>;

inline StatePtr owned(SymbolicState* state)
{
    return StatePtr(state, [](SymbolicState* s) { s->release(); });
}

// One process P, one clock x that is never reset: L0 (x <= 2) goes to the
// committed L1 by two edges, guards x == 0 and x == 2; L1 goes to L2 with
// guard x == 1. Exactly, L2 is unreachable; the convex hull of x == 0 and
// x == 2 in L1 reaches it.
struct HullModel {
    HullModel()
    {
        x = model.clock("x");
        p = model.process("P", {"L0", "c:L1", "L2"});
        p->locations[0]->setInvariant(clockBound(1, 0, 2), "x <= 2");
        early = model.edge(p, 0, 1, 0, {}, clockEquals(1, 0));
        late = model.edge(p, 0, 1, 0, {}, clockEquals(1, 2));
        goal = model.edge(p, 1, 2, 0, {}, clockEquals(1, 1));
        model.finish();
    }

    Model model;
    Variable* x;
    Process* p;
    Edge* early;
    Edge* late;
    Edge* goal;
};

} // namespace fixture
