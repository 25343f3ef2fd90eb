#pragma once

// Edges of the processes of the executable model: source and target, the
// guard in full and reduced to its discrete part, the synchronisation, the
// update and the probability weight, with their source texts and the
// select values the edge was built for.

#include <cstdint>
#include <forward_list>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "base/object.h"
#include "model/expression.h"

class Location;
class Process;
class System;

// The values one model edge's select parameters were bound to.
struct SelectRecord {
    // Number of the model edge within its template.
    uint32_t edgeNumber = 0;
    std::vector<int32_t> values;
};

class Edge : public base::Object, public ModelElement {
public:
    std::string guardText;
    // "tau" for an edge without synchronisation.
    std::string syncText;
    std::string updateText;
    std::string probabilityText;
    // Not owned (the location table owns locations).
    Location* source = nullptr;
    Location* target = nullptr;
    // Owning process, not counted; null until Process::analyseClocks.
    Process* process = nullptr;
    // One record per model edge this edge stands for, the record added last
    // first; the compiler adds them directly.
    std::forward_list<SelectRecord> selects;
    // Every edge of a transition must be controllable for the transition to
    // be.
    bool controllable = false;
    // Evaluates to c to send on channel c, -c to receive; the constant 0 for
    // an edge without synchronisation.
    ExpressionRef sync;
    // Full guard: evaluating it also applies its clock constraints.
    ExpressionRef guard;
    // The guard without its clock constraints.
    ExpressionRef discreteGuard;
    ExpressionRef update;
    ExpressionRef probability;
    // 0 when the edge passes no branch point; otherwise shared by the
    // alternatives of one probabilistic branch.
    int32_t branchGroup = 0;
    // Every value the synchronisation can take; empty without one.
    std::set<int32_t> syncValues;
    // One bit per static clock the edge reads or writes; empty until
    // computeClockUsage.
    std::vector<uint32_t> clockUsage;
    // How often the statistical simulator took the edge.
    uint64_t visits = 0;

    Edge() = default;
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;
    ~Edge() override;

    void accept(ModelVisitor& visitor) override;

    void setGuard(ExpressionRef discrete, ExpressionRef full, std::string text);
    void setSync(ExpressionRef expression, const std::set<int32_t>& values, std::string text);
    void setUpdate(ExpressionRef expression, std::string text);
    void setProbability(ExpressionRef expression, std::string text);
    void setProcess(Process* owner) noexcept { process = owner; }

    // Whether the guard holds; the full guard constrains the clock part of
    // the state. A CannotEvaluateExpression leaves with the guard's source
    // position. An edge without a guard holds.
    bool evaluateGuard(PublicState* state) const;
    bool evaluateDiscreteGuard(PublicState* state) const;

    // Ids of the variables the guards, the synchronisation and the update
    // read (not the probability), and those the update writes.
    std::set<int32_t> getReads() const;
    std::set<int32_t> getWrites() const;

    void computeClockUsage(const System* system);

    // "<process id> <edge number> <value> ... ; " per select record.
    void printSelectValues(std::ostream& os) const;
    // "P.A->P.B { guard, sync, update }" after indent tabs, without a line
    // end.
    void print(std::ostream& os, int indent = 0) const;
};

using EdgeRef = base::ref<Edge>;
