#include "verifier/simulator/symbolic_listing.h"

#include <algorithm>
#include <utility>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "model/expression.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"

namespace simulator {

namespace {

// Splits each announced successor into one per zone of its source, so that
// the successor filter records the part of each zone where the guards hold;
// a zone whose guards hold but that yields no successor is a NO_SUCCESSOR
// step.
class ZoneSplitter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    ZoneSplitter(System& system, std::vector<SymbolicStep>& steps)
        : recorded(system.newSymbolicState()), steps(steps)
    {}

    bool put(Successor* successor) override;
    SymbolicState* recordedSource() const noexcept { return recorded.get(); }

private:
    // The successor filter copies each source zone into it, narrowed to
    // where the guards hold.
    base::Pooled<SymbolicState> recorded;
    std::vector<SymbolicStep>& steps;
};

bool ZoneSplitter::put(Successor* successor)
{
    if (successor == nullptr) return sink->put(nullptr);
    // The end of the source's transitions: nothing to split.
    if (isEmptyTransition(successor->transition)) return true;
    const base::Pooled<SymbolicState> whole = std::move(successor->state);
    const base::Pooled<SymbolicState> part(whole->copyDiscrete());
    const dbm::fed_t federation = whole->federation;
    bool result = false;
    for (const dbm::zone_t& zone : federation) {
        part->federation = dbm::fed_t(zone);
        successor->state.reset(part->clone());
        recorded->federation.setEmptyDim(federation.getDimension());
        if (sink->put(successor)) {
            result = true;
        } else if (!recorded->federation.isEmpty()) {
            steps.push_back({SymbolicStep::NO_SUCCESSOR, base::pooled(recorded->clone()),
                             TransitionTable::intern(successor->transition), nullptr});
        }
    }
    return result;
}

// A SUCCESSOR step for each zone of each successor, from the source zone the
// splitter recorded.
class StepSink : public pipeline::Sink<Successor> {
public:
    StepSink(const ZoneSplitter& splitter, std::vector<SymbolicStep>& steps)
        : splitter(splitter), steps(steps)
    {}

    bool put(Successor* successor) override
    {
        if (successor == nullptr) return true;
        const SymbolicState& target = *successor->state;
        const Transition transition = TransitionTable::intern(successor->transition);
        for (const dbm::zone_t& zone : target.federation) {
            base::Pooled<SymbolicState> part(target.clone());
            part->federation = dbm::fed_t(zone);
            steps.push_back({SymbolicStep::SUCCESSOR,
                             base::pooled(splitter.recordedSource()->clone()), transition,
                             std::move(part)});
        }
        // Listed, not taken: the next step is tried from the same values.
        target.getSystem()->takeBackStep();
        return true;
    }

private:
    const ZoneSplitter& splitter;
    std::vector<SymbolicStep>& steps;
};

// A NO_SUCCESSOR step for each part of a broadcast that the successor
// filter split by its receivers' guards and whose target the invariants
// leave empty: the splitter cannot tell, since the filter holds the
// broadcast until the end of the batch.
class NoSuccessorSink : public pipeline::Sink<Successor> {
public:
    NoSuccessorSink(const ZoneSplitter& splitter, std::vector<SymbolicStep>& steps)
        : splitter(splitter), steps(steps)
    {}

    bool put(Successor* successor) override
    {
        const SymbolicState* source = splitter.recordedSource();
        if (successor == nullptr || source->federation.isEmpty()) return false;
        steps.push_back({SymbolicStep::NO_SUCCESSOR, base::pooled(source->clone()),
                         TransitionTable::intern(successor->transition), nullptr});
        return true;
    }

private:
    const ZoneSplitter& splitter;
    std::vector<SymbolicStep>& steps;
};

// Throws the model's error for a clock that the locations of the state give
// two rates, where time may pass in the state. A rate the symbolic
// simulator cannot follow is left to the steps that meet it.
void requireAgreeingRates(System& system, SymbolicState& state)
{
    if (!system.usesStopwatches || state.hasUrgentOrCommitted(-1) ||
        state.hasEnabledUrgentSync(-1, nullptr))
        return;
    try {
        evaluateClockRates(system, state);
    } catch (const CannotEvaluateExpression&) {
        return;
    }
}

} // namespace

void listSuccessorSteps(const FilterConfiguration& registry, System& system,
                        const SymbolicState& state, std::vector<SymbolicStep>& steps)
{
    pipeline::ConnectableCollection members;
    SuccessorRelation relation(registry, SuccessorRelation::Use::LISTING, members);
    auto* splitter = new ZoneSplitter(system, steps);
    members.add(splitter);
    auto* sink = new StepSink(*splitter, steps);
    members.add(sink);
    relation.place(SuccessorRelation::ANNOUNCED, splitter);
    relation.link(SuccessorRelation::TRANSITION, sink);
    auto* unfollowed = new NoSuccessorSink(*splitter, steps);
    members.add(unfollowed);

    members.setProperty(pipeline::keys::RECORD_SOURCE(splitter->recordedSource()));
    members.setProperty(
        pipeline::keys::NO_SUCCESSOR(static_cast<pipeline::Sink<Successor>*>(unfollowed)));
    members.setProperty(pipeline::keys::SYSTEM(&system));
    SuccessorRelation::feed(members, relation.transition(), base::pooled(state.clone()));
}

void listDeadlockedSteps(System& system, SymbolicState& state, Expression& deadlock,
                         std::vector<SymbolicStep>& steps)
{
    // Time passes in the source state for its deadlocked part: the rates of
    // its locations must agree also where no transition met them.
    requireAgreeingRates(system, state);
    const dbm::fed_t given = state.federation;
    struct Restore {
        SymbolicState& state;
        const dbm::fed_t& given;
        ~Restore() { state.federation = given; }
    } restore{state, given};
    if (deadlock.evaluate(&state) == 0 || state.federation.isEmpty()) return;
    for (const dbm::zone_t& zone : state.federation) {
        base::Pooled<SymbolicState> part(state.clone());
        part->federation = dbm::fed_t(zone);
        steps.push_back({SymbolicStep::DEADLOCKED, nullptr, nullptr, std::move(part)});
    }
}

void evaluateClockRates(System& system, SymbolicState& state)
{
    const size_t clocks =
        std::max<size_t>({1, system.clocks.size(), state.federation.getDimension()});
    std::vector<uint32_t> bits(2 * ((clocks + 31) / 32), 0);
    system.computeStoppedClocks(&state, bits.data());
}

} // namespace simulator
