#include "server/concrete_commands.h"

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "server/concrete_state_text.h"
#include "server/diagnostics.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/symbolic_commands.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/simulator/offered_transitions.h"

namespace server {

namespace {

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

const char* const notSupported = "Concrete simulator: Stepping through this model or inspecting "
                                 "traces of queries is not yet supported.";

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
    return located(e.getStart(), e.getEnd(), e.what(),
                   runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(), ""));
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

// The refusal of a state whose locations let a clock run at a rate the
// state text cannot show: at the rate in the model, with its text.
std::optional<VORN::diagnostic_t> rateRefusal(ConcreteState& s)
{
    const std::optional<SourcePosition> rate = simulator::otherClockRate(s);
    if (!rate) return std::nullopt;
    return located(rate->start, rate->end, notSupported,
                   runtimeContext(currentDocument.get(), rate->start, rate->end, ""));
}

void writeWindow(std::ostream& out, const simulator::DelayWindow& window)
{
    writeDelayBound(out, window.lowStrict ? 1 : 0, window.low);
    writeDelayBound(out, window.highStrict ? 1 : 0, window.high);
}

// The concrete transition records: the controllability flag and the
// enabling window, the firing window ("1 0 0 -1" when there is none), and
// the transition line.
void writeTransitionRecords(std::ostream& out,
                            const std::vector<simulator::TransitionRecord>& records)
{
    for (const simulator::TransitionRecord& record : records) {
        out << "\nok\n" << (isControllableTransition(record.transition) ? "0 " : "1 ");
        writeWindow(out, record.enabling);
        out << "\nok\n";
        if (record.firing) {
            writeWindow(out, *record.firing);
        } else {
            writeDelayBound(out, 1, 0);
            writeDelayBound(out, 0, -1);
        }
        out << "0 ";
        writeTransitionLine(out, record.transition);
        out << "\n.\n ";
    }
}

void writeGanttSection(std::ostream& out, const std::vector<simulator::GanttInterval>& intervals)
{
    out << intervals.size() << ' ';
    for (const simulator::GanttInterval& i : intervals) {
        out << i.chart << ' ' << i.value << ' ';
        writeWindow(out, i.window);
    }
    out << "\n.\n";
}

// The listing that follows the new state: its transition records and the
// Gantt section. Made whole before anything of it is written, so that an
// expression failing on the way never leaves a record half written.
std::string listingOf(System& system, ConcreteState& s)
{
    std::ostringstream listing;
    const std::vector<simulator::TransitionRecord> records =
        simulator::transitionRecords(currentModelChecker->getFilterConfiguration(), system, s);
    // A spawn of the listing may have compiled an instance: the state is
    // written with every slot the system has now.
    if (simulator::hasDynamicTemplates(system)) simulator::fitToSystem(system, s);
    listing << "ok\n";
    writeTransitionRecords(listing, records);
    listing << "\n.\n";
    writeGanttSection(listing, simulator::ganttIntervals(system, s));
    return listing.str();
}

// The failure of a listing as the step's nested error; rethrows what is no
// error of the model.
VORN::diagnostic_t listingFailure()
{
    try {
        throw;
    } catch (const CannotEvaluateExpression& e) {
        return evaluationFailure(e);
    } catch (const CompileError& e) {
        return compileFailure(e);
    } catch (const std::exception& e) {
        if (!isModelError(e)) throw;
        return unlocated(e.what());
    }
}

// What follows a step that holds: the new state, then the records of the
// transitions enabled from it and the Gantt section. The new state is the
// step's answer whatever the listing meets: when listing its transitions
// fails, the listing's error follows the state on its line, in place of
// the records. A state the simulator cannot show (a clock at a rate other
// than 0 or 1) is the step's nested error instead.
void writeSuccessorSection(System& system, ConcreteState& s)
{
    if (const std::optional<VORN::diagnostic_t> refusal = rateRefusal(s)) {
        writeNestedError(*refusal);
        return;
    }
    std::string listing;
    std::optional<VORN::diagnostic_t> failure;
    try {
        // The windows try every step without taking one: the meta
        // variables stay as the step taken left them.
        const MetaValuesKept kept(system);
        listing = listingOf(system, s);
    } catch (const ProtocolError&) {
        throw;
    } catch (const std::exception&) {
        failure = listingFailure();
        if (simulator::hasDynamicTemplates(system)) simulator::fitToSystem(system, s);
    }
    std::ostringstream state;
    state << "ok\n";
    writeConcreteState(state, s);
    std::ostream& out = protocolOutput();
    if (!failure && !simulator::hasDynamicTemplates(system) &&
        !simulator::symbolicFormHolds(system, s)) {
        // A state the simulator cannot follow concretely: the state is
        // written and the error reply follows it, which clients expect.
        out << state.str();
        throw ProtocolError("%s", notSupported);
    }
    out << state.str();
    if (failure) {
        writeNestedError(*failure);
        return;
    }
    out << listing;
    out.flush();
}

// The concrete successor step after the message has been read and checked.
void successorStep(System& system, ConcreteState& s, Transition transition)
{
    if (const std::optional<simulator::StepFault> fault =
            simulator::takeTransition(system, s, transition)) {
        writeNestedError(
            located(fault->where.start, fault->where.end, fault->message, fault->context));
        return;
    }
    writeSuccessorSection(system, s);
}

} // namespace

void concreteGetInitial()
{
    ensureModelChecker();
    System& system = currentSystem();
    system.mode = 1;
    // A simulation starts the meta variables from their declared values.
    system.resetMetaValues();
    std::ostringstream state;
    std::optional<VORN::diagnostic_t> failure;
    // The state is written out before the reply starts: any other error of
    // the model met on the way (two rates for one clock, say) is the
    // command's error reply.
    asInputError(
        [&] {
            try {
                std::unique_ptr<ConcreteState> s(system.getInitialConcreteState());
                // No instance of a dynamic template runs before a spawn.
                s->resetDynamicProcesses();
                failure = rateRefusal(*s);
                if (!failure) writeConcreteState(state, *s);
            } catch (const CannotEvaluateExpression& e) {
                failure =
                    located(e.getStart(), e.getEnd(), "$The_initial_state_with_invalid_invariant",
                            runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(),
                                           e.getContext()));
            } catch (const InitialStateUndefinedException& e) {
                failure = located(e.getStart(), e.getEnd(), "$The_initial_state_is_not_defined",
                                  e.getInvariantText());
            }
        },
        false);
    std::ostream& out = protocolOutput();
    out << "ok\n";
    if (failure) {
        writeNestedError(*failure);
        return;
    }
    out << "ok\n" << state.str() << "\n.\n";
    out.flush();
}

void concreteGetSuccessor()
{
    // The whole message is read first: every error below leaves the input
    // at the next command.
    const std::string message = readMessage();
    ensureModelChecker();
    System& system = currentSystem();
    system.mode = 1;
    const ClientStep step = readClientStep(system, message);
    ConcreteState& s = *step.state;
    const Transition transition = step.transition;

    // Only a transition the state offers is taken; the state of another
    // would be one no run of the model reaches. Evaluating the model's
    // guards and synchronisations to find out may fail: that is the step's
    // error.
    std::optional<VORN::diagnostic_t> failure;
    if (transition[0] != nullptr) {
        std::string refused;
        try {
            refused = simulator::refusal(currentModelChecker->getFilterConfiguration(), system, s,
                                         transition);
        } catch (const CannotEvaluateExpression& e) {
            failure = evaluationFailure(e);
        } catch (const CompileError& e) {
            failure = compileFailure(e);
        } catch (const std::exception& e) {
            if (!isModelError(e)) throw;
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
        successorStep(system, s, transition);
    } catch (const CannotEvaluateExpression& e) {
        writeNestedError(evaluationFailure(e));
    } catch (const CompileError& e) {
        writeNestedError(compileFailure(e));
    } catch (const std::exception& e) {
        // Any other error of the model met in the step (two rates for one
        // clock, say) has no place to point at.
        if (!isModelError(e)) throw;
        writeNestedError(unlocated(e.what()));
    }
}

} // namespace server
