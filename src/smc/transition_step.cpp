#include "smc/transition_step.h"

#include <algorithm>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/committed.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "smc/concrete_decorators.h"
#include "smc/run_recording.h"

ConcreteTrans::ConcreteTrans() { transition.push_back(nullptr); }

ConcreteTrans::~ConcreteTrans() = default;

void ConcreteTrans::init()
{
    if (!system) throw Bug("ConcreteTrans: no system");
    processCount = static_cast<int32_t>(system->processes.size() + system->dynamicProcesses.size());
    channelCount = static_cast<int32_t>(ChannelTable::size());
    receivers.resize(static_cast<size_t>(channelCount));
    transition.clear();
    transition.reserve(static_cast<size_t>(processCount) + 1);
    transition.push_back(nullptr);
    marks.reserve(static_cast<size_t>(processCount));
}

void ConcreteTrans::setProperty(const pipeline::Property& property)
{
    namespace keys = pipeline::keys;
    property.take(keys::SYSTEM, system) || property.take(keys::SMCSTRATEGY, strategy) ||
        property.take(keys::FEEDBACK, feedback) || property.take(keys::SMCCOVER, cover);
}

void ConcreteTrans::clearCacheBit(int64_t process)
{
    if (delayCache != nullptr && process >= 0 && static_cast<size_t>(process) < delayCache->size())
        (*delayCache)[static_cast<size_t>(process)] = false;
}

// The winner of the race moves along one of its enabled edges, chosen
// uniformly (a branch point by its weights), with the receivers of a
// broadcast it sends.
bool ConcreteTrans::put(ConcreteSuccessor* successor)
{
    candidates.clear();
    candidateSyncs.clear();
    for (std::vector<const Edge*>& list : receivers) list.clear();
    branches.clear();

    const int64_t mover = successor->process;
    if (mover == -1) return true;
    ConcreteState& s = *successor->state;
    collectEdges(s, successor->rates, mover);
    if (successor->immediate && s.hasCommittedLocation()) keepLeavingCommitted(s, mover);
    const Edge* chosen = nullptr;
    int32_t sync = 0;
    if (!chooseEdge(s, chosen, sync)) return noMove(*successor);
    return fireWithReceivers(s, chosen, sync);
}

void ConcreteTrans::collectEdges(ConcreteState& s, const double* rates, int64_t mover)
{
    if (rates == nullptr) {
        unitRates.assign(s.getClockValues().values.size(), 1.0);
        rates = unitRates.data();
    }
    // Clock guards are judged at the current clock values; the decorator
    // answers them without moving a clock onto its bound.
    CSDecorator decorator(&s, rates);
    const System* sys = system.get();
    const size_t n = s.getLocationCount();
    for (size_t p = 0; p < n; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const Process* owner = sys->getProcess(static_cast<int64_t>(p));
        for (const EdgeRef& edge : owner->outgoing[static_cast<size_t>(location->index)]) {
            const Edge* e = edge.get();
            if (!e->evaluateDiscreteGuard(&s)) continue;
            const int32_t c = e->sync()->evaluate(&s);
            if (static_cast<int64_t>(p) == mover) {
                if (c < 0) continue;
                if (!enabledNow(decorator, *e)) continue;
                if (e->branchGroup > 0) {
                    // A branch point is one candidate; its alternatives
                    // are listed for the weighted choice.
                    const int32_t b = e->branchGroup;
                    const bool first =
                        std::none_of(branches.begin(), branches.end(),
                                     [b](const auto& entry) { return entry.first == b; });
                    branches.emplace_back(b, e);
                    if (!first) continue;
                }
                candidates.push_back(e);
                candidateSyncs.push_back(c);
            } else if (c < 0) {
                if (!enabledNow(decorator, *e)) continue;
                const size_t channel = static_cast<size_t>(-static_cast<int64_t>(c));
                if (channel > receivers.size()) receivers.resize(channel);
                receivers[channel - 1].push_back(e);
            }
        }
    }
}

// Out of a committed state only a step that leaves a committed location
// may be taken (model/committed.h): a mover outside the committed locations
// may only send a broadcast that some process in a committed location
// receives.
void ConcreteTrans::keepLeavingCommitted(ConcreteState& s, int64_t mover)
{
    const Location* location = s.getLocation(static_cast<uint32_t>(mover));
    if (location == nullptr || location->committed) return;
    const auto committedReceiver = [this](int32_t sync) {
        if (sync <= 0 || static_cast<size_t>(sync) > receivers.size()) return false;
        const std::vector<const Edge*>& heard = receivers[static_cast<size_t>(sync) - 1];
        return std::any_of(heard.begin(), heard.end(),
                           [](const Edge* r) { return leavesCommittedLocation(*r); });
    };
    size_t kept = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (!committedReceiver(candidateSyncs[k])) continue;
        candidates[kept] = candidates[k];
        candidateSyncs[kept] = candidateSyncs[k];
        ++kept;
    }
    candidates.resize(kept);
    candidateSyncs.resize(kept);
}

// A branch point whose weights are all 0 cannot be taken: it leaves the
// candidates and another is drawn.
bool ConcreteTrans::chooseEdge(ConcreteState& s, const Edge*& chosen, int32_t& sync)
{
    for (;;) {
        if (candidates.empty()) return false;
        const uint32_t k = random.uniformInt(static_cast<uint32_t>(candidates.size() - 1));
        chosen = candidates[k];
        sync = candidateSyncs[k];
        const int32_t b = chosen->branchGroup;
        if (b <= 0 || chooseBranch(s, b, chosen)) return true;
        candidates[k] = candidates.back();
        candidates.pop_back();
        candidateSyncs[k] = candidateSyncs.back();
        candidateSyncs.pop_back();
    }
}

bool ConcreteTrans::chooseBranch(ConcreteState& s, int32_t b, const Edge*& chosen)
{
    // Weights of the branch point's alternatives; a negative weight counts
    // as 0.
    int64_t total = 0;
    weights.clear();
    for (const auto& [group, alternative] : branches) {
        if (group != b) continue;
        const int64_t w = std::max<int32_t>(0, alternative->probability()->evaluate(&s));
        weights.push_back(w);
        total += w;
    }
    if (total == 0) return false;
    if (total > int64_t(UINT32_MAX))
        throw ModelFailure("Branch weights add up to more than %u", UINT32_MAX);
    const int64_t r = int64_t(random.uniformInt(static_cast<uint32_t>(total - 1))) + 1;
    int64_t sum = 0;
    size_t index = 0;
    for (const auto& [group, alternative] : branches) {
        if (group != b) continue;
        sum += weights[index++];
        if (r <= sum) {
            chosen = alternative;
            break;
        }
    }
    return true;
}

// A broadcast takes every enabled receiver of the other processes; two
// receivers in one process make the model input-nondeterministic.
bool ConcreteTrans::fireWithReceivers(ConcreteState& s, const Edge* chosen, int32_t sync)
{
    transition.clear();
    transition.push_back(chosen);
    if (sync > 0) {
        marks.assign(std::max(s.getLocationCount(), static_cast<size_t>(processCount)), 0);
        const int32_t sender = chosen->process()->id;
        marks[static_cast<size_t>(sender)] = 1;
        if (static_cast<size_t>(sync) <= receivers.size()) {
            for (const Edge* r : receivers[static_cast<size_t>(sync) - 1]) {
                const int32_t receiver = r->process()->id;
                if (marks[static_cast<size_t>(receiver)] == 0) {
                    marks[static_cast<size_t>(receiver)] = 1;
                    transition.push_back(r);
                } else if (receiver != sender) {
                    transition.push_back(nullptr);
                    reportInputDeterminism(s, receiver);
                    return false;
                }
            }
        }
    }
    transition.push_back(nullptr);
    return fire(s, transition.data());
}

bool ConcreteTrans::enabledNow(CSDecorator& decorator, const Edge& edge)
{
    decorator.resetBounds();
    if (edge.evaluateClockGuard(&decorator) == 0) return false;
    // A guard that only becomes true after a delay is not enabled yet; the
    // tolerance matches that of being at a bound.
    return decorator.lower <= CSDecorator::EPS;
}

bool ConcreteTrans::noMove(ConcreteSuccessor& successor)
{
    // The winner draws anew at its next step, whatever kind of process it is.
    clearCacheBit(successor.process);
    if (successor.immediate) {
        reportTimeLock(*successor.state, -1);
        return false;
    }
    return checkInvariantsAndForward(*successor.state);
}

bool ConcreteTrans::fire(ConcreteState& s, const Edge* const* edges)
{
    for (const Edge* const* e = edges; *e != nullptr; ++e) {
        const int32_t process = (*e)->process()->id;
        clearCacheBit(process);
        s.setLocation(static_cast<uint32_t>(process), (*e)->target());
    }
    system->executeUpdates(&s, edges);
    recordTransition(runLog, edges, s, randomDraws);
    if (cover) {
        for (const Edge* const* e = edges; *e != nullptr; ++e) {
            // The counters are statistics of the model, not of its structure.
            ++system->edgeVisits[*e];
            ++(*e)->target()->entered;
        }
    }
    if (stepCount != nullptr) ++*stepCount;
    return checkInvariantsAndForward(s);
}

bool ConcreteTrans::checkInvariantsAndForward(ConcreteState& s)
{
    const size_t n = s.getLocationCount();
    for (size_t p = 0; p < n; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr || !location->invariant) continue;
        if (location->invariant->evaluate(&s) == 0) {
            reportSanity(s, transition.data(), static_cast<int64_t>(p));
            return false;
        }
    }
    return sink != nullptr ? sink->put(&s) : true;
}
