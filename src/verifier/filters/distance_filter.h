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
    // An edge of the untimed graph, by its number: a kept edge, or a copy of
    // a select range whose guard folds to false, which its process does not
    // keep (Process::droppedCopies). Such a copy reads as the kept copy
    // like, without that copy's guard: the analysis ignores guards, so the
    // copy counts here, in its place among the edges, as it always did.
    struct Node {
        Edge* edge;
        bool dropped;
    };
    // Node numbers in the order of the processes and their edges, each
    // once, so that every run propagates in the same order.
    using EdgeSet = std::vector<uint32_t>;

    bool isEnabled(const Edge* edge) const;
    void markReachable();
    void propagate(uint32_t node, int32_t distance);
    void fileExpression(uint32_t node, const Expression* expression);
    bool counts(uint64_t variable) const;
    int32_t dependencyCost(int32_t base, const Process* process) const;
    static void file(std::map<int64_t, EdgeSet>& map, int64_t key, uint32_t node);
    // The discrete guard the analysis reads of the node: none for a
    // dropped copy.
    static const Expression* discreteGuardOf(const Node& node);
    IdRanges readsOf(const Node& node) const;

    System* system;
    size_t processCount;
    std::vector<Node> nodes;
    // Per process, its first node; then one past the last node.
    std::vector<size_t> firstNode;
    // Per process and location index, the nodes entering it, in order.
    std::vector<std::vector<EdgeSet>> entering;
    std::unordered_map<const Edge*, uint32_t> nodeOfEdge;
    // Per process met, its edges with the dropped copies.
    mutable std::unordered_map<const Process*, int64_t> edgeCounts;
    std::map<int64_t, EdgeSet> writers;
    std::map<int64_t, EdgeSet> readers;
    std::map<int64_t, EdgeSet> senders;
    std::map<int64_t, EdgeSet> receivers;
    std::set<const Location*> reached;
    // Per node; INFINITE where nothing reached it.
    std::vector<int32_t> nodeDistances;
    std::unordered_map<const Location*, int32_t> locationDistances;
};

class DistanceFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);
    ~DistanceFilter() override;

    // "verifier:SYSTEM", "verifier:EXPRESSION" (the goal) and
    // "verifier:TARGET_ORDER" (any value: switches the filter on).
    void setProperty(const pipeline::Property& property) override;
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
