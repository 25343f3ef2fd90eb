#include "server/concrete_state_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/variable.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/symbolic_commands.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/simulator/offered_transitions.h"

namespace server {

namespace {

const char* const inconsistentState = "$State_inconsistent_with_current_system";

// Concrete clock values stay below 2^30, as the bounds of zones do.
constexpr double clockLimit = 1073741824.0;

// A client state that does not fit the system, and which of its items does
// not.
[[noreturn]] void inconsistent(const std::string& detail)
{
    throw ProtocolError("%s", withDetail(inconsistentState, detail).c_str());
}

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

// The clocks of the state text: all but the reference clock, "#tau" and
// "#time". Those two are found by their numbers: a model with dynamic
// templates keeps "#time" for good, and the clocks of its instances come
// after it.
std::vector<size_t> shownClocks(const System& system, size_t count)
{
    const int64_t tau = tauClock(system);
    std::vector<size_t> shown;
    for (size_t c = 1; c < count; ++c) {
        if (static_cast<int64_t>(c) == tau || static_cast<int64_t>(c) == system.timeClock) continue;
        shown.push_back(c);
    }
    return shown;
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

class Tokens {
public:
    explicit Tokens(std::string_view text) : text(text) {}

    std::string_view next()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (start == pos) throw ProtocolError("Protocol violation when receiving state");
        last = text.substr(start, pos - start);
        return last;
    }

    // The token read last, as the client wrote it.
    std::string lastToken() const { return std::string(last); }

    // Nothing but blanks is left of the message.
    bool exhausted()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        return pos == text.size();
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
    std::string_view last;
    size_t pos = 0;
};

// A number truncated toward zero into an int; one outside the int range is
// no value of the system.
std::optional<int32_t> truncatedInt(double value)
{
    const double t = std::trunc(value);
    if (t < -2147483648.0 || t > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(t);
}

// The name of clock number c, static or of a dynamic instance.
std::string clockName(const System& system, size_t c)
{
    const Variable* v = nullptr;
    if (c < system.clocks.size())
        v = system.getVariable(system.clocks[c]);
    else if (c - system.clocks.size() < system.dynamicClocks.size())
        v = system.getVariable(system.dynamicClocks[c - system.clocks.size()]);
    return v != nullptr ? v->getName() : "number " + std::to_string(c);
}

struct Binding {
    uint32_t edgeNumber;
    std::vector<int32_t> values;
};

// Every binding of the group is one of the edge's select records, each
// record standing for one binding; order does not count.
bool holdsBindings(const Edge& edge, const std::vector<Binding>& group)
{
    std::vector<SelectRecord> records(edge.selects.begin(), edge.selects.end());
    std::vector<bool> taken(records.size(), false);
    for (const Binding& b : group) {
        size_t k = 0;
        while (k < records.size() &&
               (taken[k] || records[k].edgeNumber != b.edgeNumber || records[k].values != b.values))
            ++k;
        if (k == records.size()) return false;
        taken[k] = true;
    }
    return true;
}

// The edge's select records are the group's bindings, order not counting.
bool sameBindings(const Edge& edge, const std::vector<Binding>& group)
{
    size_t count = 0;
    for (auto it = edge.selects.begin(); it != edge.selects.end(); ++it) ++count;
    return count == group.size() && holdsBindings(edge, group);
}

const char* const invalidEdge = "Invalid edge!!!";

// The binding records of an edge as a transition line has them, without
// the blank after the last ";".
std::string recordsText(const Edge& edge)
{
    std::ostringstream text;
    edge.printSelectValues(text);
    std::string records = text.str();
    if (!records.empty() && records.back() == ' ') records.pop_back();
    return records;
}

std::string recordsText(uint32_t p, const std::vector<Binding>& group)
{
    std::string records;
    for (const Binding& b : group) {
        if (!records.empty()) records += ' ';
        records += std::to_string(p) + ' ' + std::to_string(b.edgeNumber) + ' ';
        for (int32_t v : b.values) records += std::to_string(v) + ' ';
        records += ';';
    }
    return records;
}

// Why no edge of process p has the group's bindings: the records sent, and
// the edge that has them among more (an edge through a branch point needs
// both of its records), when there is one.
std::string noEdgeDetail(const Process& process, uint32_t p, const std::vector<Binding>& group)
{
    std::string detail = "no edge of " + simulator::processName(process, p) +
                         " has exactly the binding records " + recordsText(p, group);
    for (const EdgeRef& edge : process.edges) {
        if (holdsBindings(*edge, group))
            return detail + ", while the edge " + simulator::edgeName(*edge) + " has " +
                   recordsText(*edge);
    }
    return detail;
}

// The running instances of the state's dynamic slots, in slot order, as
// the instance table of the statistical simulation keeps them.
void rebuildInstances(System& system, ConcreteState& s)
{
    auto table = std::make_unique<InstanceTable>(system.dynamicTemplates.size());
    const size_t statics = system.processes.size();
    for (size_t p = statics; p < s.getLocationCount(); ++p) {
        if (s.getLocation(static_cast<uint32_t>(p)) == nullptr) continue;
        const ProcessRef& process = system.dynamicProcesses.at(p - statics);
        const int32_t t = process->dynamicTemplateIndex;
        if (t < 0 || static_cast<size_t>(t) >= table->size())
            throw Bug("Dynamic process of an unknown dynamic template");
        TemplateInstances& pool = (*table)[static_cast<size_t>(t)];
        process->instancePosition = static_cast<int32_t>(pool.processes.size());
        pool.processes.push_back(process);
        pool.ids.push_back(process->id);
        ++pool.liveCount;
    }
    s.setInstances(std::move(table));
}

// The cells a slot of a dynamic instance carries in the state text, after
// the clocks of the static part: the numbers of its clocks, then its
// integer parameters and variables.
struct InstanceCells {
    std::vector<size_t> clocks;
    std::vector<Variable*> ints;
};

InstanceCells cellsOf(const Process& process)
{
    InstanceCells cells;
    for (const base::ref<Variable>& v : process.clockVariables) {
        if (const auto* clock = dynamic_cast<const ClockVariable*>(v.get()))
            cells.clocks.push_back(static_cast<size_t>(clock->getClock()));
    }
    for (const auto* list : {&process.parameterVariables, &process.localVariables}) {
        for (const base::ref<Variable>& v : *list)
            if (dynamic_cast<const StateVariable*>(v.get()) != nullptr)
                cells.ints.push_back(v.get());
    }
    return cells;
}

// The cells of the instance slots from the first dynamic one up to slots.
std::vector<InstanceCells> instanceCells(System& system, size_t slots)
{
    std::vector<InstanceCells> cells;
    for (size_t p = system.processes.size(); p < slots; ++p)
        cells.push_back(cellsOf(*system.getProcess(static_cast<int64_t>(p))));
    return cells;
}

// The number of value pairs of the state text.
size_t pairCount(const System& system, size_t shownClocks, const std::vector<InstanceCells>& cells)
{
    size_t n = system.intVariables.size() + visibleMetaCount(system) + 1 + shownClocks;
    for (const InstanceCells& c : cells) n += c.clocks.size() + c.ints.size();
    return n;
}

// The client's state: location indices, then the values of the integer and
// meta variables and of the clocks. With dynamic templates a slot follows
// for every instance the system has compiled (location -1 when it does not
// run), and after the static clocks the cells of each such slot. A state
// written before later instances were compiled has fewer slots: the
// missing ones do not run.
std::unique_ptr<ConcreteState> readConcreteState(System& system, Tokens& in)
{
    const bool dynamic = simulator::hasDynamicTemplates(system);
    std::unique_ptr<ConcreteState> s(new ConcreteState(&system));
    if (dynamic) simulator::fitToSystem(system, *s);
    const size_t statics = system.processes.size();
    const int64_t slots = in.integer(0, INT32_MAX);
    if (static_cast<size_t>(slots) > s->getLocationCount() ||
        static_cast<size_t>(slots) < statics ||
        (static_cast<size_t>(slots) != s->getLocationCount() && !dynamic)) {
        std::string has = std::to_string(statics);
        if (dynamic)
            has +=
                " and up to " + std::to_string(s->getLocationCount() - statics) + " instance slots";
        inconsistent(std::to_string(slots) + " processes, the system has " + has);
    }
    for (int64_t p = 0; p < slots; ++p) {
        const int64_t k = in.integer(INT32_MIN, INT32_MAX);
        const Process* process = system.getProcess(p);
        if (process == nullptr) inconsistent("process " + std::to_string(p) + " does not exist");
        if (k == -1 && static_cast<size_t>(p) >= statics) continue;
        if (k < 0 || static_cast<size_t>(k) >= process->locations.size())
            inconsistent("location " + std::to_string(k) + " of " +
                         simulator::processName(*process, p) + ", which has " +
                         std::to_string(process->locations.size()) + " locations");
        s->setLocation(static_cast<uint32_t>(p), process->locations[static_cast<size_t>(k)]);
    }

    std::vector<double>& clocks = s->getClockValues().values;
    const std::vector<size_t> shown = shownClocks(system, system.clocks.size());
    const std::vector<InstanceCells> instances = instanceCells(system, static_cast<size_t>(slots));
    const int64_t pairs = in.integer(0, INT32_MAX);
    const size_t expected = pairCount(system, shown.size(), instances);
    if (static_cast<size_t>(pairs) != expected)
        inconsistent(std::to_string(pairs) + " values, the state needs " +
                     std::to_string(expected));
    auto readInt = [&](Variable* v) {
        const std::optional<int32_t> value = truncatedInt(in.number());
        if (v == nullptr) inconsistent("a value for a variable the system does not have");
        if (!value || !v->setValue(s.get(), *value))
            inconsistent("value " + in.lastToken() + " of " + v->getName() + ", outside " +
                         std::to_string(v->lower) + " to " + std::to_string(v->upper));
    };
    auto readClock = [&](size_t c) {
        const double value = in.number();
        if (c >= clocks.size()) inconsistent("clock " + clockName(system, c) + " has no value");
        if (value < 0)
            inconsistent("value " + in.lastToken() + " of clock " + clockName(system, c) +
                         ", which is never negative");
        if (value >= clockLimit)
            inconsistent("value " + in.lastToken() + " of clock " + clockName(system, c) +
                         ", which stays below 1073741824");
        // A client's -0 is the value 0; the sign would be written back.
        clocks[c] = value + 0.0;
    };
    for (uint64_t id : system.intVariables) readInt(system.getVariable(id));
    for (uint64_t id : system.metaVariables) {
        Variable* v = system.getVariable(id);
        if (v == nullptr || !isHidden(*v)) readInt(v);
    }
    if (in.number() != 0)
        inconsistent("value " + in.lastToken() + " of the reference clock, which is 0");
    for (size_t c : shown) readClock(c);
    for (const InstanceCells& cells : instances) {
        for (size_t c : cells.clocks) readClock(c);
        for (Variable* v : cells.ints) readInt(v);
    }
    if (dynamic) rebuildInstances(system, *s);
    if (!simulator::invariantsHold(system, s.get(), s->getLocationCount(), nullptr))
        throw ProtocolError("$State_violates_invariant");
    return s;
}

// The transition the client chose: records of a process number, a binding
// number and select values, grouped by process; each group names the edge
// of its process with exactly those bindings. Processes are the static ones
// and the running dynamic instances.
Transition readTransition(System& system, const ConcreteState& s, Tokens& in)
{
    // The message was read to its end: a count that promises more items
    // than it holds does not fit, as a count of the state does not.
    const auto counted = [&in] {
        if (in.exhausted())
            inconsistent("the transition's counts promise more values than the message holds");
    };
    const int64_t records = in.integer(0, INT32_MAX);
    std::vector<std::pair<uint32_t, std::vector<Binding>>> groups;
    for (int64_t r = 0; r < records; ++r) {
        counted();
        const int64_t p = in.integer(0, UINT32_MAX);
        const int64_t e = in.integer(0, UINT32_MAX);
        const int64_t k = in.integer(0, INT32_MAX);
        Binding binding{static_cast<uint32_t>(e), {}};
        for (int64_t i = 0; i < k; ++i) {
            counted();
            binding.values.push_back(static_cast<int32_t>(in.integer(INT32_MIN, INT32_MAX)));
        }
        const bool running = static_cast<size_t>(p) < system.processes.size() ||
                             (static_cast<size_t>(p) < s.getLocationCount() &&
                              s.getLocation(static_cast<uint32_t>(p)) != nullptr);
        if (!running) throw ProtocolError("Invalid process number");
        auto group = groups.begin();
        while (group != groups.end() && group->first != p) ++group;
        if (group == groups.end())
            group = groups.insert(groups.end(), {static_cast<uint32_t>(p), {}});
        group->second.push_back(std::move(binding));
    }
    std::vector<const Edge*> edges;
    for (const auto& [p, bindings] : groups) {
        const Edge* chosen = nullptr;
        for (const EdgeRef& edge : system.getProcess(p)->edges) {
            if (sameBindings(*edge, bindings)) {
                chosen = edge.get();
                break;
            }
        }
        if (chosen == nullptr) refuseEdge(noEdgeDetail(*system.getProcess(p), p, bindings));
        edges.push_back(chosen);
    }
    edges.push_back(nullptr);
    return TransitionTable::intern(edges.data());
}

// A clock value with six decimals, as the state text reads it back: a value
// below the limit never rounds up to it (the state would then be refused
// when the client sends it back), and nothing that rounds to zero carries a
// minus sign.
void writeClockValue(std::ostream& out, double value)
{
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    if (value < clockLimit && std::strtod(buffer, nullptr) >= clockLimit) {
        out << "1073741823.999999";
    } else if (std::strcmp(buffer, "-0.000000") == 0) {
        out << "0.000000";
    } else {
        out << buffer;
    }
}

// The system of the current model checker; the state text is written
// often enough in a witness run for this to stay in line.
System& modelSystem()
{
    base::ref<System> system = currentModelChecker->getSystem();
    if (!system) throw ProtocolError("No system received");
    return *system;
}

} // namespace

System& currentSystem() { return modelSystem(); }

void refuseEdge(const std::string& detail)
{
    throw ProtocolError("%s", withDetail(invalidEdge, detail).c_str());
}

void writeConcreteState(std::ostream& out, const ConcreteState& state)
{
    if (!currentModelChecker) throw Bug("writeConcreteState: no model checker");
    System& system = modelSystem();
    const bool dynamic = simulator::hasDynamicTemplates(system);
    ConcreteState copy(state);
    if (dynamic) simulator::fitToSystem(system, copy);
    const simulator::DelayWindow permitted = simulator::permittedDelay(system, copy);

    const std::vector<double>& clocks = copy.getClockValues().values;
    const std::vector<size_t> shown = shownClocks(system, system.clocks.size());
    const size_t words = (clocks.size() + 31) / 32;
    std::vector<uint32_t> bits(2 * words + 1, 0);
    const bool anyStopped = system.computeStoppedClocks(&copy, bits.data());

    const size_t slots = copy.getLocationCount();
    out << slots << ' ';
    for (size_t p = 0; p < slots; ++p) {
        const Location* location = copy.getLocation(static_cast<uint32_t>(p));
        out << (location != nullptr ? location->index : -1) << ' ';
    }
    const std::vector<InstanceCells> instances = instanceCells(system, slots);
    out << pairCount(system, shown.size(), instances) << ' ';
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
    for (size_t c : shown) {
        writeClockValue(out, clocks[c]);
        const bool stopped = anyStopped && c < 32 * words && ((bits[c >> 5] >> (c & 31)) & 1) != 0;
        out << ' ' << (stopped ? 0 : 1) << ' ';
    }
    // The cells of each instance slot follow the static clocks, so that the
    // state comes back whole; a client that knows only the listing's names
    // finds those at their places.
    for (const InstanceCells& cells : instances) {
        for (size_t c : cells.clocks) {
            writeClockValue(out, c < clocks.size() ? clocks[c] : 0.0);
            out << " 1 ";
        }
        for (const Variable* v : cells.ints) out << v->getValue(&copy) << " 0 ";
    }
    writeDelayBound(out, permitted.highStrict ? 1 : 0, permitted.high);
}

ClientStep readClientStep(System& system, const std::string& message)
{
    Tokens in(message);
    in.number(); // the delay the client let pass; not used
    ClientStep step;
    step.state = readConcreteState(system, in);
    step.transition = readTransition(system, *step.state, in);
    return step;
}

} // namespace server
