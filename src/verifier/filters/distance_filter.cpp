/*
 * Estimates, backwards from a query's goal, how far each edge is from helping to reach it, then
 * uses the estimates to rank and prune successors. The analysis first numbers the edges and files
 * them by the variables and channels they touch; reachability and distances both read these maps,
 * so the filing must be complete before either is computed. Distances then spread from edges that
 * can establish the goal to the edges those depend on. The filter builds its analysis in init,
 * once its properties are set, and put afterwards only looks distances up and updates the distance
 * variable of the state.
 */
#include "verifier/filters/distance_filter.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/variable.h"
#include "verifier/core/keys.h"
#include "verifier/core/search_job.h"

namespace {

// A weight from the environment: unset gives the default, text that is not a
// number 0; a negative one or one above 2^20 (whose products could wrap)
// falls back to the default.
int32_t weight(const char* name, int32_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    // strtol leaves errno alone on success, so a stale range error would otherwise turn a good
    // number into the fallback.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Only text without a leading number ends up here; trailing characters are ignored, so "7x"
    // gives 7.
    if (end == text) return 0;
    if (errno != 0 || value < 0 || value > (1L << 20)) return fallback;
    return static_cast<int32_t>(value);
}

// Multiplies in 64 bits and caps the result, so a large cost never reads as INFINITE: 2048
// locations at weight 2^20 make 2^31, which becomes SATURATED.
int32_t product(int64_t count, int32_t weight)
{
    const int64_t p = count * weight;
    return p >= DistanceAnalysis::SATURATED ? DistanceAnalysis::SATURATED : static_cast<int32_t>(p);
}

} // namespace

// Never returns INFINITE, even when an operand is INFINITE, so that value stays reserved for
// "nothing reached it" and a very long path still counts as a path.
int32_t DistanceAnalysis::saturatingSum(int32_t x, int32_t y) noexcept
{
    const int64_t sum = int64_t{x} + int64_t{y};
    if (sum >= INFINITE || sum < x) return SATURATED;
    return static_cast<int32_t>(sum);
}

// Creates the key's set on first use. The constructor files nodes in rising number order, so each
// set stays sorted as well as free of repeats.
void DistanceAnalysis::file(std::map<int64_t, EdgeSet>& map, int64_t key, uint32_t node)
{
    EdgeSet& edges = map[key];
    // An edge is filed while its own expressions are read, so a repeat is
    // always the last entry.
    if (edges.empty() || edges.back() != node) edges.push_back(node);
}

// Clock variables take part only when clocks are analysed; filing and propagation both ask here,
// so they agree on which variables carry dependencies.
bool DistanceAnalysis::counts(uint64_t variable) const
{
    if (clocks) return true;
    return dynamic_cast<ClockVariable*>(system->getVariable(variable)) == nullptr;
}

void DistanceAnalysis::fileExpression(uint32_t node, const Expression* expression)
{
    if (expression == nullptr) return;
    for (int32_t v : expression->writes)
        if (counts(static_cast<uint64_t>(v))) file(writers, v, node);
    for (int32_t v : expression->reads)
        if (counts(static_cast<uint64_t>(v))) file(readers, v, node);
}

const Expression* DistanceAnalysis::discreteGuardOf(const Node& node)
{
    return node.dropped ? nullptr : node.edge->discreteGuard();
}

// A dropped copy shares the Edge of a kept one, whose reads may include the guard the copy lacks,
// so its reads are gathered from the remaining expressions instead.
IdRanges DistanceAnalysis::readsOf(const Node& node) const
{
    if (!node.dropped) return node.edge->getReads();
    IdRanges reads;
    for (const Expression* x : std::initializer_list<const Expression*>{
             node.edge->clockGuardFacts(), node.edge->sync().get(), node.edge->update()})
        if (x != nullptr) reads.insert(x->reads.get());
    return reads;
}

DistanceAnalysis::DistanceAnalysis(System* system)
    : system(system), processCount(system->processes.size())
{
    // The settings come first because filing depends on them: counts reads the clocks flag for
    // each variable.
    edgeWeight = weight("KELMIR_DIST_EDGE", 3);
    processWeight = weight("KELMIR_DIST_PROC", 1);
    processLocationWeight = weight("KELMIR_DIST_PROCL", 0);
    processEdgeWeight = weight("KELMIR_DIST_PROCE", 0);
    // Presence alone decides, so setting the variable to 0 also switches clocks on.
    clocks = std::getenv("KELMIR_DIST_CLOCKS") != nullptr;

    size_t total = 0;
    for (size_t p = 0; p < processCount; ++p) total += system->processes[p]->compiledEdgeCount();
    nodes.reserve(total);
    entering.resize(processCount);
    for (size_t p = 0; p < processCount; ++p) {
        const Process* process = system->processes[p].get();
        firstNode.push_back(nodes.size());
        entering[p].resize(process->locations.size());
        const auto add = [&](Edge* edge, bool dropped) {
            const auto node = static_cast<uint32_t>(nodes.size());
            nodes.push_back({edge, dropped});
            // Dropped copies point at the same Edge as a kept one; registering only kept nodes
            // makes edgeDistance answer with the kept node's distance.
            if (!dropped) nodeOfEdge.emplace(edge, node);
            const auto target = static_cast<size_t>(edge->target()->index);
            if (target < entering[p].size()) entering[p][target].push_back(node);
            fileExpression(node, discreteGuardOf(nodes.back()));
            if (clocks) fileExpression(node, edge->clockGuardFacts());
            fileExpression(node, edge->sync().get());
            fileExpression(node, edge->update());
            // A positive value sends on that channel, a negative one receives on its absolute
            // value, and 0 means no synchronisation and is not filed.
            for (int32_t c : edge->syncValues()) {
                if (c > 0) file(senders, c, node);
                if (c < 0) file(receivers, -c, node);
            }
        };
        auto run = process->droppedCopies.begin();
        // Merges dropped copies back into their places. With two edges and a run of 3 before edge
        // 1, the nodes are edge 0, three copies, edge 1. The bound is inclusive so that a run
        // placed after the last edge is added too.
        for (size_t k = 0; k <= process->edges.size(); ++k) {
            for (; run != process->droppedCopies.end() && run->before == k; ++run)
                for (uint32_t i = 0; i < run->count; ++i) add(run->like.get(), true);
            if (k < process->edges.size()) add(process->edges[k].get(), false);
        }
    }
    // The closing entry lets firstNode[p + 1] end the range of the last process as well.
    firstNode.push_back(nodes.size());
    nodeDistances.assign(nodes.size(), INFINITE);
    markReachable();
}

// Decides whether the edge could fire somewhere in the untimed graph, given the locations reached
// so far. One workable synchronisation value is enough. Because reached only grows, an edge found
// enabled stays enabled, whereas a negative answer may change later.
bool DistanceAnalysis::isEnabled(const Edge* edge) const
{
    if (edge->source() == nullptr || !isReached(edge->source())) return false;
    if (edge->syncValues().empty()) return true;
    // A partner must belong to another process and start from a reached location; a process cannot
    // synchronise with itself.
    auto partnerReady = [&](const std::map<int64_t, EdgeSet>& map, int64_t channel) {
        auto it = map.find(channel);
        if (it == map.end()) return false;
        for (uint32_t n : it->second) {
            const Edge* other = nodes[n].edge;
            if (other->process() != edge->process() && isReached(other->source())) return true;
        }
        return false;
    };
    for (int32_t c : edge->syncValues()) {
        if (c == 0) return true;
        // A send on a channel that is not a handshake needs no receiver, but a receive needs a
        // sender whatever the channel's kind.
        if (c > 0 && ChannelTable::get(c).kind != ChannelTable::HANDSHAKE) return true;
        if (c > 0 && partnerReady(receivers, c)) return true;
        if (c < 0 && partnerReady(senders, -c)) return true;
    }
    return false;
}

// Computes a fixpoint over all processes at once, starting from their initial locations. An edge
// waiting for a partner is parked and retried after each wave: if P can send on c but Q's
// receiving location is not reached yet, P's edge waits until Q gets there.
void DistanceAnalysis::markReachable()
{
    std::vector<const Location*> queue;
    size_t front = 0;
    std::vector<Edge*> pending;
    for (size_t p = 0; p < processCount; ++p)
        if (system->processes[p]->initial != nullptr)
            queue.push_back(system->processes[p]->initial);
    for (;;) {
        while (front < queue.size()) {
            const Location* l = queue[front++];
            // A location can be queued by several edges; only its first visit expands it, which
            // also ends cycles.
            if (!reached.insert(l).second) continue;
            const Process* process = system->processes[static_cast<size_t>(l->process)].get();
            for (const EdgeRef& e : process->outgoing[static_cast<size_t>(l->index)]) {
                if (isEnabled(e.get())) {
                    queue.push_back(e->target());
                } else {
                    pending.push_back(e.get());
                }
            }
        }
        std::vector<Edge*> still;
        for (Edge* e : pending) {
            if (isEnabled(e)) {
                queue.push_back(e->target());
            } else {
                still.push_back(e);
            }
        }
        pending.swap(still);
        // An empty queue here means the retry enabled nothing, and as reached has not changed
        // since, another pass would find nothing either.
        if (front == queue.size()) return;
    }
}

int32_t DistanceAnalysis::edgeDistance(const Edge* edge) const
{
    auto it = nodeOfEdge.find(edge);
    return it == nodeOfEdge.end() ? INFINITE : nodeDistances[it->second];
}

int32_t DistanceAnalysis::locationDistance(const Location* location) const
{
    auto it = locationDistances.find(location);
    return it == locationDistances.end() ? INFINITE : it->second;
}

// Prices the step from one process to another: base, plus the process weight, plus the weighted
// numbers of locations and edges. With base 4, process weight 1, location weight 2 and 5
// locations, the result is 15. Edge counts are cached and only looked up when their weight is not
// 0.
int32_t DistanceAnalysis::dependencyCost(int32_t base, const Process* process) const
{
    int32_t m = saturatingSum(base, processWeight);
    m = saturatingSum(
        m, product(static_cast<int64_t>(process->locations.size()), processLocationWeight));
    if (processEdgeWeight == 0) return m;
    auto it = edgeCounts.find(process);
    if (it == edgeCounts.end())
        it = edgeCounts.emplace(process, static_cast<int64_t>(process->compiledEdgeCount())).first;
    return saturatingSum(m, product(it->second, processEdgeWeight));
}

// Lowers the node's distance to the given one and carries the improvement backwards to whatever
// could enable the edge: edges entering its source, writers of variables it reads, and
// synchronisation partners.
void DistanceAnalysis::propagate(uint32_t node, int32_t distance)
{
    // An explicit stack: long chains of locations must not exhaust the
    // call stack.
    std::vector<std::pair<uint32_t, int32_t>> work{{node, distance}};
    while (!work.empty()) {
        auto [n, a] = work.back();
        work.pop_back();
        Edge* e = nodes[n].edge;
        // Work is taken last in, first out, so a node may first get a distance that is too high
        // and be lowered later. Demanding a strict decrease ends the loop on cycles, even with
        // zero weights.
        if (nodeDistances[n] <= a || !isEnabled(e)) continue;
        nodeDistances[n] = a;
        locationDistances[e->source()] = a;
        const Process* process = e->process();
        const int32_t b = saturatingSum(a, edgeWeight);
        // With the default edge weight of 3, an edge at distance 1 gives the edges before it 4,
        // and those before them 7.
        for (uint32_t in : entering[static_cast<size_t>(e->source()->process)]
                                   [static_cast<size_t>(e->source()->index)])
            work.emplace_back(in, b);

        const int32_t m = dependencyCost(a, process);
        // Writers pay the process cost twice, synchronisation partners once: under the default
        // weights, a distance of 4 gives a partner 5 and a writer 6.
        const int32_t twice = dependencyCost(m, process);
        for (const Expression* x : std::initializer_list<const Expression*>{
                 discreteGuardOf(nodes[n]), e->clockGuardFacts(), e->sync().get(), e->update(),
                 e->target()->invariant.get()}) {
            if (x == nullptr) continue;
            for (int32_t v : x->reads) {
                if (!counts(static_cast<uint64_t>(v))) continue;
                auto it = writers.find(v);
                if (it == writers.end()) continue;
                for (uint32_t w : it->second)
                    if (nodes[w].edge->process() != process) work.emplace_back(w, twice);
            }
        }
        // A receive depends on its senders for every kind of channel, while a send depends on
        // receivers only for a handshake.
        for (int32_t c : e->syncValues()) {
            const std::map<int64_t, EdgeSet>* partners = nullptr;
            if (c < 0) partners = &senders;
            if (c > 0 && ChannelTable::get(c).kind == ChannelTable::HANDSHAKE)
                partners = &receivers;
            if (partners == nullptr) continue;
            auto it = partners->find(c < 0 ? -c : c);
            if (it == partners->end()) continue;
            for (uint32_t other : it->second)
                if (nodes[other].edge->process() != process) work.emplace_back(other, m);
        }
    }
}

bool DistanceAnalysis::computeDistances(Expression* goal)
{
    // Clearing both tables lets the analysis be run again for another goal; a distance left over
    // would block propagation, which accepts only smaller values.
    nodeDistances.assign(nodes.size(), INFINITE);
    locationDistances.clear();
    bool target = false;
    if (goal != nullptr) {
        for (int32_t v : goal->reads) {
            Variable* variable = system->getVariable(static_cast<uint64_t>(v));
            if (auto* location = dynamic_cast<LocationVariable*>(variable)) {
                const Location* l = location->getLocation();
                const size_t p = location->getProcess();
                // Seeds start at 1 rather than 0, because put reads a 0 in the distance variable
                // as no estimate yet.
                if (p < entering.size() && static_cast<size_t>(l->index) < entering[p].size())
                    for (uint32_t in : entering[p][static_cast<size_t>(l->index)]) propagate(in, 1);
                target = true;
            } else if (auto it = writers.find(v); it != writers.end()) {
                for (uint32_t w : it->second) propagate(w, 1);
                target = true;
            }
        }
    }
    if (target) return true;
    // Reached when nothing in the goal gave a starting point. A goal with a deadlock predicate
    // then leaves the filter inactive, passing everything; another goal activates it with all
    // distances INFINITE, so put drops the successors.
    return goal != nullptr && !containsDeadlock(goal);
}

// Writes a Graphviz graph of how processes depend on each other through variables and channels,
// using the distances last computed. A process without a finite distance is only named in the
// parameter box.
void DistanceAnalysis::writeDot(std::ostream& os) const
{
    struct Facts {
        std::set<uint64_t> reads, writes;
        std::set<int32_t> sends, receives;
        int32_t low = INFINITE, high = 0;
    };
    // A variable is local when nothing writes it or when its writers and readers all lie in the
    // given process; it then links no processes and is left out.
    auto local = [&](int64_t v, const Process* process) {
        auto w = writers.find(v);
        if (w == writers.end()) return true;
        for (uint32_t n : w->second)
            if (nodes[n].edge->process() != process) return false;
        if (auto r = readers.find(v); r != readers.end())
            for (uint32_t n : r->second)
                if (nodes[n].edge->process() != process) return false;
        return true;
    };
    std::vector<Facts> facts(processCount);
    std::set<uint64_t> variables;
    std::set<int32_t> channels;
    std::vector<const Process*> irrelevant;
    for (size_t p = 0; p < processCount; ++p) {
        const Process* process = system->processes[p].get();
        Facts& f = facts[p];
        for (size_t n = firstNode[p]; n < firstNode[p + 1]; ++n) {
            const Edge* e = nodes[n].edge;
            for (int32_t v : readsOf(nodes[n]))
                if (!local(v, process)) f.reads.insert(static_cast<uint64_t>(v));
            for (int32_t v : e->getWrites())
                if (!local(v, process)) f.writes.insert(static_cast<uint64_t>(v));
            for (int32_t c : e->syncValues()) {
                if (c > 0) f.sends.insert(c);
                // Receives on a channel nobody sends on are left out.
                if (c < 0 && senders.count(-c) != 0) f.receives.insert(-c);
            }
            const int32_t d = nodeDistances[n];
            f.low = std::min(f.low, d);
            f.high = std::max(f.high, d);
        }
        if (f.low == INFINITE) {
            irrelevant.push_back(process);
            // Skipping the merge below keeps variables and channels used only by irrelevant
            // processes out of the drawing.
            continue;
        }
        variables.insert(f.reads.begin(), f.reads.end());
        variables.insert(f.writes.begin(), f.writes.end());
        channels.insert(f.sends.begin(), f.sends.end());
        channels.insert(f.receives.begin(), f.receives.end());
    }
    os << "digraph distances {\n";
    os << "  params[shape=box,label=\"Edge distance       = " << edgeWeight
       << "\\nProcess distance   = " << processWeight
       << "\\nProcess L distance = " << processLocationWeight
       << "\\nProcess E distance = " << processEdgeWeight
       << "\\nAnalysing clocks   : " << (clocks ? 1 : 0);
    if (!irrelevant.empty()) {
        os << "\\nIrrelevant processes:\\n";
        for (size_t i = 0; i < irrelevant.size(); ++i) {
            // Breaks the line after every third name, so four names print as three and then one.
            if (i > 0) os << (i % 3 == 0 ? ",\\n" : ", ");
            os << irrelevant[i]->name;
        }
        os << '.';
    }
    os << "\"];\n";
    os << "  subgraph cluste_procs {\n    node [shape=ellipse,style=filled];\n";
    for (size_t p = 0; p < processCount; ++p) {
        const Facts& f = facts[p];
        if (f.low == INFINITE) continue;
        const Process* process = system->processes[p].get();
        os << "    proc" << process->id << "[label=\"" << process->name
           << "\\n(L=" << process->locations.size() << ",E=" << process->compiledEdgeCount()
           << ")\\n[" << f.low << ':';
        // An infinite upper bound means that at least one edge of the process got no distance.
        if (f.high == INFINITE) {
            os << "inf";
        } else {
            os << f.high;
        }
        os << "]\"];\n";
    }
    os << "  }\n  subgraph cluste_vars {\n    node [shape=rectangle,color=blue];\n";
    for (uint64_t v : variables)
        os << "    var" << v << "[label=\"" << system->getVariable(v)->getName() << "\"];\n";
    os << "  }\n  subgraph cluste_chans {\n    node [shape=diamond,color=red];\n";
    for (int32_t c : channels)
        os << "    chan" << c << "[label=\"" << ChannelTable::get(c).name << "\"];\n";
    os << "  }\n";
    for (size_t p = 0; p < processCount; ++p) {
        const Facts& f = facts[p];
        if (f.low == INFINITE) continue;
        const int32_t id = system->processes[p]->id;
        // Attribute statements in DOT apply to the edges after them, so each group must directly
        // follow its own: first what the process writes or sends, then what it reads or receives.
        os << "  edge[style=bold,color=blue,weight=100];\n";
        for (uint64_t v : f.writes) os << "    proc" << id << " -> var" << v << ";\n";
        for (int32_t c : f.sends) os << "    proc" << id << " -> chan" << c << ";\n";
        os << "  edge [style=solid,color=darkgreen,weight=1];\n";
        for (uint64_t v : f.reads) os << "    var" << v << " -> proc" << id << ";\n";
        for (int32_t c : f.receives) os << "    chan" << c << " -> proc" << id << ";\n";
    }
    os << "}\n";
    os.flush();
}

// ---- The filter ---------------------------------------------------------------------------

pipeline::Connectable* DistanceFilter::create(const FilterConfiguration*)
{
    return new DistanceFilter();
}

DistanceFilter::~DistanceFilter() { delete analysis; }

void DistanceFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (property.is(TARGET_ORDER)) {
        targetOrder = true;
    } else {
        property.take(SYSTEM, system) || property.take(EXPRESSION, goal);
    }
}

void DistanceFilter::init()
{
    if (!targetOrder) return;
    // Resetting before anything can throw means a failed repeat of init leaves the filter inactive
    // and without a dangling analysis.
    active = false;
    delete analysis;
    analysis = nullptr;
    if (system == nullptr) throw Bug("The distance filter needs the system");
    analysis = new DistanceAnalysis(system);
    active = analysis->computeDistances(goal.get());
    // The map is written even when the filter stays inactive, and a file that cannot be opened is
    // passed over silently.
    if (const char* map = std::getenv("KELMIR_DIST_MAP")) {
        std::ofstream out(map, std::ios::trunc);
        if (out) analysis->writeDot(out);
    }
    distance = system->findVariable("#dist");
    if (active && distance == nullptr) throw Bug("The distance filter needs the variable #dist");
    const char* costText = std::getenv("KELMIR_DIST_COST");
    const char* extraText = std::getenv("KELMIR_DIST_XCOST");
    // The defaults, 0 here and 1 for the extra cost, make put add the plain location distance to
    // the value already stored.
    cost = costText != nullptr ? static_cast<int32_t>(std::strtol(costText, nullptr, 10)) : 0;
    extraCost =
        extraText != nullptr ? static_cast<int32_t>(std::strtol(extraText, nullptr, 10)) : 1;
}

// Takes the smallest distance over the transition's edges and, separately, over their target
// locations. The edges decide whether the successor is kept; the locations decide its new value.
bool DistanceFilter::put(Successor* successor)
{
    if (!active || successor == nullptr) return sink->put(successor);
    constexpr int32_t INF = DistanceAnalysis::INFINITE;
    int32_t d = INF;
    int32_t edges = INF;
    if (successor->transition != nullptr) {
        // A transition is a list of edge pointers closed by a null one.
        for (Transition e = successor->transition; *e != nullptr; ++e) {
            d = std::min(d, analysis->locationDistance((*e)->target()));
            edges = std::min(edges, analysis->edgeDistance(*e));
        }
    }
    SymbolicState* state = successor->state.get();
    int32_t current = distance->getValue(state);
    // Drops the successor if its state was already marked as leading nowhere or if no edge of the
    // step has a distance; this includes a successor without a transition.
    if (current == INF || edges == INF) return false;
    int32_t next;
    if (cost == 0 && extraCost == 0) {
        next = d;
    } else if (d == INF) {
        // The step itself helped, but no target has a distance, as when an edge enters a goal
        // location with no useful way on. This successor still passes; the stored INFINITE drops
        // those that inherit it.
        next = INF;
    } else {
        // A stored 0 means no estimate yet and is replaced by the location distance. With the
        // default costs and d = 4, a stored 0 becomes 8 and a stored 8 becomes 12.
        if (current == 0) current = d;
        const int32_t g = DistanceAnalysis::saturatingSum(current, cost);
        // The product is formed in 64 bits and capped before narrowing, as d may lie close to the
        // 32-bit limit.
        const int64_t scaled = int64_t{extraCost} * d;
        next = DistanceAnalysis::saturatingSum(g, scaled >= DistanceAnalysis::SATURATED
                                                      ? DistanceAnalysis::SATURATED
                                                      : static_cast<int32_t>(scaled));
    }
    distance->setValue(state, next);
    return sink->put(successor);
}
