#include "verifier/checker/clock_growth.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/constraints.h"
#include "model/clockexpr.h"
#include "model/extrapolation.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/pipeline_settings.h"
#include "verifier/core/successor_relation.h"
#include "verifier/liveness/liveness_detectors.h"

namespace {

// The largest constant the clock is compared with anywhere, 0 when none.
int32_t largestConstant(System& system, const ExtrapolationInfo& condition, uint32_t clock)
{
    int32_t largest = 0;
    const auto raise = [&](const ExtrapolationInfo& bounds) {
        for (const ExtrapolationInfo::BoundMap* map :
             {&bounds.getLowerBounds(), &bounds.getUpperBounds()}) {
            const auto it = map->find(clock);
            if (it != map->end()) largest = std::max(largest, it->second);
        }
    };
    raise(condition);
    for (size_t i = 0; i < system.locations.totalSize(); ++i) {
        if (const Location* location = system.locations.get(i)) raise(location->clockBounds);
    }
    return largest;
}

struct Arc {
    int32_t to;
    bool tick;
};

struct Node {
    base::Pooled<SymbolicState> state;
    // In the part where the clock has passed its constants for good.
    bool grown = false;
    // A state of that part that meets the condition.
    bool goal = false;
    // Entered from the first part.
    bool entry = false;
    std::vector<Arc> arcs;
};

// What the graph of one clock tells about it.
struct Growth {
    // Some run lets the clock grow for ever.
    bool grows = false;
    // ... and meets the condition at ever larger values of it.
    bool unboundedAtGoal = false;
    // The most ticks on a way to the condition (when not unbounded there).
    int32_t mostTicks = 0;
    // The fewest ticks from an entry to the condition; -1 for no way.
    int32_t fewestTicks = -1;
    // Found among the states themselves, which every graph reaches, true
    // to the model whatever its ways: a state meeting the condition in
    // which time passes for ever (the supremum is infinite), and one
    // meeting it with the clock at M + 2 or below (an infimum lies there).
    bool endlessAtGoal = false;
    bool lowAtGoal = false;
};

class GrowthGraph {
public:
    // covering: a zone included in a node's goes to that node. The ways of
    // the graph then include every way of the model, with as many ticks,
    // and maybe more: the most ticks are an upper bound, and a graph without
    // a cycle through a tick has none in the model either.
    GrowthGraph(const FilterConfiguration& registry, System& system, uint32_t clock, int32_t top,
                std::function<bool(SymbolicState&)> goal, bool covering);
    // Sends the members the model and the graph's clock bounds.
    void configure(const ExtrapolationInfo& given);
    void explore(const SymbolicState& start);
    Growth analyse() const;

private:
    // The successors of one node, through the successor relation.
    void expand(int32_t from);
    // The arcs from a node to the zones of a state after the delay.
    void delayFrom(int32_t from, base::Pooled<SymbolicState> state, bool tick);
    // A zone reached: cut to where the clock may be in the node's part, and
    // recorded as a node with an arc from the current one.
    void reach(const SymbolicState& state, bool tick);
    int32_t find(const SymbolicState& state, bool grown);
    bool constrain(SymbolicState& state, uint32_t i, uint32_t j, int32_t value, bool weak) const
    {
        return state.federation.constrain(i, j, dbm::makeBound(value, weak ? 1 : 0));
    }
    // The strongly connected components of the grown part, numbered in the
    // order they are completed (every arc leads to an earlier or the same
    // component); -1 outside.
    std::vector<int32_t> components() const;
    int32_t fewestTicksToGoal() const;
    // Records what a state before the grown part tells by itself.
    void judgeGoal(const SymbolicState& state);
    // Per node: a grown node from which a goal can be reached.
    std::vector<char> reachingGoal() const;

    System& system;
    const uint32_t clock;
    // M: beyond it no comparison tells values of the clock apart.
    const int32_t top;
    std::function<bool(SymbolicState&)> goal;
    const bool covering;
    pipeline::ConnectableCollection members;
    SuccessorRelation relation;
    std::vector<Node> nodes;
    std::unordered_map<uint64_t, std::vector<int32_t>> index;
    int32_t current = -1;
    ExtrapolationInfo bounds;
    bool endlessAtGoal = false;
    bool lowAtGoal = false;
};

void GrowthGraph::judgeGoal(const SymbolicState& state)
{
    const base::Pooled<SymbolicState> met(state.clone());
    if (!goal(*met) || !system.checkInvariants(met.get(), nullptr, nullptr)) return;
    // Time passes for ever where no invariant bounds it and the location
    // lets it pass; a stopped clock would not follow it.
    if (!system.usesStopwatches && mayDelay(met.get()) && met->federation.isUnbounded())
        endlessAtGoal = true;
    if (constrain(*met, clock, 0, top + 2, true)) lowAtGoal = true;
}

void GrowthGraph::configure(const ExtrapolationInfo& given)
{
    bounds = given;
    struct Broadcast : pipeline::Connectable {
        explicit Broadcast(pipeline::ConnectableCollection& members) : members(members) {}
        void setProperty(const pipeline::Property& property) override
        {
            members.setProperty(property);
        }
        pipeline::ConnectableCollection& members;
    } broadcast(members);
    PipelineSettings settings;
    settings.system = &system;
    settings.expressionInfo = &bounds;
    ::setPipelineProperties(broadcast, settings);
}

GrowthGraph::GrowthGraph(const FilterConfiguration& registry, System& system, uint32_t clock,
                         int32_t top, std::function<bool(SymbolicState&)> goal, bool covering)
    : system(system),
      clock(clock),
      top(top),
      goal(std::move(goal)),
      covering(covering),
      relation(registry, SuccessorRelation::Use::SEARCH, members)
{
    // A transition that writes the clock takes it back to M or below; the
    // grown part goes without such transitions. The test comes before the
    // delay, where a clock that was not written is still above M.
    class KeepUnwritten : public pipeline::AbstractFilter<Successor, Successor> {
    public:
        explicit KeepUnwritten(GrowthGraph& graph) : graph(graph) {}
        bool put(Successor* successor) override
        {
            if (successor != nullptr && !isEmptyTransition(successor->transition) &&
                graph.nodes[static_cast<size_t>(graph.current)].grown &&
                !graph.constrain(*successor->state, 0, graph.clock, -graph.top, false))
                return false;
            return sink->put(successor);
        }

    private:
        GrowthGraph& graph;
    };
    auto* keep = new KeepUnwritten(*this);
    members.add(keep);
    relation.place(SuccessorRelation::CHOSEN, keep);
    auto* sink = pipeline::makeSinkAdapter<Successor>([this](Successor* successor) {
        if (successor != nullptr && !isEmptyTransition(successor->transition))
            reach(*successor->state, false);
        return true;
    });
    members.add(sink);
    // Sorting, the trace store and the symmetry reduction have no part in
    // the graph: it is kept whole, and the clock is one clock of one process.
    relation.link(SuccessorRelation::TRANSITION, sink,
                  {SuccessorRelation::SORTING, SuccessorRelation::TRACESTORE,
                   SuccessorRelation::SYMMETRY, SuccessorRelation::DISTANCE});
}

int32_t GrowthGraph::find(const SymbolicState& state, bool grown)
{
    uint64_t hash = grown ? 1u : 0u;
    for (size_t p = 0; p < state.getLocationCount(); ++p) {
        const Location* location = state.getLocationVector()[p];
        hash = hash * 1000003u + static_cast<uint64_t>(location ? location->id + 1 : 0);
    }
    for (int32_t value : state.getIntValues())
        hash = hash * 1000003u + static_cast<uint32_t>(value);
    std::vector<int32_t>& bucket = index[hash];
    for (int32_t n : bucket) {
        const Node& node = nodes[static_cast<size_t>(n)];
        if (node.grown != grown || !node.state->equals(state)) continue;
        const dbm::zonerel_t relation = node.state->federation.relation(state.federation);
        if (relation == dbm::EQUAL || (covering && relation == dbm::SUPERSET)) return n;
    }
    Node node;
    node.state.reset(state.clone());
    node.grown = grown;
    if (grown) {
        node.goal = goal(*base::Pooled<SymbolicState>(state.clone()));
    } else {
        judgeGoal(state);
    }
    nodes.push_back(std::move(node));
    bucket.push_back(static_cast<int32_t>(nodes.size() - 1));
    return static_cast<int32_t>(nodes.size() - 1);
}

void GrowthGraph::reach(const SymbolicState& state, bool tick)
{
    const bool grown = nodes[static_cast<size_t>(current)].grown;
    const base::Pooled<SymbolicState> cut(state.clone());
    // The time of a fastest trace is not read by the model, and exact it
    // would make every state new.
    const int32_t tau = SymbolicState::tauClock;
    if (tau > 0 && static_cast<uint32_t>(tau) < cut->federation.getDimension())
        cut->federation.freeClock(static_cast<uint32_t>(tau));
    if (grown && !constrain(*cut, clock, 0, top + 2, true)) return;
    const dbm::fed_t zones = cut->federation;
    for (const dbm::zone_t& zone : zones) {
        cut->federation = dbm::fed_t(zone);
        const int32_t to = find(*cut, grown);
        nodes[static_cast<size_t>(current)].arcs.push_back({to, tick});
    }
}

void GrowthGraph::expand(int32_t from)
{
    current = from;
    // The transition filter takes the state.
    relation.transition()->put(nodes[static_cast<size_t>(from)].state->clone());
    const Node& node = nodes[static_cast<size_t>(from)];
    if (!node.grown) {
        // The entry into the grown part, wherever the clock passes M.
        base::Pooled<SymbolicState> entered(node.state->clone());
        if (constrain(*entered, 0, clock, -top, false) &&
            constrain(*entered, clock, 0, top + 2, true)) {
            const dbm::fed_t zones = entered->federation;
            for (const dbm::zone_t& zone : zones) {
                entered->federation = dbm::fed_t(zone);
                const int32_t to = find(*entered, true);
                nodes[static_cast<size_t>(to)].entry = true;
                nodes[static_cast<size_t>(from)].arcs.push_back({to, false});
            }
        }
        return;
    }
    // The tick: at M + 2 the clock goes back to M + 1, and time goes on.
    base::Pooled<SymbolicState> ticked(node.state->clone());
    if (!constrain(*ticked, 0, clock, -(top + 2), true)) return;
    ticked->federation.resetClock(clock, top + 1);
    delayFrom(from, std::move(ticked), true);
}

void GrowthGraph::delayFrom(int32_t from, base::Pooled<SymbolicState> state, bool tick)
{
    current = from;
    SuccessorRelation::ChainFilter* delay = relation.at(SuccessorRelation::DELAY);
    if (delay == nullptr) throw Bug("Missing filter: delay-filter");
    const size_t before = nodes[static_cast<size_t>(from)].arcs.size();
    // A state that no transition produced enters the chain with none.
    Successor element{std::move(state), nullptr, {}};
    delay->put(&element);
    std::vector<Arc>& after = nodes[static_cast<size_t>(from)].arcs;
    for (size_t a = before; a < after.size(); ++a) after[a].tick = tick;
}

void GrowthGraph::explore(const SymbolicState& start)
{
    // The start itself is no node of the graph, only the source of the
    // arcs to its delayed zones.
    Node root;
    root.state.reset(start.clone());
    nodes.push_back(std::move(root));
    members.init();
    pipeline::CleanupGuard<pipeline::ConnectableCollection> cleanup(members);
    delayFrom(0, base::pooled(start.clone()), false);
    for (size_t n = 1; n < nodes.size(); ++n) expand(static_cast<int32_t>(n));
    cleanup.finish();
}

std::vector<int32_t> GrowthGraph::components() const
{
    // Tarjan's algorithm, without recursion.
    const size_t n = nodes.size();
    std::vector<int32_t> component(n, -1), order(n, -1), low(n, 0);
    std::vector<int32_t> stack;
    std::vector<std::pair<int32_t, size_t>> path;
    int32_t counter = 0, completed = 0;
    for (size_t root = 0; root < n; ++root) {
        if (!nodes[root].grown || order[root] != -1) continue;
        path.push_back({static_cast<int32_t>(root), 0});
        order[root] = low[root] = counter++;
        stack.push_back(static_cast<int32_t>(root));
        while (!path.empty()) {
            auto& [v, next] = path.back();
            const std::vector<Arc>& arcs = nodes[static_cast<size_t>(v)].arcs;
            if (next < arcs.size()) {
                const auto w = static_cast<size_t>(arcs[next++].to);
                if (order[w] == -1) {
                    order[w] = low[w] = counter++;
                    stack.push_back(static_cast<int32_t>(w));
                    path.push_back({static_cast<int32_t>(w), 0});
                } else if (component[w] == -1) {
                    low[static_cast<size_t>(v)] = std::min(low[static_cast<size_t>(v)], order[w]);
                }
                continue;
            }
            const auto u = static_cast<size_t>(v);
            if (low[u] == order[u]) {
                int32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    component[static_cast<size_t>(w)] = completed;
                } while (static_cast<size_t>(w) != u);
                ++completed;
            }
            path.pop_back();
            if (!path.empty()) {
                const auto parent = static_cast<size_t>(path.back().first);
                low[parent] = std::min(low[parent], low[u]);
            }
        }
    }
    return component;
}

std::vector<char> GrowthGraph::reachingGoal() const
{
    // The grown nodes from which a goal can be reached (every arc from a
    // grown node stays in the grown part).
    const size_t n = nodes.size();
    std::vector<std::vector<int32_t>> reverse(n);
    for (size_t v = 0; v < n; ++v) {
        if (!nodes[v].grown) continue;
        for (const Arc& arc : nodes[v].arcs)
            reverse[static_cast<size_t>(arc.to)].push_back(static_cast<int32_t>(v));
    }
    std::vector<char> toGoal(n, 0);
    std::vector<int32_t> work;
    for (size_t v = 0; v < n; ++v) {
        if (nodes[v].goal) {
            toGoal[v] = 1;
            work.push_back(static_cast<int32_t>(v));
        }
    }
    while (!work.empty()) {
        const auto v = static_cast<size_t>(work.back());
        work.pop_back();
        for (int32_t u : reverse[v]) {
            if (toGoal[static_cast<size_t>(u)] == 0) {
                toGoal[static_cast<size_t>(u)] = 1;
                work.push_back(u);
            }
        }
    }
    return toGoal;
}

Growth GrowthGraph::analyse() const
{
    const size_t n = nodes.size();
    const std::vector<char> toGoal = reachingGoal();
    Growth growth;
    const std::vector<int32_t> component = components();
    int32_t count = 0;
    for (int32_t c : component) count = std::max(count, c + 1);
    // The most ticks from each component to a goal, components taken in the
    // order they were completed: every arc leads to one done before.
    std::vector<int32_t> most(static_cast<size_t>(count), -1);
    std::vector<std::vector<int32_t>> members(static_cast<size_t>(count));
    for (size_t v = 0; v < n; ++v) {
        if (component[v] >= 0)
            members[static_cast<size_t>(component[v])].push_back(static_cast<int32_t>(v));
    }
    for (size_t c = 0; c < members.size(); ++c) {
        int32_t best = -1;
        for (int32_t v : members[c]) {
            const Node& node = nodes[static_cast<size_t>(v)];
            if (node.goal) best = std::max(best, 0);
            for (const Arc& arc : node.arcs) {
                const auto to = static_cast<size_t>(arc.to);
                if (static_cast<size_t>(component[to]) == c) {
                    if (!arc.tick) continue;
                    growth.grows = true;
                    if (toGoal[to] != 0) growth.unboundedAtGoal = true;
                } else if (most[static_cast<size_t>(component[to])] >= 0) {
                    best = std::max(best,
                                    most[static_cast<size_t>(component[to])] + (arc.tick ? 1 : 0));
                }
            }
        }
        most[c] = best;
        growth.mostTicks = std::max(growth.mostTicks, best);
    }
    growth.fewestTicks = fewestTicksToGoal();
    growth.endlessAtGoal = endlessAtGoal;
    growth.lowAtGoal = lowAtGoal;
    return growth;
}

int32_t GrowthGraph::fewestTicksToGoal() const
{
    // Breadth first by ticks from the entries: an arc without a tick costs
    // nothing.
    std::vector<int32_t> distance(nodes.size(), -1);
    std::deque<int32_t> work;
    for (size_t v = 0; v < nodes.size(); ++v) {
        if (nodes[v].entry) {
            distance[v] = 0;
            work.push_back(static_cast<int32_t>(v));
        }
    }
    while (!work.empty()) {
        const auto v = static_cast<size_t>(work.front());
        work.pop_front();
        if (nodes[v].goal) return distance[v];
        for (const Arc& arc : nodes[v].arcs) {
            const auto to = static_cast<size_t>(arc.to);
            const int32_t d = distance[v] + (arc.tick ? 1 : 0);
            if (distance[to] != -1 && distance[to] <= d) continue;
            distance[to] = d;
            if (arc.tick)
                work.push_back(arc.to);
            else
                work.push_front(arc.to);
        }
    }
    return -1;
}

Growth clockGrowth(const FilterConfiguration& registry, System& system, uint32_t clock, int32_t top,
                   const ExtrapolationInfo& conditionBounds, const SymbolicState& start,
                   bool covering, std::function<bool(SymbolicState&)> goal)
{
    // The graph's own bounds: the condition's, and M + 2 for the clock,
    // where its tick is taken.
    ExtrapolationInfo graphBounds;
    graphBounds.merge(conditionBounds);
    graphBounds.updateLowerBound(clock, top + 2);
    graphBounds.updateUpperBound(clock, top + 2);
    GrowthGraph graph(registry, system, clock, top, std::move(goal), covering);
    graph.configure(graphBounds);
    graph.explore(start);
    return graph.analyse();
}

// The listed clock of each element with the condition under which the
// element reads that clock (the condition of the query, and the element's
// index naming the clock).
struct ListedClock {
    uint32_t clock;
    ClockSupExpr* element;
};

std::vector<ListedClock> listedClocks(const AbstractJob& job)
{
    std::vector<ListedClock> listed;
    for (size_t i = 1; i < job.getExpressionCount(); ++i) {
        auto* element = dynamic_cast<ClockSupExpr*>(job.getExpression(i).get());
        if (element == nullptr) continue;
        for (int32_t clock : element->getClocks())
            if (clock > 0) listed.push_back({static_cast<uint32_t>(clock), element});
    }
    return listed;
}

} // namespace

ClockGrowth boundGrowingClocks(const FilterConfiguration& registry, System& system,
                               const AbstractJob& job, const SymbolicState& start,
                               const ExtrapolationInfo& conditionBounds, bool supremum)
{
    ClockGrowth result;
    std::vector<ClockGrowthBound>& bounds = result.bounds;
    const ExpressionRef condition = job.getExpression(0);
    for (const ListedClock& listed : listedClocks(job)) {
        const uint32_t clock = listed.clock;
        const int32_t top = largestConstant(system, conditionBounds, clock);
        const ClockSupExpr* element = listed.element;
        const auto growthOf = [&](bool covering) {
            return clockGrowth(registry, system, clock, top, conditionBounds, start, covering,
                               [&](SymbolicState& state) {
                                   return condition->evaluate(&state) != 0 &&
                                          !state.federation.isEmpty() &&
                                          element->getIndex()->evaluate(&state) ==
                                              static_cast<int32_t>(clock);
                               });
        };
        // The graph of covering zones is the smaller; only where it lets
        // the clock grow for ever on the way to the condition must the
        // exact one tell whether the model does.
        Growth growth = growthOf(true);
        result.grows = result.grows || growth.grows;
        int32_t bound = top + 3 + growth.mostTicks;
        if (growth.unboundedAtGoal && supremum && growth.endlessAtGoal) {
            bound = top + 2;
        } else if (growth.unboundedAtGoal && !supremum && growth.lowAtGoal) {
            bound = top + 3;
        } else if (growth.unboundedAtGoal) {
            growth = growthOf(false);
            if (supremum) {
                bound = growth.unboundedAtGoal ? top + 2 : top + 3 + growth.mostTicks;
            } else {
                bound = top + 3 + std::max(growth.fewestTicks, 0);
            }
        }
        auto same = std::find_if(bounds.begin(), bounds.end(),
                                 [&](const ClockGrowthBound& b) { return b.clock == clock; });
        if (same == bounds.end())
            bounds.push_back({clock, bound});
        else
            same->bound = std::max(same->bound, bound);
    }
    return result;
}
