#pragma once

// A small hand-built system for the state set and the passed/waiting lists:
// clocks x and y, an integer v, a meta variable m (initially 7), one process
// with three locations; helpers that make states with chosen zones, and a
// sink that keeps what reaches it.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "dbm/constraints.h"
#include "dbm/fed.h"
#include "model/channels.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

namespace store {

// lo <= clock <= hi (hi < 0: unbounded above).
struct Range {
    int32_t lo;
    int32_t hi;
};

class Model {
public:
    Model()
    {
        ChannelTable::clear();
        system->reserveLocations(3);
        system->addClock("t(0)", false, 0.0);
        x = system->addClock("x", false, 0.0);
        y = system->addClock("y", false, 0.0);
        v = system->addStateVariable("v", 0, 10, 0, false);
        m = system->addStateMetaVariable("m", 0, 100, 7);
        ProcessRef p(new Process(3, "P"));
        for (int32_t i = 0; i < 3; ++i)
            p->setLocation(i,
                           system->addLocation(0, i, "L" + std::to_string(i), false, false, false));
        p->initial = p->locations[0];
        process = p.get();
        system->addProcess(p, false);
        system->analyseProcesses();
    }
    ~Model() { ChannelTable::clear(); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // A pooled state in location `location` with v and m set and one zone
    // per pair of ranges for x and y.
    SymbolicState* state(int location, int32_t value, std::vector<std::pair<Range, Range>> zones,
                         int32_t meta = 7)
    {
        SymbolicState* s = system->newSymbolicState();
        s->setLocation(0, process->locations[static_cast<size_t>(location)]);
        s->getIntValues()[0] = value;
        s->getMetaValues()[0] = meta;
        s->storeMark = 1;
        s->stateId = -1;
        s->federation.setEmpty();
        for (const auto& [rx, ry] : zones) {
            dbm::fed_t zone(s->federation.getDimension());
            zone.setInit();
            constrain(zone, 1, rx);
            constrain(zone, 2, ry);
            s->federation.unionWith(zone);
        }
        return s;
    }

    static void constrain(dbm::fed_t& zone, uint32_t clock, Range r)
    {
        zone.constrain(0, clock, dbm::makeBound(-r.lo, dbm::WEAK));
        if (r.hi >= 0) zone.constrain(clock, 0, dbm::makeBound(r.hi, dbm::WEAK));
    }

    bool inPool(const SymbolicState* s) const
    {
        return std::find(system->freeStates.begin(), system->freeStates.end(), s) !=
               system->freeStates.end();
    }

    SystemRef system{new System()};
    Variable* x;
    Variable* y;
    Variable* v;
    Variable* m;
    Process* process;
};

// The integer v of a state, as the cost that lists and filters order or
// prune by.
inline int32_t valueCost(SymbolicState* s)
{
    const PublicState* view = s;
    return view->getIntValues()[0];
}

// Keeps what reaches it: the federation and values of every state, which it
// takes from its element and returns to the pool at once.
class KeepingSink : public pipeline::Sink<Successor> {
public:
    struct Seen {
        dbm::fed_t federation{1};
        int32_t value;
        const Location* location;
        bool withTransition;
    };

    bool put(Successor* successor) override
    {
        if (successor == nullptr) return true;
        const base::Pooled<SymbolicState> s = std::move(successor->state);
        const PublicState* view = s.get();
        seen.push_back({s->federation, view->getIntValues().empty() ? 0 : view->getIntValues()[0],
                        s->getLocation(0), successor->transition != nullptr});
        return answer;
    }

    std::vector<Seen> seen;
    bool answer = true;
};

} // namespace store
