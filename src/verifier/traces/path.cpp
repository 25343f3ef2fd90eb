#include "verifier/traces/path.h"

#include <iterator>
#include <memory>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/channels.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor_relation.h"

// ---- Path -----------------------------------------------------------------------------------

Path::Path(PathRef parent, Transition transition, base::Pooled<SymbolicState> state)
    : parent(std::move(parent)), transition(transition), state(std::move(state))
{}

Path::~Path()
{
    // Each ancestor held by this chain alone is detached from its own parent
    // before it goes, so its destructor has nothing left to recurse into.
    PathRef p = std::move(parent);
    while (p && p->getRefCount() == 1) {
        PathRef grandparent = std::move(p->parent);
        p = std::move(grandparent);
    }
}

Path* Path::linkForward(Path* node)
{
    if (node == nullptr) return nullptr;
    while (node->parent) {
        node->parent->next = node;
        node = node->parent.get();
    }
    return node;
}

// ---- FilterSuccessorByTransition ------------------------------------------------------------
bool FilterSuccessorByTransition::put(Successor* successor)
{
    if (successor == nullptr) return false;
    if (transitionEquals(successor->transition, transition)) return sink->put(successor);
    return false;
}

namespace {

bool usesBroadcastChannels()
{
    const int32_t n = static_cast<int32_t>(ChannelTable::size());
    for (int32_t id = 1; id <= n; ++id) {
        if (ChannelTable::isBroadcast(id)) return true;
    }
    return false;
}

// Appends a node for the state at the back of the list; the state goes back
// to its pool when the node cannot be made, and with the node when the list
// cannot take it.
void appendNode(PathList& list, Path* parent, Transition transition,
                base::Pooled<SymbolicState> state)
{
    PathRef node(new Path(PathRef(parent), transition, std::move(state)));
    list.push_back(std::move(node));
}

// The sink of the replay pipeline: one node per zone of each successor, with
// the node being expanded as parent. The zones after the first come first,
// in federation order, then the first zone in the successor's own state.
struct Append {
    PathList* frontier;
    Path* const* expanding;

    bool operator()(Successor* successor) const
    {
        if (successor == nullptr) return true;
        base::Pooled<SymbolicState> state = std::move(successor->state);
        const Transition transition =
            successor->transition != nullptr ? successor->transition : EMPTY_TRANSITION;
        dbm::fed_t& federation = state->federation;
        if (federation.isEmpty()) return true;
        auto zone = federation.begin();
        const dbm::zone_t first = *zone;
        for (++zone; zone != federation.end(); ++zone) {
            base::Pooled<SymbolicState> copy(state->copyDiscrete());
            copy->federation.assign(*zone);
            appendNode(*frontier, *expanding, transition, std::move(copy));
        }
        federation.assign(first);
        appendNode(*frontier, *expanding, transition, std::move(state));
        return true;
    }
};

// Drops every node whose state another node's state includes; of two equal
// ones the earlier stays.
void prune(PathList& frontier)
{
    for (auto h = frontier.begin(); h != frontier.end();) {
        bool dropH = false;
        for (auto i = std::next(h); i != frontier.end();) {
            switch ((*h)->getState()->relation(*(*i)->getState())) {
            case dbm::SUPERSET:
            case dbm::EQUAL: i = frontier.erase(i); break;
            case dbm::SUBSET: dropH = true; break;
            default: ++i; break;
            }
            if (dropH) break;
        }
        h = dropH ? frontier.erase(h) : std::next(h);
    }
}

// The private pipeline of one replay, torn down on every exit.
class ReplayPipeline {
public:
    ReplayPipeline(const FilterConfiguration& configuration, System* system, PathList& frontier)
        : filtered(system->hasPriorities || usesBroadcastChannels()),
          // The copy filter gives every announced transition a state of its
          // own; without it the successor filter would consume one state
          // several times, so the filtered replay needs it.
          relation(configuration,
                   filtered ? SuccessorRelation::Use::REPLAY_FILTERED
                            : SuccessorRelation::Use::REPLAY,
                   members),
          adapter(pipeline::makeSinkAdapter<Successor>(Append{&frontier, &expanding}))
    {
        members.add(adapter);
        if (filtered) {
            keep(EMPTY_TRANSITION);
        } else {
            relation.link(SuccessorRelation::SUCCESSOR, adapter);
        }
        members.setProperty(pipeline::keys::SYSTEM(system));
        members.init();
        initialised = true;
    }
    ~ReplayPipeline()
    {
        if (!initialised) return;
        try {
            members.cleanup();
        } catch (...) {
            // Tearing down must not replace the exception that may be on its
            // way out.
        }
    }
    ReplayPipeline(const ReplayPipeline&) = delete;
    ReplayPipeline& operator=(const ReplayPipeline&) = delete;

    // The successors of the initial state: one node per zone of the delayed
    // state, without parent.
    void start(SymbolicState* initial)
    {
        expanding = nullptr;
        Successor element{base::pooled(initial->clone()), EMPTY_TRANSITION, {}};
        relation.at(SuccessorRelation::DELAY)->put(&element);
    }

    // The nodes the transition leads to from the state, with parent as
    // their parent.
    void step(Path* parent, base::Pooled<SymbolicState> state, Transition step)
    {
        expanding = parent;
        if (filtered) {
            if (!transitionEquals(kept, step)) keep(step);
            relation.transition()->put(state.release());
        } else {
            Successor element{std::move(state), step, {}};
            SuccessorRelation::ChainFilter* successor = relation.at(SuccessorRelation::SUCCESSOR);
            successor->put(&element);
            successor->put(nullptr);
        }
    }

private:
    // The filter that lets only one transition through is made for that
    // transition.
    void keep(Transition step)
    {
        byTransition = std::make_unique<FilterSuccessorByTransition>(step);
        relation.place(SuccessorRelation::CHOSEN, byTransition.get());
        relation.link(SuccessorRelation::TRANSITION, adapter);
        kept = step;
    }

    bool filtered;
    pipeline::ConnectableCollection members;
    SuccessorRelation relation;
    pipeline::Sink<Successor>* adapter;
    std::unique_ptr<FilterSuccessorByTransition> byTransition;
    Transition kept = nullptr;
    Path* expanding = nullptr;
    bool initialised = false;
};

} // namespace

void Path::regenerate(const FilterConfiguration& configuration, SymbolicState* initial,
                      Trace& trace, PathList& frontier, PathList* previous, PathList* relaxed)
{
    if (initial == nullptr) throw Bug("Trace regeneration without an initial state");
    if ((previous == nullptr) != (relaxed == nullptr))
        throw Bug("Trace regeneration needs both optional lists or neither");
    System* system = initial->getSystem();
    frontier.clear();
    ReplayPipeline replay(configuration, system, frontier);
    replay.start(initial);

    if (relaxed != nullptr) relaxed->clear();
    trace.rewind();
    bool isRelaxed = false;
    for (;;) {
        if (trace.atEnd()) {
            if (isRelaxed && !frontier.empty()) relaxed->splice(relaxed->begin(), frontier);
            return;
        }
        const Transition step = trace.current();
        const bool recordSources = !isRelaxed && previous != nullptr;
        if (recordSources) previous->clear();

        // New nodes land behind the separator (a null node) while the nodes
        // before it are expanded.
        frontier.push_back(PathRef());
        while (frontier.front()) {
            const PathRef node = frontier.front();
            replay.step(node.get(), base::pooled(node->getState()->clone()), step);
            if (recordSources) previous->push_back(node);
            frontier.pop_front();
        }
        frontier.pop_front();

        if (frontier.empty()) {
            if (previous == nullptr || isRelaxed) return;
            // One retry from the sources of the failing step with their
            // clock constraints dropped.
            for (const PathRef& node : *previous) {
                base::Pooled<SymbolicState> state(node->getState()->copyDiscrete());
                state->federation = dbm::fed_t(node->getState()->federation.getDimension());
                state->federation.setInit();
                replay.step(node.get(), std::move(state), step);
            }
            isRelaxed = true;
            if (frontier.empty()) return;
        }
        prune(frontier);
        trace.next();
    }
}

PathRef makePath(const FilterConfiguration& configuration, SymbolicState* initial, Trace& trace,
                 Expression* property, PathList* previous, PathList* relaxed,
                 const std::function<bool(const Path&)>& showsEnd)
{
    PathList frontier;
    Path::regenerate(configuration, initial, trace, frontier, previous, relaxed);
    PathRef first;
    for (const PathRef& node : frontier) {
        if (property != nullptr) {
            const base::Pooled<SymbolicState> candidate(node->getState()->clone());
            if (property->evaluate(candidate.get()) == 0) continue;
        }
        if (!showsEnd) return node;
        if (!first) first = node;
        if (showsEnd(*node)) return node;
    }
    // No candidate shows the end exactly (a loop the search closed only on
    // extrapolated zones): the first that satisfies the property.
    return first;
}
