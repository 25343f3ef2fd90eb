#include "server/concrete_commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/fed.h"
#include "model/channels.h"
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
#include "verifier/core/filter_configuration.h"
#include "verifier/filters/priority_filter.h"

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

std::string processName(const Process& process, int64_t p)
{
    return "process " + std::to_string(p) + " " + process.name;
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

System& currentSystem()
{
    base::ref<System> system = currentModelChecker->getSystem();
    if (!system) throw ProtocolError("No system received");
    return *system;
}

// Instances of dynamic templates live only in concrete states; a model
// that has such templates is stepped on its concrete states throughout.
bool hasDynamicTemplates(const System& system) { return !system.dynamicTemplates.empty(); }

// The invariants of every process slot of the state, the running dynamic
// instances included; failed receives the first slot that violates its.
bool invariantsHold(System& system, PublicState* on, size_t slots, uint64_t* failed)
{
    if (!system.checkInvariants(on, nullptr, failed)) return false;
    for (size_t p = system.processes.size(); p < slots; ++p) {
        const Location* location = on->getLocation(static_cast<uint32_t>(p));
        if (location == nullptr || !location->invariant) continue;
        if (location->invariant->evaluate(on) == 0) {
            if (failed != nullptr) *failed = p;
            return false;
        }
    }
    return true;
}

// The state widened to every process slot, integer cell and clock that the
// system has now: a spawn may have compiled a new instance since the state
// was made.
void fitToSystem(System& system, ConcreteState& s)
{
    s.reserveDynamicProcesses(system.dynamicProcesses.size());
    std::vector<int32_t>& ints = s.getIntValues();
    if (ints.size() < system.intSlots + system.dynamicIntSlots)
        ints.resize(system.intSlots + system.dynamicIntSlots, 0);
    std::vector<double>& doubles = s.getFPValues();
    if (doubles.size() < system.fpSlots + system.dynamicFPSlots)
        doubles.resize(system.fpSlots + system.dynamicFPSlots, 0.0);
    const size_t clocks = system.clocks.size() + system.dynamicClocks.size();
    if (clocks > 0) s.getClockValues().at(system, static_cast<uint32_t>(clocks - 1));
}

// ---- Reading the client's message ----------------------------------------

// The whole message of concreteGetSuccessor: everything up to the next "."
// directly followed by a newline, carriage returns dropped. Read before
// anything is checked, so that an error never leaves lines of the message
// to be taken for commands.
std::string readMessage()
{
    std::string text;
    if (!readSection(text)) throw ProtocolError("Protocol violation when receiving state");
    return text;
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
    std::vector<const SelectRecord*> records;
    for (const SelectRecord& record : edge.selects) records.push_back(&record);
    for (const Binding& b : group) {
        auto match = std::find_if(records.begin(), records.end(), [&](const SelectRecord* r) {
            return r != nullptr && r->edgeNumber == b.edgeNumber && r->values == b.values;
        });
        if (match == records.end()) return false;
        *match = nullptr;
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

// A transition the client may not take, and why.
[[noreturn]] void refuseEdge(const std::string& detail)
{
    throw ProtocolError("%s", withDetail(invalidEdge, detail).c_str());
}

// "Sender: backoff -> sending", an edge as the user drew it.
std::string edgeName(const Edge& edge)
{
    std::string name = edge.process != nullptr ? edge.process->name + ": " : std::string();
    name += edge.source != nullptr ? edge.source->name : "?";
    name += " -> ";
    name += edge.target != nullptr ? edge.target->name : "?";
    return name;
}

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
    std::string detail = "no edge of " + processName(process, p) +
                         " has exactly the binding records " + recordsText(p, group);
    for (const EdgeRef& edge : process.edges) {
        if (holdsBindings(*edge, group))
            return detail + ", while the edge " + edgeName(*edge) + " has " + recordsText(*edge);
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
    const bool dynamic = hasDynamicTemplates(system);
    std::unique_ptr<ConcreteState> s(new ConcreteState(&system));
    if (dynamic) fitToSystem(system, *s);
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
            inconsistent("location " + std::to_string(k) + " of " + processName(*process, p) +
                         ", which has " + std::to_string(process->locations.size()) + " locations");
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
        clocks[c] = value;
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
    if (!invariantsHold(system, s.get(), s->getLocationCount(), nullptr))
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

// ---- The transitions a state offers ------------------------------------------

// The state's discrete part, its running dynamic instances included, with
// the initial zone and its clock values: what the transition filter scans.
SymbolicState* discreteView(const ConcreteState& s)
{
    auto* view = new CCSymbolicState(s);
    view->reserveDynamicProcesses(s.getDynamicProcessSlots());
    for (size_t p = s.getLocationCount() - s.getDynamicProcessSlots(); p < s.getLocationCount();
         ++p)
        view->setLocation(static_cast<uint32_t>(p), s.getLocation(static_cast<uint32_t>(p)));
    return view;
}

// Keeps the transitions a transition filter announces; the states stay with
// the filter's caller.
class TransitionRecorder : public pipeline::Sink<Successor> {
public:
    bool put(Successor* successor) override
    {
        if (successor != nullptr && !isEmptyTransition(successor->transition))
            transitions.push_back(TransitionTable::intern(successor->transition));
        return true;
    }

    std::vector<Transition> transitions;
};

// The enabled transitions of a state with running dynamic instances, found
// on the concrete state itself (the code of an instance reads its cells
// through the instance table, which only a concrete state has), by the
// transition filter's rules: edges whose discrete guards hold, alone when
// they do not synchronise, a send with each receiver of another process on
// a binary channel, a send with one receiving edge of every other process
// that can receive on a broadcast channel; in a committed state only
// transitions with a committed participant.
std::vector<Transition> concreteTransitions(System& system, const ConcreteState& s)
{
    struct Entry {
        const Edge* edge;
        uint32_t process;
        int32_t sync;
    };
    // The clock parts of the guards are left to the windows, as the
    // transition filter leaves them to the zone: the collector answers
    // every clock test with yes.
    ConcreteState copy(s);
    GuardCollector at(&copy);
    const bool committedState = s.hasCommittedLocation();
    auto committed = [&](uint32_t p) {
        const Location* location = s.getLocation(p);
        return location != nullptr && location->committed;
    };
    std::vector<Entry> enabled;
    for (size_t p = 0; p < s.getLocationCount(); ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        const Process* process = system.getProcess(static_cast<int64_t>(p));
        if (location == nullptr || process == nullptr || location->index < 0 ||
            static_cast<size_t>(location->index) >= process->outgoing.size())
            continue;
        for (const EdgeRef& edge : process->outgoing[static_cast<size_t>(location->index)]) {
            if (!edge->evaluateDiscreteGuard(&at)) continue;
            const int32_t sync = edge->sync ? edge->sync->evaluate(&at) : 0;
            enabled.push_back({edge.get(), static_cast<uint32_t>(p), sync});
        }
    }

    std::vector<Transition> transitions;
    std::vector<const Edge*> buffer;
    auto emit = [&]() {
        buffer.push_back(nullptr);
        transitions.push_back(TransitionTable::intern(buffer.data()));
    };
    for (const Entry& e : enabled) {
        if (e.sync != 0 || (committedState && !committed(e.process))) continue;
        buffer.assign(1, e.edge);
        emit();
    }
    std::vector<int32_t> channels;
    for (const Entry& e : enabled)
        if (e.sync > 0) channels.push_back(e.sync);
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    for (int32_t c : channels) {
        const bool broadcast =
            static_cast<size_t>(c) <= ChannelTable::size() && ChannelTable::isBroadcast(c);
        for (const Entry& sender : enabled) {
            if (sender.sync != c) continue;
            // The receivers of c in the other processes, by process.
            std::vector<std::vector<const Entry*>> byProcess;
            bool participantCommitted = committed(sender.process);
            for (const Entry& r : enabled) {
                if (r.sync != -c || r.process == sender.process) continue;
                if (byProcess.empty() || byProcess.back().front()->process != r.process) {
                    byProcess.emplace_back();
                    participantCommitted = participantCommitted || committed(r.process);
                }
                byProcess.back().push_back(&r);
            }
            if (!broadcast) {
                for (const auto& receivers : byProcess) {
                    for (const Entry* r : receivers) {
                        if (committedState && !committed(sender.process) && !committed(r->process))
                            continue;
                        buffer.assign({sender.edge, r->edge});
                        emit();
                    }
                }
                continue;
            }
            if (committedState && !participantCommitted) continue;
            uint64_t combinations = 1;
            for (const auto& receivers : byProcess) {
                if (__builtin_mul_overflow(combinations, receivers.size(), &combinations) ||
                    combinations > (uint64_t{1} << 20))
                    throw RuntimeException("$Combinatorial_explosion_caused_overflow");
            }
            std::vector<size_t> digits(byProcess.size(), 0);
            for (;;) {
                buffer.assign(1, sender.edge);
                for (size_t j = 0; j < byProcess.size(); ++j)
                    buffer.push_back(byProcess[j][digits[j]]->edge);
                emit();
                size_t j = 0;
                while (j < digits.size() && ++digits[j] == byProcess[j].size()) digits[j++] = 0;
                if (j == digits.size()) break;
            }
        }
    }
    return transitions;
}

// The transitions the model's transition filter finds enabled in the
// state's discrete part, in its order.
std::vector<Transition> enabledTransitions(System& system, const ConcreteState& s)
{
    if (hasDynamicTemplates(system)) return concreteTransitions(system, s);

    const FilterConfiguration& registry = currentModelChecker->getFilterConfiguration();
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    pipeline::ConnectableCollection members;
    auto* filter = registry.createAs<StateFilter>("transition-filter");
    members.add(filter);
    auto* recorder = new TransitionRecorder();
    members.add(recorder);
    if (filter == nullptr) throw Bug("Missing filter: transition-filter");
    filter->setSink(recorder);
    members.setProperty(pipeline::keys::SYSTEM, &system);
    members.init();
    try {
        filter->put(discreteView(s));
    } catch (...) {
        members.cleanup();
        throw;
    }
    members.cleanup();
    return recorder->transitions;
}

std::vector<const Edge*> sortedEdges(Transition transition)
{
    std::vector<const Edge*> edges;
    for (Transition e = transition; *e != nullptr; ++e) edges.push_back(*e);
    std::sort(edges.begin(), edges.end());
    return edges;
}

bool guardsHoldAt(const ConcreteState& s, Transition transition)
{
    // A copy: a concrete state moves a clock that misses a bound by a
    // rounding error onto it.
    ConcreteState copy(s);
    for (Transition e = transition; *e != nullptr; ++e)
        if (!(*e)->evaluateGuard(&copy)) return false;
    return true;
}

std::string channelName(int32_t c)
{
    if (c > 0 && static_cast<size_t>(c) <= ChannelTable::size()) return ChannelTable::get(c).name;
    return "number " + std::to_string(c);
}

// Whether the edges leave their processes' current locations, one per
// process, and form a synchronisation: one edge alone (internal, or a
// broadcast send), or a send with receivers on its channel (one receiver on
// a binary one). Empty when they do; otherwise what is wrong.
std::string synchronisationFault(System& system, const ConcreteState& s, Transition transition)
{
    if (system.syncMode == 2) return "the state does not offer this transition";
    std::vector<int64_t> processes;
    int32_t channel = 0;
    size_t senders = 0, receivers = 0;
    const Edge* internal = nullptr;
    ConcreteState at(s);
    for (Transition e = transition; *e != nullptr; ++e) {
        const Edge& edge = **e;
        if (edge.process == nullptr) return "the edge " + edgeName(edge) + " has no process";
        const int64_t p = edge.process->id;
        const Location* current = p >= 0 && static_cast<size_t>(p) < s.getLocationCount()
                                      ? s.getLocation(static_cast<uint32_t>(p))
                                      : nullptr;
        if (current != edge.source)
            return "the edge " + edgeName(edge) + " does not leave the current location " +
                   (current != nullptr ? current->name : std::string("(none)")) + " of " +
                   processName(*edge.process, p);
        if (std::find(processes.begin(), processes.end(), p) != processes.end())
            return "two edges of " + processName(*edge.process, p);
        processes.push_back(p);
        const int32_t sync = edge.sync ? edge.sync->evaluate(&at) : 0;
        if (sync == 0) {
            internal = &edge;
            continue;
        }
        const int32_t c = sync < 0 ? -sync : sync;
        if (channel != 0 && c != channel)
            return "the edges synchronise on different channels, " + channelName(channel) +
                   " and " + channelName(c);
        channel = c;
        ++(sync > 0 ? senders : receivers);
    }
    if (internal != nullptr) {
        if (processes.size() == 1) return {};
        return "the edge " + edgeName(*internal) + " does not synchronise and is taken alone";
    }
    if (channel <= 0 || static_cast<size_t>(channel) > ChannelTable::size())
        return "no channel number " + std::to_string(channel);
    if (senders != 1)
        return std::to_string(senders) + " edges send on " + channelName(channel) +
               ", a synchronisation has one";
    if (ChannelTable::isBroadcast(channel) || receivers == 1) return {};
    return std::to_string(receivers) + " edges receive on the binary channel " +
           channelName(channel) + ", which takes one";
}

// Why a synchronisation whose own guards hold is not one the state offers:
// a committed location that no participant is in, or a broadcast that
// leaves out a process that can receive it.
std::string blockedDetail(System& system, const ConcreteState& s, Transition chosen)
{
    std::vector<int64_t> participants;
    bool participantCommitted = false;
    int32_t broadcast = 0;
    ConcreteState copy(s);
    GuardCollector at(&copy);
    for (Transition e = chosen; *e != nullptr; ++e) {
        participants.push_back((*e)->process->id);
        participantCommitted =
            participantCommitted || ((*e)->source != nullptr && (*e)->source->committed);
        const int32_t sync = (*e)->sync ? (*e)->sync->evaluate(&at) : 0;
        if (sync > 0 && ChannelTable::isBroadcast(sync)) broadcast = sync;
    }
    if (s.hasCommittedLocation() && !participantCommitted)
        return "a process is in a committed location, and no edge of the transition leaves one";
    for (size_t p = 0; broadcast != 0 && p < s.getLocationCount(); ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        const Process* process = system.getProcess(static_cast<int64_t>(p));
        if (location == nullptr || process == nullptr || location->index < 0 ||
            static_cast<size_t>(location->index) >= process->outgoing.size() ||
            std::find(participants.begin(), participants.end(), static_cast<int64_t>(p)) !=
                participants.end())
            continue;
        for (const EdgeRef& edge : process->outgoing[static_cast<size_t>(location->index)]) {
            if (edge->sync && edge->sync->evaluate(&at) == -broadcast &&
                edge->evaluateDiscreteGuard(&at))
                return "the broadcast on " + channelName(broadcast) + " leaves out the edge " +
                       edgeName(*edge) + ", which can receive it";
        }
    }
    return "the state does not offer this transition";
}

std::string transitionName(Transition transition)
{
    std::string name;
    for (Transition e = transition; *e != nullptr; ++e)
        name += (name.empty() ? "" : " with ") + edgeName(**e);
    return name;
}

// Whether the chosen transition is one the model offers in the state: the
// transition filter finds it (edges from the current locations, a complete
// synchronisation, the committed rule), and no enabled transition of higher
// priority blocks it at the client's clock values. A transition that would
// be offered but for the guards of its own edges is let through: the
// guard check of the step reports it with the guard's text. Empty when it
// is offered; otherwise why not.
std::string refusal(System& system, const ConcreteState& s, Transition chosen)
{
    const std::vector<Transition> enabled = enabledTransitions(system, s);
    const std::vector<const Edge*> key = sortedEdges(chosen);
    Transition found = nullptr;
    for (Transition t : enabled) {
        if (sortedEdges(t) == key) {
            found = t;
            break;
        }
    }
    if (found == nullptr) {
        const std::string fault = synchronisationFault(system, s, chosen);
        if (!fault.empty()) return fault;
        ConcreteState copy(s);
        GuardCollector at(&copy);
        bool ownGuardFails = false;
        for (Transition e = chosen; *e != nullptr && !ownGuardFails; ++e)
            ownGuardFails = !(*e)->evaluateDiscreteGuard(&at);
        return ownGuardFails ? std::string() : blockedDetail(system, s, chosen);
    }
    // Priorities rank the transitions of the symbolic engine; an instance's
    // synchronisation can only be evaluated on a concrete state.
    if (!system.hasPriorities || hasDynamicTemplates(system)) return {};
    const base::Pooled<SymbolicState> view(discreteView(s));
    for (Transition t : enabled) {
        if (t != found && PriorityFilter::higherPriority(view.get(), t, found) &&
            guardsHoldAt(s, t))
            return "the transition " + transitionName(t) + " has a higher priority and is enabled";
    }
    return {};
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

// A record without a place in the model: its block carries the marker of
// positions that cannot be given.
VORN::diagnostic_t unlocated(std::string message)
{
    VORN::diagnostic_t record;
    record.start.position = 1;
    record.span = VORN::srcspan_t(0, 0);
    record.message = std::move(message);
    return record;
}

VORN::diagnostic_t evaluationFailure(const CannotEvaluateExpression& e)
{
    return located(e.getStart(), e.getEnd(), e.what(),
                   runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(), e.getContext()));
}

// A template compiled only when its first instance is spawned may fail to
// compile then: the step's error, at the place in the model.
VORN::diagnostic_t compileFailure(const CompileError& e)
{
    return located(e.getStart(), e.getEnd(), e.what(), "");
}

// The nested error of a step: "error", the error-context block, an empty
// line and a line "." (the block ends with its own newline), as the nested
// errors of the initial states are written.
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
    const base::Pooled<SymbolicState> t(system.newSymbolicState());
    s.assignDiscreteTo(*t);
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
            const base::Pooled<SymbolicState> clone(t->clone());
            if (condition->evaluate(clone.get()) == 0) continue;
            const dbm::fed_t federation = clone->federation;
            const uint32_t dim = federation.getDimension();
            if (point.size() < dim) continue;
            for (const dbm::zone_t& zone : federation) {
                double minDelay, minExact, maxDelay, maxExact;
                bool minStrict = false, maxStrict = false;
                if (!zone.getMinDelay(point.data(), dim, &minDelay, &minExact, &minStrict, stopped))
                    continue;
                if (!zone.getMaxDelay(point.data(), dim, &maxDelay, &maxExact, &maxStrict, stopped))
                    continue;
                intervals.push_back({chart.number, value->evaluate(clone.get()), minExact,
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

// The transitions enabled from the state, as concrete transition records,
// through the model's filters on the state's symbolic form.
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

// The clocks of a state that a delay moves: every clock but the reference
// clock and the stopped ones.
std::vector<uint8_t> movingClocks(System& system, ConcreteState& s)
{
    const size_t n = s.getClockValues().values.size();
    std::vector<uint8_t> moving(n, 1);
    if (n > 0) moving[0] = 0;
    const size_t words = (system.clocks.size() + 31) / 32;
    std::vector<uint32_t> bits(2 * words + 1, 0);
    if (system.computeStoppedClocks(&s, bits.data())) {
        for (size_t c = 1; c < n && c < 32 * words; ++c)
            if ((bits[c >> 5] >> (c & 31)) & 1) moving[c] = 0;
    }
    return moving;
}

// The state after the delay and the transition.
std::unique_ptr<ConcreteState> fired(System& system, const ConcreteState& s,
                                     const std::vector<uint8_t>& moving, double delay,
                                     Transition transition)
{
    std::unique_ptr<ConcreteState> t(new ConcreteState(s));
    std::vector<double>& values = t->getClockValues().values;
    for (size_t c = 0; c < values.size() && c < moving.size(); ++c)
        if (moving[c]) values[c] += delay;
    for (Transition e = transition; *e != nullptr; ++e)
        t->setLocation(static_cast<uint32_t>((*e)->process->id), (*e)->target);
    system.executeUpdates(t.get(), transition);
    return t;
}

struct Window {
    double low;
    bool lowStrict;
    double high;
    bool highStrict;

    bool empty() const noexcept { return low > high || (low == high && (lowStrict || highStrict)); }

    // The delays in both windows.
    Window within(const Window& other) const noexcept
    {
        Window w = *this;
        if (other.low > w.low || (other.low == w.low && other.lowStrict)) {
            w.low = other.low;
            w.lowStrict = other.lowStrict;
        }
        if (other.high < w.high || (other.high == w.high && other.highStrict)) {
            w.high = other.high;
            w.highStrict = other.highStrict;
        }
        return w;
    }
};

// The delays the invariants of the state's current locations permit: from
// 0 up to the latest one, or 0 alone when time may not pass. The state
// text offers it, and no transition can be taken after a longer delay.
// The state is the one the state text is written from (every slot the
// system has).
Window permittedDelay(System& system, ConcreteState& s)
{
    GuardCollector collector(&s);
    if (!invariantsHold(system, &collector, s.getLocationCount(), nullptr))
        throw Bug("writeConcreteState: State does not satisfy the invariant");
    if (!s.mayDelay(nullptr)) return {0, false, 0, false};
    return {0, false, collector.latestDelay, collector.latestStrict};
}

// The transition records of a state of a model with dynamic templates,
// computed on the concrete state itself, since the clocks of instances have
// no place in a zone. The enabling window is where the guards hold; the
// firing window is the part of it where the target's invariants hold on
// arrival: the clocks that the transition leaves running move with the
// delay, the ones it sets do not.
void writeConcreteRecords(System& system, ConcreteState& s)
{
    std::ostream& out = protocolOutput();
    const std::vector<uint8_t> moving = movingClocks(system, s);
    ConcreteState whole(s);
    fitToSystem(system, whole);
    const Window permitted = permittedDelay(system, whole);
    for (Transition transition : enabledTransitions(system, s)) {
        ConcreteState at(s);
        GuardCollector guards(&at);
        bool holds = true;
        for (Transition e = transition; *e != nullptr && holds; ++e)
            holds = (*e)->evaluateGuard(&guards);
        if (!holds) continue;
        const Window enabling{guards.earliestDelay, guards.earliestStrict, guards.latestDelay,
                              guards.latestStrict};
        if (enabling.empty()) continue;

        // Two targets one time unit apart tell which clocks moved with the
        // delay.
        const double origin = enabling.low;
        std::unique_ptr<ConcreteState> first = fired(system, s, moving, origin, transition);
        std::unique_ptr<ConcreteState> second = fired(system, s, moving, origin + 1, transition);
        const std::vector<double>& a = first->getClockValues().values;
        const std::vector<double>& b = second->getClockValues().values;
        std::vector<uint8_t> held(a.size(), 1);
        for (size_t c = 1; c < a.size() && c < b.size(); ++c)
            held[c] = std::fabs(b[c] - a[c] - 1.0) < 1e-9 ? 0 : 1;
        GuardCollector arrival(first.get());
        arrival.held = &held;
        Window firing{1, true, 0, false};
        if (invariantsHold(system, &arrival, first->getLocationCount(), nullptr)) {
            const double high =
                arrival.latestDelay >= DBL_MAX ? DBL_MAX : origin + arrival.latestDelay;
            const Window arriving{origin + arrival.earliestDelay, arrival.earliestStrict, high,
                                  arrival.latestStrict};
            // The transition is taken after the delay: the delay must be
            // one the source state permits too.
            firing = enabling.within(arriving).within(permitted);
        }

        out << "\nok\n" << (isControllableTransition(transition) ? "0 " : "1 ");
        writeDelayBound(enabling.lowStrict ? 1 : 0, enabling.low);
        writeDelayBound(enabling.highStrict ? 1 : 0, enabling.high);
        out << "\nok\n";
        if (firing.empty()) {
            writeEmptyWindow();
        } else {
            writeDelayBound(firing.lowStrict ? 1 : 0, firing.low);
            writeDelayBound(firing.highStrict ? 1 : 0, firing.high);
        }
        out << "0 ";
        writeTransitionLine(transition);
        out << "\n.\n ";
    }
}

// What follows a step that holds: the new state, the records of the
// transitions enabled from it and the Gantt section. Written only once all
// of it is made, so that an expression failing on the way never leaves a
// record or the state half written; the failure is then the step's nested
// error.
void writeSuccessorSection(System& system, ConcreteState& s)
{
    std::ostringstream records, section;
    std::optional<VORN::diagnostic_t> failure;
    try {
        {
            ProtocolStreams into(protocolInput(), records);
            if (hasDynamicTemplates(system))
                writeConcreteRecords(system, s);
            else
                writeTransitionRecords(system, s);
        }
        // A spawn of the listing may have compiled an instance: the state is
        // written with every slot the system has now.
        if (hasDynamicTemplates(system)) fitToSystem(system, s);
        ProtocolStreams into(protocolInput(), section);
        std::ostream& out = protocolOutput();
        out << "ok\n";
        writeConcreteState(s);
        if (!hasDynamicTemplates(system)) {
            CCSymbolicState check(s);
            const std::vector<double>& values = check.getClockValues().values;
            if (!system.checkInvariants(&check, nullptr, nullptr) ||
                values.size() < check.federation.getDimension() ||
                !check.federation.containsPoint(values.data(), check.federation.getDimension()))
                throw ProtocolError("Concrete simulator: Stepping through this model or "
                                    "inspecting traces of queries is not yet supported.");
        }
        out << "ok\n" << records.str() << "\n.\n";
        writeGanttSection(system, s);
    } catch (const CannotEvaluateExpression& e) {
        failure = evaluationFailure(e);
    } catch (const CompileError& e) {
        failure = compileFailure(e);
    } catch (const KelmirException& e) {
        failure = unlocated(e.what());
    } catch (const ProtocolError&) {
        // A state the simulator cannot follow concretely: the state is
        // written and the error reply follows it, which clients expect.
        protocolOutput() << section.str();
        throw;
    }
    if (failure) {
        writeNestedError(*failure);
        return;
    }
    std::ostream& out = protocolOutput();
    out << section.str();
    out.flush();
}

// The concrete successor step after the message has been read and checked.
void successorStep(System& system, ConcreteState& s, Transition transition)
{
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
    if (!invariantsHold(system, &s, s.getLocationCount(), &failed)) {
        const Location* location = s.getLocation(static_cast<uint32_t>(failed));
        const SourcePosition where =
            location->invariant ? location->invariant->position : SourcePosition();
        writeNestedError(
            located(where.start, where.end, "$State_violates_invariant", location->invariantText));
        return;
    }
    writeSuccessorSection(system, s);
}

} // namespace

// ---- GuardCollector ----------------------------------------------------------

bool GuardCollector::collect(uint32_t i, uint32_t j, bool strict, double c)
{
    const std::vector<double>& v = state->getClockValues().values;
    const double vi = i == 0 ? 0.0 : v[i];
    const double vj = j == 0 ? 0.0 : v[j];
    const auto moves = [this](uint32_t k) {
        return k != 0 && (held == nullptr || k >= held->size() || (*held)[k] == 0);
    };
    // x_i - x_j after a delay d is d0 + rate * d.
    const double d = vi - vj;
    const int rate = (moves(i) ? 1 : 0) - (moves(j) ? 1 : 0);
    if (rate >= 0) {
        if (d > c || (d == c && strict)) return false;
        if (rate > 0) {
            const double candidate = c - d;
            if (latestDelay > candidate) {
                latestDelay = candidate;
                latestStrict = strict;
            } else if (latestDelay == candidate && strict) {
                latestStrict = true;
            }
        }
    } else {
        const double candidate = d - c;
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
    SymbolicState* state = successor->state.get();
    const Transition transition = successor->transition;
    if (transition == nullptr || transition[0] == nullptr) return true;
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

    const base::Pooled<SymbolicState> source(state->clone());
    // The target travels on; the successor sink takes it, and it is ours
    // once the sink has answered.
    target.received.reset();
    const bool accepted = sink->put(successor);
    const base::Pooled<SymbolicState> made = std::move(target.received);
    if (!made && accepted) throw Bug("Successor sink received no state");

    out << "\nok\n";
    if (!accepted) {
        writeEmptyWindow();
    } else {
        System* system = source->getSystem();
        dbm::fed_t back = made->federation;
        system->stepBack(source.get(), transition, back, nullptr);
        back.intersectWith(source->federation);
        double fMin, fMax, fMinExact, fMaxExact;
        bool fMinStrict = false, fMaxStrict = false;
        const bool found =
            !back.isEmpty() && back.getDelayBounds(point.data(), dim, &fMin, &fMax, &fMinExact,
                                                   &fMinStrict, &fMaxExact, &fMaxStrict, nullptr);
        if (!found) {
            writeEmptyWindow();
        } else if (source->hasUrgentOrCommitted(-1) || source->hasEnabledUrgentSync(-1, nullptr)) {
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
    received = std::move(successor->state);
    SymbolicState* state = received.get();
    if (!state->hasUrgentOrCommitted(-1) && !state->hasEnabledUrgentSync(-1, nullptr))
        state->delay();
    return state->getSystem()->checkInvariants(state, nullptr, nullptr);
}

// ---- The state text and the commands -------------------------------------------

void writeConcreteState(const ConcreteState& state)
{
    if (!currentModelChecker) throw Bug("writeConcreteState: no model checker");
    System& system = currentSystem();
    const bool dynamic = hasDynamicTemplates(system);
    ConcreteState copy(state);
    if (dynamic) fitToSystem(system, copy);
    const Window permitted = permittedDelay(system, copy);

    const std::vector<double>& clocks = copy.getClockValues().values;
    const std::vector<size_t> shown = shownClocks(system, system.clocks.size());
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
        writeFixed(out, clocks[c]);
        const bool stopped = anyStopped && c < 32 * words && ((bits[c >> 5] >> (c & 31)) & 1) != 0;
        out << ' ' << (stopped ? 0 : 1) << ' ';
    }
    // The cells of each instance slot follow the static clocks, so that the
    // state comes back whole; a client that knows only the listing's names
    // finds those at their places.
    for (const InstanceCells& cells : instances) {
        for (size_t c : cells.clocks) {
            writeFixed(out, c < clocks.size() ? clocks[c] : 0.0);
            out << " 1 ";
        }
        for (const Variable* v : cells.ints) out << v->getValue(&copy) << " 0 ";
    }
    writeDelayBound(permitted.highStrict ? 1 : 0, permitted.high);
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
        // No instance of a dynamic template runs before a spawn.
        s->resetDynamicProcesses();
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
    std::unique_ptr<ConcreteState> s = readConcreteState(system, in);
    const Transition transition = readTransition(system, *s, in);

    // Only a transition the state offers is taken; the state of another
    // would be one no run of the model reaches. Evaluating the model's
    // guards and synchronisations to find out may fail: that is the step's
    // error.
    std::optional<VORN::diagnostic_t> failure;
    if (transition[0] != nullptr) {
        std::string refused;
        try {
            refused = refusal(system, *s, transition);
        } catch (const CannotEvaluateExpression& e) {
            failure = evaluationFailure(e);
        } catch (const CompileError& e) {
            failure = compileFailure(e);
        } catch (const KelmirException& e) {
            failure = unlocated(e.what());
        }
        if (!failure && !refused.empty()) refuseEdge(refused);
    }

    protocolOutput() << "ok\n";
    if (failure) {
        writeNestedError(*failure);
        return;
    }
    try {
        successorStep(system, *s, transition);
    } catch (const CannotEvaluateExpression& e) {
        writeNestedError(evaluationFailure(e));
    } catch (const CompileError& e) {
        writeNestedError(compileFailure(e));
    } catch (const KelmirException& e) {
        writeNestedError(unlocated(e.what()));
    }
}

} // namespace server
