#include "server/concrete_commands.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "model/variable.h"
#include "modellib/system.h"
#include "pipeline/keys.h"
#include "server/diagnostics.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/symbolic_commands.h"
#include "verifier/filter_configuration.h"

namespace server {

namespace {

const char* const inconsistentState = "$State_inconsistent_with_current_system";

bool isHidden(const Variable& variable)
{
    const std::string name = variable.getName();
    return !name.empty() && name[0] == '#';
}

// Clock number of "#tau", -1 when the system has none.
int64_t tauClock(const System& system)
{
    for (size_t k = system.clocks.size(); k-- > 0;) {
        const Variable* v = system.getVariable(system.clocks[k]);
        if (v != nullptr && v->getName() == "#tau") return static_cast<int64_t>(k);
    }
    return -1;
}

// Visible meta variables: those whose names do not begin with "#".
size_t visibleMetaCount(const System& system)
{
    size_t n = 0;
    for (uint64_t id : system.metaVariables) {
        const Variable* v = system.getVariable(id);
        if (v != nullptr && !isHidden(*v)) ++n;
    }
    return n;
}

System& currentSystem()
{
    base::ref<System> system = currentModelChecker->getSystem();
    if (!system) throw ProtocolError("No system received");
    return *system;
}

// Returns a pool state (or a concrete-clock symbolic state, which deletes
// itself) when it goes out of scope.
struct ReleaseGuard {
    SymbolicState* state;
    explicit ReleaseGuard(SymbolicState* state) : state(state) {}
    ~ReleaseGuard()
    {
        if (state != nullptr) state->release();
    }
    ReleaseGuard(const ReleaseGuard&) = delete;
    ReleaseGuard& operator=(const ReleaseGuard&) = delete;
};

// ---- Reading the client's message ----------------------------------------

// The whole message of concreteGetSuccessor: everything up to the next "."
// directly followed by a newline, carriage returns dropped. Read before
// anything is checked, so that an error never leaves lines of the message
// to be taken for commands.
std::string readMessage()
{
    std::streambuf& in = *protocolInput().rdbuf();
    constexpr int endOfFile = std::char_traits<char>::eof();
    std::string text;
    bool afterDot = false;
    for (;;) {
        const int c = in.sbumpc();
        if (c == '\r') continue;
        if (c == endOfFile) throw ProtocolError("Protocol violation when receiving state");
        if (afterDot && c == '\n') {
            text.pop_back();
            return text;
        }
        afterDot = c == '.';
        text.push_back(static_cast<char>(c));
    }
}

class Tokens {
public:
    explicit Tokens(std::string_view text) : text(text) {}

    std::string_view next()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (start == pos) throw ProtocolError("Protocol violation when receiving state");
        return text.substr(start, pos - start);
    }

    // A whole integer token in [low, high].
    int64_t integer(int64_t low, int64_t high)
    {
        const std::string token(next());
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(token.c_str(), &end, 10);
        if (end == token.c_str() || *end != '\0' || errno == ERANGE || value < low || value > high)
            throw ProtocolError("Bad integer value");
        return value;
    }

    // A whole finite number token.
    double number()
    {
        const std::string token(next());
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0' || !std::isfinite(value))
            throw ProtocolError("Bad integer value");
        return value;
    }

private:
    std::string_view text;
    size_t pos = 0;
};

// A number truncated toward zero into an int; one outside the int range is
// no value of the system.
int32_t truncatedInt(double value)
{
    const double t = std::trunc(value);
    if (t < -2147483648.0 || t > 2147483647.0) throw ProtocolError("%s", inconsistentState);
    return static_cast<int32_t>(t);
}

struct Binding {
    uint32_t edgeNumber;
    std::vector<int32_t> values;
};

// The edge's select records are the group's bindings, order not counting.
bool sameBindings(const Edge& edge, const std::vector<Binding>& group)
{
    size_t count = 0;
    for (auto it = edge.selects.begin(); it != edge.selects.end(); ++it) ++count;
    if (count != group.size()) return false;
    std::vector<bool> used(group.size(), false);
    for (const SelectRecord& record : edge.selects) {
        bool found = false;
        for (size_t g = 0; g < group.size() && !found; ++g) {
            if (used[g] || group[g].edgeNumber != record.edgeNumber ||
                group[g].values != record.values)
                continue;
            used[g] = true;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

// ---- Writing ---------------------------------------------------------------

void writeFixed(std::ostream& out, double value)
{
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    out << buffer;
}

void writeEmptyWindow()
{
    writeDelayBound(1, 0);
    writeDelayBound(0, -1);
}

VORN::diagnostic_t located(int32_t start, int32_t end, std::string message, std::string context)
{
    if (currentDocument)
        return makeDiagnostic(*currentDocument, start, end, std::move(message), std::move(context));
    VORN::diagnostic_t record;
    record.span = VORN::srcspan_t(start, end);
    record.message = std::move(message);
    record.context = std::move(context);
    return record;
}

// The nested error of a step: "error", the block and the closing dot.
void writeNestedError(const VORN::diagnostic_t& record)
{
    std::ostream& out = protocolOutput();
    out << "error\n";
    writeErrorBlock(record);
    out << "\n.\n";
    out.flush();
}

struct GanttInterval {
    int32_t chart;
    int32_t value;
    double earliest;
    bool earliestStrict;
    double latest;
    bool latestStrict;
};

void writeGanttSection(System& system, ConcreteState& s)
{
    std::vector<GanttInterval> intervals;
    ReleaseGuard t(system.newSymbolicState());
    s.assignDiscreteTo(*t.state);
    const size_t words = (system.clocks.size() + 31) / 32;
    std::vector<uint32_t> bits(2 * words + 1, 0);
    const bool anyStopped = system.computeStoppedClocks(&s, bits.data());
    const uint32_t* stopped = anyStopped ? bits.data() : nullptr;
    const bool mayDelay = s.mayDelay(nullptr);
    const std::vector<double>& point = s.getClockValues().values;

    for (const GanttChart& chart : system.ganttCharts) {
        for (const auto& [condition, value] : chart.entries) {
            if (!mayDelay) {
                if (condition->evaluate(&s) != 0)
                    intervals.push_back({chart.number, value->evaluate(&s), 0, false, 0, false});
                continue;
            }
            ReleaseGuard clone(t.state->clone());
            if (condition->evaluate(clone.state) == 0) continue;
            const dbm::fed_t federation = clone.state->federation;
            const uint32_t dim = federation.getDimension();
            if (point.size() < dim) continue;
            for (const dbm::zone_t& zone : federation) {
                double minDelay, minExact, maxDelay, maxExact;
                bool minStrict = false, maxStrict = false;
                if (!zone.getMinDelay(point.data(), dim, &minDelay, &minExact, &minStrict, stopped))
                    continue;
                if (!zone.getMaxDelay(point.data(), dim, &maxDelay, &maxExact, &maxStrict, stopped))
                    continue;
                intervals.push_back({chart.number, value->evaluate(clone.state), minExact,
                                     minStrict, maxExact, maxStrict});
            }
        }
    }
    std::ostream& out = protocolOutput();
    out << intervals.size() << ' ';
    for (const GanttInterval& i : intervals) {
        out << i.chart << ' ' << i.value << ' ';
        writeDelayBound(i.earliestStrict ? 1 : 0, i.earliest);
        writeDelayBound(i.latestStrict ? 1 : 0, i.latest);
    }
    out << "\n.\n";
    out.flush();
}

// The transitions enabled from the state, as concrete transition records.
void writeTransitionRecords(System& system, ConcreteState& s)
{
    const FilterConfiguration& registry = currentModelChecker->getFilterConfiguration();
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    using SuccessorFilterBase = pipeline::Filter<Successor, Successor>;
    pipeline::ConnectableCollection members;
    auto* transition = registry.createAs<StateFilter>("transition-filter");
    members.add(transition);
    auto* successor = registry.createAs<SuccessorFilterBase>("successor-filter");
    members.add(successor);
    auto* copy = registry.createAs<SuccessorFilterBase>("copy-filter");
    members.add(copy);
    auto* sink = new SuccessorSink();
    members.add(sink);
    auto* print = new PrintConcreteTransitionFilter(s, *sink);
    members.add(print);
    if (transition == nullptr) throw Bug("Missing filter: transition-filter");

    transition->setSink(pipeline::linkChain<Successor>({copy, print, successor}, sink));

    members.setProperty(pipeline::keys::SYSTEM, &system);
    members.init();
    try {
        transition->put(new CCSymbolicState(s));
    } catch (...) {
        members.cleanup();
        throw;
    }
    members.cleanup();
}

// The concrete successor step after the message has been read and checked.
void successorStep(System& system, ConcreteState& s, Transition transition)
{
    std::ostream& out = protocolOutput();
    for (Transition e = transition; *e != nullptr; ++e) {
        const Edge& edge = **e;
        if (!edge.evaluateGuard(&s) || !edge.evaluateDiscreteGuard(&s)) {
            const SourcePosition& where = edge.discreteGuard->position;
            writeNestedError(located(where.start, where.end,
                                     "$State_does_not_satisfy_guards_of_transition",
                                     edge.guardText));
            return;
        }
        s.setLocation(static_cast<uint32_t>(edge.process->id), edge.target);
    }
    system.executeUpdates(&s, transition);
    uint64_t failed = 0;
    if (!system.checkInvariants(&s, nullptr, &failed)) {
        const Location* location = s.getLocation(static_cast<uint32_t>(failed));
        const SourcePosition where =
            location->invariant ? location->invariant->position : SourcePosition();
        writeNestedError(
            located(where.start, where.end, "$State_violates_invariant", location->invariantText));
        return;
    }
    out << "ok\n";
    writeConcreteState(s);

    {
        CCSymbolicState check(s);
        const std::vector<double>& values = check.getClockValues().values;
        if (!system.checkInvariants(&check, nullptr, nullptr) ||
            values.size() < check.federation.getDimension() ||
            !check.federation.containsPoint(values.data(), check.federation.getDimension()))
            throw ProtocolError("Concrete simulator: Stepping through this model or inspecting "
                                "traces of queries is not yet supported.");
    }

    out << "ok\n";
    writeTransitionRecords(system, s);
    out << "\n.\n";
    out.flush();
    writeGanttSection(system, s);
}

} // namespace

// ---- GuardCollector ----------------------------------------------------------

bool GuardCollector::collect(uint32_t i, uint32_t j, bool strict, double c)
{
    const std::vector<double>& v = state->getClockValues().values;
    const double vi = i == 0 ? 0.0 : v[i];
    const double vj = j == 0 ? 0.0 : v[j];
    if (i != 0) {
        const double d = vi - vj;
        if (d > c || (d == c && strict)) return false;
        if (j == 0) {
            const double candidate = c - vi;
            if (latestDelay > candidate) {
                latestDelay = candidate;
                latestStrict = strict;
            } else if (latestDelay == candidate && strict) {
                latestStrict = true;
            }
        }
    } else {
        const double candidate = -c - vj;
        if (earliestDelay < candidate) {
            earliestDelay = candidate;
            earliestStrict = strict;
        } else if (earliestDelay == candidate && strict) {
            earliestStrict = true;
        }
    }
    return true;
}

bool GuardCollector::windowOpen() const noexcept
{
    return earliestDelay < latestDelay ||
           (earliestDelay == latestDelay && !earliestStrict && !latestStrict);
}

bool GuardCollector::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clockcons_t& c = constraints[k];
        const bool strict = (c.value & 1) == 0;
        const double bound = static_cast<double>(static_cast<int32_t>(c.value) >> 1);
        if (!collect(c.i, c.j, strict, bound)) return false;
    }
    return windowOpen();
}

bool GuardCollector::tightenDouble(uint32_t i, uint32_t j, bool strict, double bound)
{
    if (!collect(i, j, strict, bound)) return false;
    return windowOpen();
}

// ---- Pipeline components -------------------------------------------------------

bool PrintConcreteTransitionFilter::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state;
    const Transition transition = successor->transition;
    if (transition == nullptr || transition[0] == nullptr) {
        state->release();
        return true;
    }
    ReleaseGuard owned(state);
    for (Transition e = transition; *e != nullptr; ++e)
        if (!(*e)->evaluateGuard(state)) return false;

    const std::vector<double>& point = concreteState.getClockValues().values;
    const uint32_t dim = state->federation.getDimension();
    if (point.size() < dim) return false;
    double minDelay, maxDelay, minExact, maxExact;
    bool minStrict = false, maxStrict = false;
    if (!state->federation.getDelayBounds(point.data(), dim, &minDelay, &maxDelay, &minExact,
                                          &minStrict, &maxExact, &maxStrict, nullptr))
        return false;

    std::ostream& out = protocolOutput();
    out << "\nok\n" << (isControllableTransition(transition) ? "0 " : "1 ");
    writeDelayBound(minStrict ? 1 : 0, minExact);
    writeDelayBound(maxStrict ? 1 : 0, maxExact);

    ReleaseGuard source(state->clone());
    // The target travels on; the successor sink leaves it with us.
    owned.state = nullptr;
    target.received = nullptr;
    const bool accepted = sink->put(successor);
    ReleaseGuard made(target.received);
    if (made.state == nullptr && accepted) throw Bug("Successor sink received no state");

    out << "\nok\n";
    if (!accepted) {
        writeEmptyWindow();
    } else {
        System* system = source.state->getSystem();
        dbm::fed_t back = made.state->federation;
        system->stepBack(source.state, transition, back, nullptr);
        back.intersectWith(source.state->federation);
        double fMin, fMax, fMinExact, fMaxExact;
        bool fMinStrict = false, fMaxStrict = false;
        const bool found =
            !back.isEmpty() && back.getDelayBounds(point.data(), dim, &fMin, &fMax, &fMinExact,
                                                   &fMinStrict, &fMaxExact, &fMaxStrict, nullptr);
        if (!found) {
            writeEmptyWindow();
        } else if (source.state->hasUrgentOrCommitted(-1) ||
                   source.state->hasEnabledUrgentSync(-1, nullptr)) {
            if (fMinExact == 0 && !fMinStrict) {
                writeDelayBound(0, 0);
                writeDelayBound(0, 0);
            } else {
                writeEmptyWindow();
            }
        } else {
            writeDelayBound(fMinStrict ? 1 : 0, fMinExact);
            writeDelayBound(fMaxStrict ? 1 : 0, fMaxExact);
        }
    }
    out << "0 ";
    writeTransitionLine(transition);
    out << "\n.\n ";
    return true;
}

bool SuccessorSink::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state;
    received = state;
    if (!state->hasUrgentOrCommitted(-1) && !state->hasEnabledUrgentSync(-1, nullptr))
        state->delay();
    return state->getSystem()->checkInvariants(state, nullptr, nullptr);
}

// ---- The state text and the commands -------------------------------------------

void writeConcreteState(const ConcreteState& state)
{
    if (!currentModelChecker) throw Bug("writeConcreteState: no model checker");
    System& system = currentSystem();
    ConcreteState copy(state);
    GuardCollector collector(&copy);
    if (!system.checkInvariants(&collector, nullptr, nullptr))
        throw Bug("writeConcreteState: State does not satisfy the invariant");
    if (!copy.mayDelay(nullptr)) {
        collector.latestDelay = 0;
        collector.latestStrict = false;
    }

    const std::vector<double>& clocks = copy.getClockValues().values;
    size_t k = clocks.size();
    if (tauClock(system) >= 0) --k;
    if (system.hasTimeClock()) --k;
    const size_t words = (clocks.size() + 31) / 32;
    std::vector<uint32_t> bits(2 * words + 1, 0);
    const bool anyStopped = system.computeStoppedClocks(&copy, bits.data());

    std::ostream& out = protocolOutput();
    const size_t slots = copy.getLocationCount();
    out << slots << ' ';
    for (size_t p = 0; p < slots; ++p) {
        const Location* location = copy.getLocation(static_cast<uint32_t>(p));
        out << (location != nullptr ? location->index : -1) << ' ';
    }
    out << system.intVariables.size() + visibleMetaCount(system) + k << ' ';
    for (uint64_t id : system.intVariables) {
        const Variable* v = system.getVariable(id);
        out << (v != nullptr ? v->getValue(&copy) : 0) << " 0 ";
    }
    for (uint64_t id : system.metaVariables) {
        const Variable* v = system.getVariable(id);
        if (v == nullptr || isHidden(*v)) continue;
        out << v->getValue(&copy) << " 0 ";
    }
    out << "0 0 ";
    for (size_t c = 1; c < k; ++c) {
        writeFixed(out, clocks[c]);
        const bool stopped = anyStopped && c < 32 * words && ((bits[c >> 5] >> (c & 31)) & 1) != 0;
        out << ' ' << (stopped ? 0 : 1) << ' ';
    }
    writeDelayBound(collector.latestStrict ? 1 : 0, collector.latestDelay);
}

void concreteGetInitial()
{
    ensureModelChecker();
    System& system = currentSystem();
    system.mode = 1;
    std::ostream& out = protocolOutput();
    out << "ok\n";
    std::unique_ptr<ConcreteState> s;
    std::optional<VORN::diagnostic_t> failure;
    try {
        s.reset(system.getInitialConcreteState());
        out << "ok\n";
        writeConcreteState(*s);
        out << "\n.\n";
        out.flush();
        return;
    } catch (const CannotEvaluateExpression& e) {
        failure = located(e.getStart(), e.getEnd(), "$The_initial_state_with_invalid_invariant",
                          e.getContext());
    } catch (const InitialStateUndefinedException& e) {
        failure = located(e.getStart(), e.getEnd(), "$The_initial_state_is_not_defined",
                          e.getInvariantText());
    }
    writeNestedError(*failure);
}

void concreteGetSuccessor()
{
    // The whole message is read first: every error below leaves the input
    // at the next command.
    const std::string message = readMessage();
    ensureModelChecker();
    System& system = currentSystem();
    system.mode = 1;
    Tokens in(message);

    in.number(); // the delay the client let pass; not used
    std::unique_ptr<ConcreteState> s(new ConcreteState(&system));
    const int64_t slots = in.integer(0, INT32_MAX);
    if (static_cast<size_t>(slots) != s->getLocationCount())
        throw ProtocolError("%s", inconsistentState);
    for (int64_t p = 0; p < slots; ++p) {
        const int64_t k = in.integer(INT32_MIN, INT32_MAX);
        const Process* process = system.getProcess(p);
        if (process == nullptr || k < 0 || static_cast<size_t>(k) >= process->locations.size())
            throw ProtocolError("%s", inconsistentState);
        s->setLocation(static_cast<uint32_t>(p), process->locations[static_cast<size_t>(k)]);
    }

    std::vector<double>& clocks = s->getClockValues().values;
    size_t clockCount = clocks.size();
    if (tauClock(system) >= 0) --clockCount;
    const int64_t pairs = in.integer(0, INT32_MAX);
    if (static_cast<size_t>(pairs) !=
        system.intVariables.size() + visibleMetaCount(system) + clockCount)
        throw ProtocolError("%s", inconsistentState);
    for (uint64_t id : system.intVariables) {
        Variable* v = system.getVariable(id);
        const int32_t value = truncatedInt(in.number());
        if (v == nullptr || !v->setValue(s.get(), value))
            throw ProtocolError("%s", inconsistentState);
    }
    for (uint64_t id : system.metaVariables) {
        Variable* v = system.getVariable(id);
        if (v == nullptr || isHidden(*v)) continue;
        if (!v->setValue(s.get(), truncatedInt(in.number())))
            throw ProtocolError("%s", inconsistentState);
    }
    for (size_t c = 0; c < clockCount; ++c) {
        const double value = in.number();
        if (value < 0 || (c == 0 && value != 0)) throw ProtocolError("%s", inconsistentState);
        clocks[c] = value;
    }
    if (!system.checkInvariants(s.get(), nullptr, nullptr))
        throw ProtocolError("$State_violates_invariant");

    const int64_t records = in.integer(0, INT32_MAX);
    std::vector<std::pair<uint32_t, std::vector<Binding>>> groups;
    for (int64_t r = 0; r < records; ++r) {
        const int64_t p = in.integer(0, UINT32_MAX);
        const int64_t e = in.integer(0, UINT32_MAX);
        const int64_t k = in.integer(0, INT32_MAX);
        Binding binding{static_cast<uint32_t>(e), {}};
        for (int64_t i = 0; i < k; ++i)
            binding.values.push_back(static_cast<int32_t>(in.integer(INT32_MIN, INT32_MAX)));
        if (static_cast<size_t>(p) >= system.processes.size())
            throw ProtocolError("Invalid process number");
        auto group = groups.begin();
        while (group != groups.end() && group->first != p) ++group;
        if (group == groups.end())
            group = groups.insert(groups.end(), {static_cast<uint32_t>(p), {}});
        group->second.push_back(std::move(binding));
    }
    std::vector<const Edge*> edges;
    for (const auto& [p, bindings] : groups) {
        const Edge* chosen = nullptr;
        for (const EdgeRef& edge : system.processes[p]->edges) {
            if (sameBindings(*edge, bindings)) {
                chosen = edge.get();
                break;
            }
        }
        if (chosen == nullptr) throw ProtocolError("Invalid edge!!!");
        edges.push_back(chosen);
    }
    edges.push_back(nullptr);
    const Transition transition = TransitionTable::intern(edges.data());

    protocolOutput() << "ok\n";
    try {
        successorStep(system, *s, transition);
    } catch (const CannotEvaluateExpression& e) {
        writeNestedError(located(e.getStart(), e.getEnd(), e.what(), e.getContext()));
    }
}

} // namespace server
