#pragma once

// Fischer's mutual-exclusion protocol for N processes, shared by the
// benchmarks and the tests of the reachability search:
//
//   int[0,N] id;
//   P(const int[1,N] pid): clock x; locations A (initial), req (x <= K),
//   wait, cs; edges A -> req (id == 0; x = 0), req -> wait (x <= K; x = 0,
//   id = pid), wait -> req (id == 0; x = 0), wait -> cs (x > K && id == pid),
//   cs -> A (id = 0).
//   system P;
//
// document() writes the model as a document for the compiler; build() makes
// the same executable model by hand, with run-time expressions for the
// guards and updates, for use where no compiler is at hand.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dbm/constraints.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"

namespace fischer {

// variable == value
class Equals : public TrivialExpression {
public:
    Equals(Variable* variable, int32_t value) : variable(variable), value(value)
    {
        reads.insert(static_cast<int32_t>(variable->id));
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return variable->getValue(state) == value; }

private:
    Variable* variable;
    int32_t value;
};

// target := value, then the next assignment; yields 1. A clock target is
// reset.
class Assign : public TrivialExpression {
public:
    Assign(Variable* target, int32_t value, ExpressionRef next = {})
        : target(target), value(value), next(std::move(next))
    {
        writes.insert(static_cast<int32_t>(target->id));
        if (this->next) writes.insert(this->next->writes.begin(), this->next->writes.end());
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        target->setValue(state, value);
        if (next) next->evaluate(state);
        return 1;
    }

private:
    Variable* target;
    int32_t value;
    ExpressionRef next;
};

// Whether the process is in the location.
class InLocation : public TrivialExpression {
public:
    InLocation(uint32_t process, const Location* location) : process(process), location(location) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        return state->getLocation(process) == location;
    }

private:
    uint32_t process;
    const Location* location;
};

// Whether every operand holds (trivial operands only).
class AllOf : public TrivialExpression {
public:
    explicit AllOf(std::vector<ExpressionRef> operands) : operands(std::move(operands)) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        for (const ExpressionRef& e : operands) {
            if (e->evaluate(state) == 0) return 0;
        }
        return 1;
    }

private:
    std::vector<ExpressionRef> operands;
};

inline ExpressionRef clockBound(uint32_t i, uint32_t j, int32_t bound, bool strict)
{
    return ExpressionRef(new SimpleConstraintExpr(
        dbm::clockcons_t{i, j, dbm::makeBound(bound, strict ? dbm::STRICT : dbm::WEAK)}));
}

enum LocationIndex : size_t { A = 0, REQ = 1, WAIT = 2, CS = 3 };

struct Model {
    SystemRef system{new System()};
    Variable* id = nullptr;
    std::vector<Variable*> clocks; // clocks[p] is the clock of process p
    std::vector<Process*> processes;

    Location* location(size_t process, LocationIndex index) const
    {
        return processes[process]->locations[index];
    }
    // P(a).cs && P(b).cs, with processes numbered from 1 as in the model.
    ExpressionRef bothCritical(size_t a, size_t b) const
    {
        return ExpressionRef(new AllOf({critical(a), critical(b)}));
    }
    // P(a).cs
    ExpressionRef critical(size_t a) const
    {
        return ExpressionRef(new InLocation(static_cast<uint32_t>(a - 1), location(a - 1, CS)));
    }
};

// The channel table is process-wide; the model has no channels and leaves
// it empty.
inline Model build(int32_t n, int32_t k = 10)
{
    ChannelTable::clear();
    Model m;
    System& system = *m.system;
    system.reserveLocations(static_cast<size_t>(4 * n));
    system.addClock("t(0)", false, 0.0);
    m.id = system.addStateVariable("id", 0, n, 0, false);
    for (int32_t p = 1; p <= n; ++p)
        m.clocks.push_back(system.addClock("P(" + std::to_string(p) + ").x", false, 0.0));

    const char* names[] = {"A", "req", "wait", "cs"};
    for (int32_t p = 1; p <= n; ++p) {
        const int32_t number = p - 1;
        ProcessRef process(new Process(4, "P(" + std::to_string(p) + ")"));
        for (size_t i = 0; i < 4; ++i) {
            process->setLocation(i, system.addLocation(number, static_cast<int32_t>(i), names[i],
                                                       false, false, false));
        }
        process->initial = process->locations[A];
        Variable* x = m.clocks[static_cast<size_t>(number)];
        const uint32_t c = static_cast<uint32_t>(p);
        process->locations[REQ]->setInvariant(clockBound(c, 0, k, false), "x <= K");

        auto edge = [&](LocationIndex from, LocationIndex to, ExpressionRef discrete,
                        ExpressionRef clocks, ExpressionRef update) {
            EdgeRef e(new Edge());
            e->setSource(process->locations[from]);
            e->setTarget(process->locations[to]);
            e->setSync(ExpressionRef(new Constant(0)), {}, "tau");
            ExpressionRef full = conjoin(discrete, clocks);
            e->setGuard(std::move(discrete), std::move(full), "");
            e->setUpdate(std::move(update), "");
            process->edges.push_back(e);
        };
        edge(A, REQ, ExpressionRef(new Equals(m.id, 0)), {}, ExpressionRef(new Assign(x, 0)));
        edge(REQ, WAIT, {}, clockBound(c, 0, k, false),
             ExpressionRef(new Assign(x, 0, ExpressionRef(new Assign(m.id, p)))));
        edge(WAIT, REQ, ExpressionRef(new Equals(m.id, 0)), {}, ExpressionRef(new Assign(x, 0)));
        edge(WAIT, CS, ExpressionRef(new Equals(m.id, p)), clockBound(0, c, -k, true), {});
        edge(CS, A, {}, {}, ExpressionRef(new Assign(m.id, 0)));
        m.processes.push_back(process.get());
        system.addProcess(process, false);
    }
    system.analyseProcesses();
    return m;
}

// The same model as a document.
inline std::string document(int32_t n, int32_t k = 10)
{
    const std::string N = std::to_string(n);
    const std::string K = std::to_string(k);
    auto transition = [](const char* from, const char* to, const std::string& guard,
                         const std::string& assignment) {
        std::string text =
            "<transition><source ref=\"" + std::string(from) + "\"/><target ref=\"" + to + "\"/>";
        if (!guard.empty()) text += "<label kind=\"guard\">" + guard + "</label>";
        if (!assignment.empty()) text += "<label kind=\"assignment\">" + assignment + "</label>";
        return text + "</transition>\n";
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n"
                       "<declaration>const int N = " +
                       N + ";\nconst int K = " + K +
                       ";\ntypedef int[1,N] pid_t;\nint[0,N] id;</declaration>\n"
                       "<template><name>P</name><parameter>const pid_t pid</parameter>"
                       "<declaration>clock x;</declaration>\n"
                       "<location id=\"A\"><name>A</name></location>\n"
                       "<location id=\"req\"><name>req</name>"
                       "<label kind=\"invariant\">x &lt;= K</label></location>\n"
                       "<location id=\"wait\"><name>wait</name></location>\n"
                       "<location id=\"cs\"><name>cs</name></location>\n"
                       "<init ref=\"A\"/>\n";
    text += transition("A", "req", "id == 0", "x = 0");
    text += transition("req", "wait", "x &lt;= K", "x = 0, id = pid");
    text += transition("wait", "req", "id == 0", "x = 0");
    text += transition("wait", "cs", "x &gt; K &amp;&amp; id == pid", "");
    text += transition("cs", "A", "", "id = 0");
    text += "</template>\n<system>system P;</system>\n</nta>\n";
    return text;
}

} // namespace fischer
