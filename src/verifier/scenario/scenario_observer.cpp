// The observer automaton of a chart: one location per cut (the set of
// regions that have happened), edges that advance the cut by one region,
// loops that let foreign communications on chart channels pass, exits on
// failed cold conditions, prechart restarts, and the committed sink "Err"
// for violations of the main chart.
//
// Everything here runs while the observer template is the open template of
// the builder: locations and edges are declared through the builder's
// callbacks, the labels of the edge being built are set directly.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/exceptions.h"
#include "compiler/analyser.h"
#include "compiler/compiler.h"
#include "modellib/records.h"
#include "modellib/system.h"
#include "verifier/scenario/scenario_translator.h"

using VORN::expression_t;
using VORN::lscCut_t;
using VORN::lscMessage_t;
using VORN::lscRegion_t;
using VORN::nodekind_t;
using VORN::type_t;

namespace {

constexpr const char* ACTION = "SKIP";

bool hasRegion(const std::vector<lscRegion_t>& list, int32_t number)
{
    return std::any_of(list.begin(), list.end(),
                       [number](const lscRegion_t& r) { return r.number == number; });
}

bool isPresent(const lscMessage_t* message) { return message != nullptr && message->number != -1; }

// A guard that holds always: the label an edge starts with.
bool isConstantTrue(const expression_t& e)
{
    return e.empty() || (e.getKind() == nodekind_t::CONSTANT && e.getValue() == 1);
}

// The complementary comparison, or UNKNOWN for any other kind.
nodekind_t complement(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::LT: return nodekind_t::GE;
    case nodekind_t::LE: return nodekind_t::GT;
    case nodekind_t::EQ: return nodekind_t::NEQ;
    case nodekind_t::NEQ: return nodekind_t::EQ;
    case nodekind_t::GE: return nodekind_t::LT;
    case nodekind_t::GT: return nodekind_t::LE;
    default: return nodekind_t::UNKNOWN;
    }
}

// The values a channel index of a range type may take. Where the range
// analysis has no rule for the index expression, its type's range holds
// every value it takes, and a loop on a channel element that no edge uses
// never fires.
VORN::interval_t indexRange(ExpressionAnalyser& analyser, const expression_t& index)
{
    try {
        return analyser.getRange(index);
    } catch (const UndefinedRangeException&) {
        return analyser.getRange(index.getType());
    }
}

} // namespace

// ---- names ----------------------------------------------------------------------------------

std::string Translator::startLocationName() const
{
    return scenarioTemplate().hasPrechart ? "lpmin" : "lmin";
}

std::string Translator::locationName(int32_t index) const
{
    if (index == 0) return startLocationName();
    if (index == lminIndex) return "lmin";
    if (index == lmaxIndex) return "lmax";
    if (index == errIndex) return "Err";
    return "id" + std::to_string(index);
}

std::string Translator::nameNewCutLocation(bool prechartDone, bool complete)
{
    const auto index = static_cast<int32_t>(currentTemplate->locations.size());
    if (complete) {
        lmaxIndex = index;
        return "lmax";
    }
    if (prechartDone) {
        lminIndex = index;
        return "lmin";
    }
    return "id" + std::to_string(index);
}

// ---- cuts and chart edges -------------------------------------------------------------------

namespace {

// The most edges to "Err" an observer may get (cuts times chart messages):
// a chain of 256 messages, far more than a chart a person draws.
constexpr uint64_t maxObserverEdges = uint64_t(1) << 16;

// Cuts are sets: they are found by their sorted region numbers.
std::vector<int32_t> cutKey(const lscCut_t& c)
{
    std::vector<int32_t> numbers;
    numbers.reserve(c.regions.size());
    for (const lscRegion_t& r : c.regions) numbers.push_back(r.number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The chart's messages, at least one: the factor of the observer's edges
// to "Err" per cut.
uint64_t chartMessageCount(const std::vector<lscRegion_t>& regions)
{
    return static_cast<uint64_t>(
        std::max<size_t>(1, std::count_if(regions.begin(), regions.end(),
                                          [](const lscRegion_t& r) { return r.hasMessage(); })));
}

} // namespace

std::vector<lscRegion_t> Translator::enabledRegions(const lscCut_t& cut)
{
    // The cut's numbers are marked once: a chart of n regions has about n
    // cuts, and a test of each region against the cut's list made this
    // quadratic per cut.
    std::vector<bool> inCut;
    for (const lscRegion_t& r : cut.regions) {
        if (r.number < 0) continue;
        const auto n = static_cast<size_t>(r.number);
        if (n >= inCut.size()) inCut.resize(n + 1, false);
        inCut[n] = true;
    }
    std::vector<lscRegion_t> remaining;
    remaining.reserve(regions.size());
    for (const lscRegion_t& r : regions) {
        const bool taken = r.number >= 0 && static_cast<size_t>(r.number) < inCut.size() &&
                           inCut[static_cast<size_t>(r.number)];
        if (!taken) remaining.push_back(r);
    }

    VORN::TimedAutomataSystem& document = doc();
    std::vector<std::vector<lscRegion_t>> lines;
    std::vector<lscRegion_t> candidates;
    for (const VORN::lscInstanceLine_t& line : scenarioTemplate().instanceLines) {
        lines.push_back(document.getLscElements(line, remaining));
        const std::vector<lscRegion_t>& onLine = lines.back();
        if (!onLine.empty() && !hasRegion(candidates, onLine.front().number))
            candidates.push_back(onLine.front());
    }

    // A region is next only when it is first on every line it lies on.
    auto blocked = [&](const lscRegion_t& r) {
        for (const std::vector<lscRegion_t>& onLine : lines) {
            for (size_t i = 1; i < onLine.size(); ++i) {
                if (onLine[i].number == r.number) return true;
            }
        }
        return false;
    };
    std::erase_if(candidates, blocked);

    // The prechart happens before the main chart.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [](const lscRegion_t& r) { return r.isInPrechart(); })) {
        std::erase_if(candidates, [](const lscRegion_t& r) { return !r.isInPrechart(); });
    }
    // Conditions and updates on their own go before messages.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [](const lscRegion_t& r) { return !r.hasMessage(); })) {
        std::erase_if(candidates, [](const lscRegion_t& r) { return r.hasMessage(); });
    }
    return candidates;
}

void Translator::beginObserver()
{
    lminIndex = 0;
    lmaxIndex = 0;
    const std::string start = startLocationName();
    procState(start.c_str(), false, false);
    procStateInit(start.c_str());

    lscCut_t empty;
    empty.number = 0;
    cutLocations[empty] = 0;
    expandCut(empty);

    procEdgeBegin("lmax", start.c_str(), false, ACTION);
    procEdgeEnd(nullptr, nullptr);
    procStateCommit("lmax");
}

void Translator::expandCut(lscCut_t& cut)
{
    // Depth first like a recursion over the cuts, but on a stack of its own:
    // a chart can be as long as its model makes it, and every region is one
    // level deeper.
    struct Frame {
        lscCut_t cut;
        std::vector<lscRegion_t> next;
        std::string source;
        size_t i = 0;
        // The edge for next[i] waits until the cut it leads to is expanded.
        bool waiting = false;
        std::string target;
    };

    std::map<std::vector<int32_t>, int32_t> known;
    for (const auto& [c, index] : cutLocations) known.emplace(cutKey(c), index);
    auto find = [&](const lscCut_t& c) {
        const auto it = known.find(cutKey(c));
        return it == known.end() ? -1 : it->second;
    };
    const uint64_t messages = chartMessageCount(regions);

    std::vector<Frame> stack;
    auto enter = [&](const lscCut_t& c) {
        if (c.regions.size() == regions.size()) return;
        const int32_t index = find(c);
        if (index == -1) throw ModelFailure("Source not found");
        Frame frame;
        frame.cut = c;
        frame.next = enabledRegions(c);
        frame.source = locationName(index);
        stack.push_back(std::move(frame));
    };
    auto addEdge = [&](Frame& f) {
        const lscRegion_t& q = f.next[f.i];
        procEdgeBegin(f.source.c_str(), f.target.c_str(), false, ACTION);
        labelRegionEdge(q);
        procEdgeEnd(nullptr, nullptr);
        f.cut.erase(q.number);
        f.waiting = false;
        ++f.i;
    };

    enter(cut);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.waiting) {
            addEdge(f);
            continue;
        }
        if (f.i == f.next.size()) {
            stack.pop_back();
            continue;
        }
        const lscRegion_t q = f.next[f.i];
        f.cut.regions.push_back(q);
        const int32_t reached = find(f.cut);
        if (reached != -1) {
            f.target = locationName(reached);
            addEdge(f);
            continue;
        }
        // A cut whose next regions are conditions or updates is left
        // without delay.
        if (f.i == 0 && !q.hasMessage()) procStateCommit(f.source.c_str());
        lscCut_t entered = f.cut;
        const int32_t index = addCutLocation(entered, f.target);
        checkObserverSize(messages);
        known.emplace(cutKey(entered), index);
        f.waiting = true;
        // f is not used past this point: the stack may grow.
        enter(entered);
    }
}

int32_t Translator::addCutLocation(lscCut_t& cut, std::string& name)
{
    const bool complete = cut.regions.size() == regions.size();
    bool prechartDone = false;
    if (!complete) {
        const std::vector<lscRegion_t> after = enabledRegions(cut);
        prechartDone = !after.empty() && !after.front().isInPrechart() && cut.isInPrechart();
    }
    const auto index = static_cast<int32_t>(currentTemplate->locations.size());
    name = nameNewCutLocation(prechartDone, complete);
    procState(name.c_str(), false, false);
    cut.number = static_cast<int32_t>(cutLocations.size());
    cutLocations[cut] = index;
    return index;
}

void Translator::checkObserverSize(uint64_t messages) const
{
    // The observer gets an edge to "Err" for nearly every pair of cut and
    // chart message, and a chart on parallel lines has exponentially many
    // cuts: past the limit the chart is refused before it is built, so that
    // an overlong chart is answered in seconds instead of hours.
    if (static_cast<uint64_t>(cutLocations.size()) * messages > maxObserverEdges) {
        throw ModelFailure("$Size_limit_exceeded: %s", scenarioTemplate().symbol.getName().c_str());
    }
}

// ---- edge labels ----------------------------------------------------------------------------

expression_t Translator::messagePairTest(const lscMessage_t& message)
{
    const int32_t from = message.source ? processNumbers[message.source->symbol.getName()] : 0;
    const int32_t to =
        message.destination ? processNumbers[message.destination->symbol.getName()] : 0;
    return andIntEquals(andIntEquals(makeConstant(1), srcName, from), dstName, to);
}

void Translator::labelRegionEdge(const lscRegion_t& region)
{
    if (currentEdge == nullptr) return;
    expression_t guard;
    expression_t update;
    expression_t sync;
    if (region.hasCondition()) guard = region.condition->label;
    if (region.hasUpdate()) update = region.update->label;
    if (region.hasMessage()) {
        guard = makeAnd(guard, messagePairTest(*region.message));
        sync = region.message->label;
        update = appendAssign(update, makeSrcDstReset());
    }
    // The chart's labels name its own symbols; the observer has its own
    // copies of the chart's parameters and functions.
    const VORN::scope_t target = currentTemplate->declarationScope;
    const VORN::scope_t fallback = scenarioTemplate().declarationScope;
    if (!guard.empty()) currentEdge->guard = guard.cloneRenamed(target, fallback);
    if (!update.empty()) currentEdge->assignment = update.cloneRenamed(target, fallback);
    if (!sync.empty()) currentEdge->synchronisation = sync.cloneRenamed(target, fallback);
}

void Translator::labelMessageEdge(const lscMessage_t* message, bool withTest, bool withReset)
{
    if (currentEdge == nullptr || !isPresent(message)) return;
    if (withTest) {
        currentEdge->guard = messagePairTest(*message);
        if (withReset) currentEdge->assignment = makeSrcDstReset();
    }
    currentEdge->synchronisation = message->label.cloneRenamed(currentTemplate->declarationScope,
                                                               scenarioTemplate().declarationScope);
}

// ---- loops for foreign communications -------------------------------------------------------

void Translator::addIgnoreLoops()
{
    VORN::TimedAutomataSystem& document = doc();

    // Every synchronisation of the processes, with their arguments in place
    // and channel-array elements spelt out over the index's value range. A
    // loop depends on the channel only, so a channel is taken once however
    // many edges send or receive on it.
    std::vector<expression_t> syncs;
    std::vector<std::string> printed;
    std::unordered_set<std::string> seen;
    auto collect = [&](const expression_t& s) {
        std::string text = s[0].toString();
        if (!seen.insert(text).second) return;
        printed.push_back(std::move(text));
        syncs.push_back(s);
    };
    for (VORN::procdecl_t& process : document.getProcesses()) {
        if (process.templateRecord == nullptr) continue;
        for (const VORN::edgedecl_t& edge : process.templateRecord->edges) {
            if (edge.synchronisation.empty()) continue;
            const expression_t s = instantiate(edge.synchronisation, process);
            const expression_t& channel = s[0];
            if (channel.getKind() == nodekind_t::ARRAY &&
                channel[1].getType().is(nodekind_t::RANGE)) {
                const VORN::interval_t range = indexRange(*compiler->analyser, channel[1]);
                for (int64_t v = range.lower; v <= range.upper; ++v) {
                    expression_t element = s.deepClone();
                    element[0][1] = makeConstant(static_cast<int32_t>(v));
                    collect(element);
                }
            } else {
                collect(s);
            }
        }
    }

    // The channel of every chart message with the chart's arguments in
    // place, and its sender and receiver, worked out once.
    struct ChartMessage {
        std::string channel;
        std::pair<int32_t, int32_t> pair;
        const lscMessage_t* message;
    };
    std::vector<ChartMessage> chartMessages;
    for (const lscMessage_t& m : scenarioTemplate().messages) {
        if (!isPresent(&m) || m.label.empty()) continue;
        chartMessages.push_back(
            {instantiate(m.label[0], *scenario).toString(),
             {m.source ? processNumbers[m.source->symbol.getName()] : 0,
              m.destination ? processNumbers[m.destination->symbol.getName()] : 0},
             &m});
    }

    // The loops go on the cut locations declared so far, which are all the
    // locations there are until the error location comes.
    std::vector<std::string> names;
    for (const VORN::locdecl_t& location : currentTemplate->locations) {
        if (!location.symbol.getType().is(nodekind_t::COMMITTED))
            names.push_back(location.symbol.getName());
    }

    for (size_t i = 0; i < syncs.size(); ++i) {
        const expression_t& s = syncs[i];
        if (!isChartChannel(s[0])) continue;

        // The chart messages on this very channel, one per sender and
        // receiver pair.
        std::vector<const lscMessage_t*> onChannel;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const ChartMessage& m : chartMessages) {
            if (m.channel != printed[i]) continue;
            if (std::find(pairs.begin(), pairs.end(), m.pair) != pairs.end()) continue;
            pairs.push_back(m.pair);
            onChannel.push_back(m.message);
        }

        // One label set for all of this channel's loops: the edges share
        // the nodes, which nothing changes in place.
        const expression_t sync = expression_t::createSync(s[0], VORN::SYNC_RECEIVE, position());
        expression_t guard;
        for (const lscMessage_t* m : onChannel) {
            guard = makeAnd(guard, expression_t::createUnary(nodekind_t::NOT, messagePairTest(*m),
                                                             position(),
                                                             type_t::createLeaf(nodekind_t::BOOL)));
        }
        const expression_t reset = guard.empty() ? expression_t() : makeSrcDstReset();
        for (const std::string& name : names) {
            procEdgeBegin(name.c_str(), name.c_str(), false, ACTION);
            if (currentEdge != nullptr) {
                currentEdge->synchronisation = sync;
                if (!guard.empty()) {
                    currentEdge->guard = guard;
                    currentEdge->assignment = reset;
                }
            }
            procEdgeEnd(nullptr, nullptr);
        }
    }
}

// ---- leaving the chart ----------------------------------------------------------------------

void Translator::addColdConditionExits()
{
    const std::string start = startLocationName();
    // Copies: the walk adds no cuts, but the entries must not move under it.
    const auto cuts = cutLocations;
    for (const auto& [cut, index] : cuts) {
        const std::string source = locationName(index);
        for (const lscRegion_t& q : enabledRegions(cut)) {
            if (!q.hasCondition() || q.condition->isHot) continue;
            addConditionViolationEdges(q, source, start.c_str(), true);
        }
    }
}

void Translator::addConditionViolationEdges(const lscRegion_t& region, const std::string& source,
                                            const char* target, bool withReset)
{
    violationGuards.clear();
    negateCondition(region.condition->label, true);
    const std::vector<expression_t> guards = violationGuards;
    for (const expression_t& d : guards) {
        procEdgeBegin(source.c_str(), target, false, ACTION);
        if (currentEdge != nullptr) {
            const expression_t guard =
                region.hasMessage() ? makeAnd(d, messagePairTest(*region.message)) : d;
            currentEdge->guard = guard.cloneRenamed(currentTemplate->declarationScope,
                                                    scenarioTemplate().declarationScope);
            if (region.hasMessage()) {
                if (withReset) currentEdge->assignment = makeSrcDstReset();
                currentEdge->synchronisation = region.message->label.cloneRenamed(
                    currentTemplate->declarationScope, scenarioTemplate().declarationScope);
            }
        }
        procEdgeEnd(nullptr, nullptr);
    }
}

void Translator::addPrechartResets()
{
    if (!scenarioTemplate().hasPrechart) return;
    const auto cuts = cutLocations;
    for (const auto& [cut, index] : cuts) {
        if (cut.regions.empty()) continue;
        const std::vector<lscRegion_t> enabled = enabledRegions(cut);
        if (enabled.empty() || !cut.isInPrechart(enabled.front())) continue;
        auto isEnabledMessage = [&](const lscMessage_t& m) {
            return std::any_of(enabled.begin(), enabled.end(), [&](const lscRegion_t& r) {
                return r.hasMessage() && r.message->number == m.number;
            });
        };
        const std::string source = locationName(index);
        for (const lscMessage_t& m : scenarioTemplate().messages) {
            if (!isPresent(&m) || isEnabledMessage(m)) continue;
            procEdgeBegin(source.c_str(), "lpmin", false, ACTION);
            labelMessageEdge(&m, true, true);
            procEdgeEnd(nullptr, nullptr);
        }
    }
}

void Translator::addInvariantLoops()
{
    VORN::tmpldecl_t& chart = scenarioTemplate();
    if (!chart.hasPrechart || !chart.isInvariant()) return;
    const VORN::symref_t start = resolveOrFail("lpmin");
    auto isStartLoop = [&](const VORN::edgedecl_t& e) {
        return e.sourceLocation != nullptr && e.targetLocation != nullptr &&
               e.sourceLocation->symbol == start && e.targetLocation->symbol == start;
    };

    for (const lscRegion_t& region : regions) {
        if (!region.hasMessage()) continue;
        const lscMessage_t& message = *region.message;
        const std::string label = message.label.toString();
        const bool plainLoop =
            std::any_of(currentTemplate->edges.begin(), currentTemplate->edges.end(),
                        [&](const VORN::edgedecl_t& e) {
                            return isStartLoop(e) && e.synchronisation.toString() == label &&
                                   isConstantTrue(e.guard);
                        });
        if (!plainLoop) {
            procEdgeBegin("lpmin", "lpmin", false, ACTION);
            labelMessageEdge(&message, false, false);
            procEdgeEnd(nullptr, nullptr);
        }
        // The chart may start at any time: no guarded loop may hold back a
        // chart message at the start.
        const std::string instantiated = instantiate(message.label, *scenario).toString();
        std::erase_if(currentTemplate->edges, [&](const VORN::edgedecl_t& e) {
            return isStartLoop(e) && e.synchronisation.toString() == instantiated &&
                   !isConstantTrue(e.guard);
        });
    }
}

void Translator::addErrorLocation()
{
    errIndex = static_cast<int32_t>(currentTemplate->locations.size());
    procState("Err", false, false);
    procStateCommit("Err");

    // Every cut has edges for most chart messages: their labels are made
    // once and shared, since nothing changes them in place.
    struct MessageLabels {
        expression_t test;
        expression_t sync;
    };
    std::map<int32_t, MessageLabels> made;
    auto messageLabels = [&](const lscMessage_t& m) -> const MessageLabels& {
        auto it = made.find(m.number);
        if (it == made.end()) {
            MessageLabels labels{messagePairTest(m),
                                 m.label.cloneRenamed(currentTemplate->declarationScope,
                                                      scenarioTemplate().declarationScope)};
            it = made.emplace(m.number, std::move(labels)).first;
        }
        return it->second;
    };

    const auto cuts = cutLocations;
    for (const auto& [cut, index] : cuts) {
        if (index == lmaxIndex) continue;
        const std::vector<lscRegion_t> enabled = enabledRegions(cut);
        const bool inPrechart =
            enabled.empty() ? cut.isInPrechart() : cut.isInPrechart(enabled.front());
        if (inPrechart) continue;
        const std::string source = locationName(index);

        // Any chart message out of order violates the main chart.
        for (const lscRegion_t& r : regions) {
            if (!r.hasMessage() || hasRegion(enabled, r.number)) continue;
            procEdgeBegin(source.c_str(), "Err", false, ACTION);
            if (currentEdge != nullptr) {
                const MessageLabels& labels = messageLabels(*r.message);
                currentEdge->guard = labels.test;
                currentEdge->synchronisation = labels.sync;
            }
            procEdgeEnd(nullptr, nullptr);
        }
        // So does a hot condition that fails when its region is due.
        for (const lscRegion_t& q : enabled) {
            if (!q.hasCondition() || !q.condition->isHot) continue;
            addConditionViolationEdges(q, source, "Err", false);
        }
    }
}

// ---- negated conditions ---------------------------------------------------------------------

expression_t Translator::negateCondition(const expression_t& e, bool add)
{
    if (e.empty()) return expression_t();
    expression_t result;
    const nodekind_t kind = e.getKind();
    if (kind == nodekind_t::AND && add) {
        // Not (a and b) is violated by either part failing: one guard each.
        negateCondition(e[0], true);
        negateCondition(e[1], true);
        return expression_t();
    }
    if (kind == nodekind_t::OR && e[0].getKind() != nodekind_t::AND &&
        e[1].getKind() != nodekind_t::AND) {
        const expression_t right = negateCondition(e[1], false);
        const expression_t left = negateCondition(e[0], false);
        result = expression_t::createBinary(nodekind_t::AND, left, right, position(), e.getType());
    } else if (complement(kind) != nodekind_t::UNKNOWN) {
        result = expression_t::createBinary(complement(kind), e[0], e[1], VORN::srcspan_t(),
                                            e.getType());
    } else {
        // No structural negation (a boolean, a call, a disjunction over a
        // conjunction): the negation of the whole.
        result = expression_t::createUnary(nodekind_t::NOT, e, position(),
                                           type_t::createLeaf(nodekind_t::BOOL));
    }
    if (add) violationGuards.push_back(result);
    return result;
}
