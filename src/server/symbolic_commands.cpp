#include "server/symbolic_commands.h"

#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/bound_exchange.h"
#include "dbm/constraints.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "model/variable.h"
#include "modellib/system.h"
#include "server/diagnostics.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/simulator/symbolic_listing.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace server {

namespace {

const char* const inconsistentState = "$State_inconsistent_with_current_system";
const char* const badInteger = "Bad integer value";

// The whitespace-separated integers of a text, read like "%d" but with range
// checks; a token that is not a whole integer ends the list and is reported.
struct IntegerTokens {
    std::vector<int64_t> values;
    bool bad = false; // a token was not an integer in the int range
};

IntegerTokens integerTokens(std::string_view text, std::size_t limit = SIZE_MAX)
{
    IntegerTokens tokens;
    std::size_t i = 0;
    while (tokens.values.size() < limit) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) break;
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
            tokens.bad = true;
            break;
        }
        int64_t value = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            value = value * 10 + (text[i] - '0');
            if (value > static_cast<int64_t>(INT_MAX) + 1) {
                tokens.bad = true;
                return tokens;
            }
        }
        if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            tokens.bad = true;
            break;
        }
        if (negative) value = -value;
        if (value > INT_MAX || value < INT_MIN) {
            tokens.bad = true;
            break;
        }
        tokens.values.push_back(value);
    }
    return tokens;
}

struct ZoneEntry {
    int64_t i, j, v;
};

// The state text as the client sent it, before it is checked against the
// system.
struct StateText {
    std::vector<int64_t> locations;
    std::vector<ZoneEntry> zone;
    std::vector<int64_t> values;
    const char* error = nullptr; // the first fault of the text itself
};

[[noreturn]] void endOfInputInState()
{
    throw ProtocolError("Protocol violation when receiving state");
}

// Reads a whole state text; only the end of input stops it early.
StateText readStateText()
{
    StateText state;
    std::string text;
    if (!readSection(text)) endOfInputInState();
    IntegerTokens locations = integerTokens(text);
    if (locations.bad) state.error = badInteger;
    state.locations = std::move(locations.values);

    std::string line;
    for (;;) {
        if (!readLine(line, maxOptionLineLength)) endOfInputInState();
        if (line == ".") break;
        // The server's own text has "i j v" on one line; a client may also
        // send i alone with j and v behind the line.
        IntegerTokens entry = integerTokens(line, 3);
        if (!readSection(text)) endOfInputInState();
        if (entry.values.size() < 3 && !entry.bad) {
            IntegerTokens rest = integerTokens(text, 3 - entry.values.size());
            entry.values.insert(entry.values.end(), rest.values.begin(), rest.values.end());
            entry.bad = rest.bad;
        }
        if (entry.values.size() < 3) {
            if (state.error == nullptr) state.error = badInteger;
            continue;
        }
        state.zone.push_back({entry.values[0], entry.values[1], entry.values[2]});
    }

    if (!readSection(text)) endOfInputInState();
    IntegerTokens values = integerTokens(text);
    if (values.bad && state.error == nullptr) state.error = badInteger;
    state.values = std::move(values.values);
    return state;
}

bool isHidden(const Variable& variable)
{
    const std::string name = variable.getName();
    return !name.empty() && name[0] == '#';
}

// The number of values a state text carries.
std::size_t stateValueCount(const System& system)
{
    std::size_t n = 0;
    for (uint64_t id : system.intVariables)
        if (system.getVariable(id) != nullptr) ++n;
    for (uint64_t id : system.metaVariables) {
        const Variable* variable = system.getVariable(id);
        if (variable != nullptr && !isHidden(*variable)) ++n;
    }
    return n;
}

std::string constraintText(const ZoneEntry& e)
{
    return "zone constraint " + std::to_string(e.i) + " " + std::to_string(e.j) + " " +
           std::to_string(e.v);
}

// The state the text describes, or null when it does not fit the system;
// detail then says which item does not.
SymbolicState* buildState(System& system, const StateText& text, std::string& detail)
{
    SymbolicState* state = system.newSymbolicState();
    base::Pooled<SymbolicState> guard(state);
    state->federation.setInit();

    if (text.locations.size() != state->getStaticProcessCount()) {
        detail = std::to_string(text.locations.size()) + " processes, the system has " +
                 std::to_string(state->getStaticProcessCount());
        return nullptr;
    }
    for (std::size_t p = 0; p < text.locations.size(); ++p) {
        const Process& process = *system.processes[p];
        const int64_t k = text.locations[p];
        if (k < 0 || static_cast<uint64_t>(k) >= process.locations.size()) {
            detail = "location " + std::to_string(k) + " of process " + std::to_string(p) + " " +
                     process.name + ", which has " + std::to_string(process.locations.size()) +
                     " locations";
            return nullptr;
        }
        state->setLocation(static_cast<uint32_t>(p),
                           process.locations[static_cast<std::size_t>(k)]);
    }

    // The clocks of the load listing: "#time", which a model with dynamic
    // templates keeps once an instance has been compiled, is the last of
    // the zone's and never one of them.
    int64_t dim = state->federation.getDimension();
    if (system.timeClock > 0 && system.timeClock == dim - 1) dim = system.timeClock;
    for (const ZoneEntry& e : text.zone) {
        if (e.i < 0 || e.j < 0 || e.i >= dim || e.j >= dim) {
            detail = constraintText(e) + ": the clock indices are 0 to " + std::to_string(dim - 1);
            return nullptr;
        }
        const dbm::bound_t bound = dbm::boundOfExchangeCode(e.v);
        if (bound >= dbm::BOUND_INF) continue; // no bound
        // A clock never lies beyond the range of a bound's values.
        if (dbm::boundValue(bound) < -dbm::VALUE_MAX || dbm::boundValue(bound) > dbm::VALUE_INF) {
            detail = constraintText(e) + ": the bound is out of range";
            return nullptr;
        }
        if (e.i == e.j) {
            // A clock against itself: only a bound below "<= 0" says anything,
            // and it empties the zone.
            if (bound < dbm::BOUND_LE_ZERO) {
                detail = constraintText(e) + ": the zone is empty";
                return nullptr;
            }
            continue;
        }
        if (!state->federation.constrain(static_cast<uint32_t>(e.i), static_cast<uint32_t>(e.j),
                                         bound)) {
            detail = constraintText(e) + ": the zone is empty";
            return nullptr;
        }
    }

    const std::size_t expected = stateValueCount(system);
    if (text.values.size() != expected) {
        detail = std::to_string(text.values.size()) + " values, the state needs " +
                 std::to_string(expected);
        return nullptr;
    }
    std::size_t next = 0;
    auto setNext = [&](uint64_t id) {
        Variable* variable = system.getVariable(id);
        if (variable == nullptr) return true;
        const int64_t value = text.values[next++];
        if (variable->setValue(state, static_cast<int32_t>(value))) return true;
        detail = "value " + std::to_string(value) + " of " + variable->getName() + ", outside " +
                 std::to_string(variable->lower) + " to " + std::to_string(variable->upper);
        return false;
    };
    for (uint64_t id : system.intVariables)
        if (!setNext(id)) return nullptr;
    for (uint64_t id : system.metaVariables) {
        const Variable* variable = system.getVariable(id);
        if (variable != nullptr && isHidden(*variable)) continue;
        if (!setNext(id)) return nullptr;
    }

    return guard.release();
}

// A record of an evaluation failure: its message, its expression text and
// the lines of its positions in the current document.
VORN::diagnostic_t evaluationDiagnostic(const CannotEvaluateExpression& e, std::string message,
                                        std::string context)
{
    if (currentDocument)
        return makeDiagnostic(*currentDocument, e.getStart(), e.getEnd(), std::move(message),
                              std::move(context));
    VORN::diagnostic_t record;
    record.span = VORN::srcspan_t(e.getStart(), e.getEnd());
    record.message = std::move(message);
    record.context = std::move(context);
    return record;
}

// Writes the steps as getTransitions records and forgets them.
void writeSteps(std::vector<simulator::SymbolicStep>& steps)
{
    std::ostream& out = protocolOutput();
    for (const simulator::SymbolicStep& step : steps) {
        out << step.kind << "\n";
        if (step.kind == simulator::SymbolicStep::DEADLOCKED) {
            writeSymbolicState(*step.target);
            continue;
        }
        writeSymbolicState(*step.source);
        writeTransitionLine(step.transition);
        out << "\n.\n";
        if (step.kind == simulator::SymbolicStep::SUCCESSOR) writeSymbolicState(*step.target);
    }
    steps.clear();
}

// The records of getTransitions for the state, on the protocol output: its
// successors, the guard zones without successor and its deadlocked part; an
// expression that cannot be evaluated ends them with a record "3".
void listTransitions(System& system, SymbolicState& state)
{
    const FilterConfiguration& registry = currentModelChecker->getFilterConfiguration();
    std::vector<simulator::SymbolicStep> steps;
    // Listing the steps takes none of them: the meta variables stay as
    // they were.
    const MetaValuesKept kept(system);
    try {
        simulator::listSuccessorSteps(registry, system, state, steps);
        writeSteps(steps);
        ExpressionRef deadlock(new DeadlockExpr(&registry, &system));
        simulator::listDeadlockedSteps(system, state, *deadlock, steps);
        writeSteps(steps);
    } catch (const CannotEvaluateExpression& e) {
        writeSteps(steps);
        protocolOutput() << "3\n";
        writeErrorBlock(evaluationDiagnostic(
            e, e.what(),
            runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(), e.getContext())));
    }
}

} // namespace

SymbolicState* readSymbolicState(System& system, std::string& error)
{
    StateText text = readStateText();
    if (text.error != nullptr) {
        error = text.error;
        return nullptr;
    }
    std::string detail;
    SymbolicState* state = buildState(system, text, detail);
    if (state == nullptr) error = withDetail(inconsistentState, detail);
    return state;
}

SymbolicState* readSymbolicState(System& system)
{
    std::string error;
    SymbolicState* state = readSymbolicState(system, error);
    if (state == nullptr) throw ProtocolError("%s", error.c_str());
    return state;
}

bool discardSymbolicState()
{
    try {
        readStateText();
        return true;
    } catch (const ProtocolError&) {
        return false;
    }
}

void writeSymbolicState(const SymbolicState& state)
{
    if (zoneFormat != 0 && zoneFormat != 1) throw Bug("Invalid zone format");
    state.printProtocol(protocolOutput(), zoneFormat == 1);
}

void writeDelayBound(int strict, double value) { writeDelayBound(protocolOutput(), strict, value); }

void writeDelayBound(std::ostream& out, int strict, double value)
{
    if (value >= DBL_MAX) {
        out << "inf 1 ";
        return;
    }
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    out << buffer << ' ' << strict << ' ';
}

void writeTransitionLine(Transition transition)
{
    writeTransitionLine(protocolOutput(), transition);
}

void writeTransitionLine(std::ostream& out, Transition transition)
{
    out << edgeCount(transition) << ' ';
    if (transition != nullptr)
        for (Transition e = transition; *e != nullptr; ++e) (*e)->printSelectValues(out);
}

namespace {

// The error of a rate other than 0 or 1 in the state's locations, which
// letting time pass in zones would meet; none when every rate is 0 or 1.
std::optional<VORN::diagnostic_t> rateFailure(System& system, SymbolicState& state)
{
    try {
        simulator::evaluateClockRates(system, state);
    } catch (const CannotEvaluateExpression& e) {
        return evaluationDiagnostic(
            e, e.what(),
            runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(), e.getContext()));
    }
    return std::nullopt;
}

} // namespace

void getInitialState()
{
    ensureModelChecker();
    base::ref<System> system = currentModelChecker->getSystem();
    system->mode = 0;
    // A simulation starts the meta variables from their declared values.
    system->resetMetaValues();
    std::ostream& out = protocolOutput();
    std::optional<VORN::diagnostic_t> failure;
    // Any other error of the model met on the way (two rates for one clock,
    // say) is the command's error reply; nothing is written before it.
    asInputError(
        [&] {
            try {
                base::Pooled<SymbolicState> initial(system->getInitialState());
                SymbolicState& state = *initial;
                if (!state.hasUrgentOrCommitted(-1) && !state.hasEnabledUrgentSync(-1, nullptr)) {
                    // A rate the zones cannot follow is no fault of the
                    // invariants: its own message, at the rate.
                    if (std::optional<VORN::diagnostic_t> rate = rateFailure(*system, state)) {
                        failure = std::move(rate);
                        return;
                    }
                    // Time may pass only as far as the invariants allow; they
                    // held at time 0, so the zone stays non-empty.
                    state.delay();
                    system->checkInvariants(&state, nullptr, nullptr);
                }
                out << "ok\nok\n";
                writeSymbolicState(state);
            } catch (const CannotEvaluateExpression& e) {
                failure = evaluationDiagnostic(e, "$The_initial_state_with_invalid_invariant",
                                               runtimeContext(currentDocument.get(), e.getStart(),
                                                              e.getEnd(), e.getContext()));
            } catch (const InitialStateUndefinedException& e) {
                VORN::diagnostic_t record;
                if (currentDocument)
                    record =
                        makeDiagnostic(*currentDocument, e.getStart(), e.getEnd(),
                                       "$The_initial_state_is_not_defined", e.getInvariantText());
                failure = std::move(record);
            }
        },
        false);
    if (!failure) return;
    out << "ok\nerror\n";
    writeErrorBlock(*failure);
    out << "\n.\n";
}

void getTransitions()
{
    try {
        ensureModelChecker();
    } catch (...) {
        // The state is read all the same, so that its lines are not taken
        // for commands.
        discardSymbolicState();
        throw;
    }
    base::ref<System> system = currentModelChecker->getSystem();
    base::Pooled<SymbolicState> s(readSymbolicState(*system));
    system->mode = 0;

    // The records are gathered before the reply starts: an error of the
    // model that no record can carry (two rates for one clock, too many
    // broadcast receivers) is then the command's error reply instead of an
    // error after the "ok".
    std::ostringstream records;
    asInputError(
        [&] {
            ProtocolStreams into(protocolInput(), records);
            listTransitions(*system, *s);
        },
        false);
    std::ostream& out = protocolOutput();
    out << "ok\n" << records.str() << "\n.\n";
}

} // namespace server
