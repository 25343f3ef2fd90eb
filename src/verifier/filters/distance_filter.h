#pragma once

// The target-directed search (search order 5): a static analysis of the
// graph of locations and edges, ignoring data values, guards and (unless
// asked) clocks, estimates every edge's distance to a state the query wants;
// the distance filter writes the estimate of each successor into the meta
// variable "#dist", by which the waiting list orders its states, and drops
// successors that cannot lead to the goal.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>
#include <vector>

#include "model/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class Edge;
class FilterConfiguration;
class Location;
class Process;
class System;
class Variable;

class DistanceAnalysis {
public:
    static constexpr int32_t INFINITE = 0x7fffffff;
    static constexpr int32_t SATURATED = 0x7ffffffe;

    // Reads the weights, files the edges by the variables and channels they
    // use, and marks the locations reachable in the untimed graph.
    explicit DistanceAnalysis(System* system);

    // The distances to the goal; true when it names a variable or location
    // that something leads to, or when it holds no deadlock predicate.
    bool computeDistances(Expression* goal);

    int32_t edgeDistance(const Edge* edge) const;
    int32_t locationDistance(const Location* location) const;
    bool isReached(const Location* location) const { return reached.count(location) != 0; }

    void writeDot(std::ostream& os) const;

    // x + y, but 2147483646 where that would reach 2147483647 or wrap.
    static int32_t saturatingSum(int32_t x, int32_t y) noexcept;

    int32_t edgeWeight = 3;
    int32_t processWeight = 1;
    int32_t processLocationWeight = 0;
    int32_t processEdgeWeight = 0;
    bool clocks = false;

private:
    // In the order of the processes and their edges, each edge once, so that
    // every run propagates in the same order.
    using EdgeSet = std::vector<Edge*>;

    bool isEnabled(const Edge* edge) const;
    void markReachable();
    void propagate(Edge* edge, int32_t distance);
    void fileExpression(Edge* edge, Expression* expression);
    bool counts(uint64_t variable) const;
    int32_t dependencyCost(int32_t base, const Process* process) const;
    static void file(std::map<int64_t, EdgeSet>& map, int64_t key, Edge* edge);

    System* system;
    size_t processCount;
    std::map<int64_t, EdgeSet> writers;
    std::map<int64_t, EdgeSet> readers;
    std::map<int64_t, EdgeSet> senders;
    std::map<int64_t, EdgeSet> receivers;
    std::set<const Location*> reached;
    std::unordered_map<const Edge*, int32_t> edgeDistances;
    std::unordered_map<const Location*, int32_t> locationDistances;
};

class DistanceFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);
    ~DistanceFilter() override;

    // "verifier:SYSTEM", "verifier:EXPRESSION" (the goal) and
    // "verifier:TARGET_ORDER" (any value: switches the filter on).
    void setProperty(const char* key, const void* value) override;
    void init() override;
    bool put(Successor* successor) override;

    bool isActive() const noexcept { return active; }
    const DistanceAnalysis* getAnalysis() const noexcept { return analysis; }

private:
    bool targetOrder = false;
    bool active = false;
    DistanceAnalysis* analysis = nullptr; // owned
    System* system = nullptr;
    ExpressionRef goal;
    Variable* distance = nullptr;
    int32_t cost = 0;
    int32_t extraCost = 1;
};
