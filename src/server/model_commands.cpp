#include "server/model_commands.h"

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/variable.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "server/diagnostics.h"
#include "server/protocol.h"
#include "server/server_state.h"

#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace server {

namespace {

// The names are written as they are read: a model can have tens of
// millions of array cells, whose names together would be as large again.
void writeListing(const System& system, int format)
{
    std::ostream& out = protocolOutput();
    for (uint64_t id : system.intVariables)
        if (const Variable* v = system.getVariable(id)) out << v->getName() << ' ';
    for (uint64_t id : system.metaVariables) {
        const Variable* v = system.getVariable(id);
        if (v == nullptr) continue;
        const std::string name = v->getName();
        if (name.empty() || name[0] != '#') out << name << ' ';
    }
    out << "\n.\n";

    for (std::size_t c = 0; c < system.clocks.size(); ++c) {
        if (static_cast<int64_t>(c) == SymbolicState::tauClock) continue;
        if (const Variable* v = system.getVariable(system.clocks[c])) out << v->getName() << ' ';
    }
    out << "\n.\n";

    for (const ProcessRef& process : system.processes) {
        out << process->name << '\n' << process->templateName << '\n';
        for (const auto& [parameter, argument] : process->parameters) {
            out << parameter << '\n';
            writeBlock(argument);
        }
        out << ".\n";
        if (format == 3) out << ".\n";
    }
    out << ".\n";

    out << system.ganttCharts.size();
    for (const GanttChart& chart : system.ganttCharts) out << ' ' << chart.name;
    out << "\n.\n";
}

// The diagnostics of a rejected document, ended by "." and the result "0";
// a hint, when given, follows the message of the first error. With
// quoteTexts an error in a text of the model that carries no context (a
// syntax error, or one of compiling the model, carries only its place) gets
// the text at its place.
void writeRejection(VORN::TimedAutomataSystem& document, const std::string& hint = {},
                    bool quoteTexts = false)
{
    std::ostream& out = protocolOutput();
    out << "ok\n";
    if ((hint.empty() && !quoteTexts) || document.getErrors().empty()) {
        writeDiagnostics("error", document.getErrors(), leftOutErrors(document));
    } else {
        std::vector<VORN::diagnostic_t> errors = document.getErrors();
        errors.front().message += hint;
        if (quoteTexts)
            for (VORN::diagnostic_t& error : errors)
                if (!error.start.path.empty())
                    error.context =
                        runtimeContext(&document, error.span.start, error.span.end, error.context);
        writeDiagnostics("error", errors, leftOutErrors(document));
    }
    writeDiagnostics("warning", document.getWarnings(), leftOutWarnings(document));
    out << ".\n0\n";
}

// A model that cannot be used leaves no model at all.
void dropCurrentModel()
{
    releaseModelChecker();
    forgetCompiledInstances();
    currentDocument.reset();
    currentModelText.reset();
}

void writeInitialStateFailure(const VORN::diagnostic_t& record)
{
    std::ostream& out = protocolOutput();
    out << "ok\nerror\n";
    writeErrorBlock(record);
    out << ".\n0\n";
}

// Zones take an invariant bounded by a floating-point value as true: such an
// invariant is checked on the concrete initial state, where it has its
// value, so that one false at the start refuses the model as an integer
// bound does. One that cannot be evaluated there is left to the commands
// that compute that state, which report it at its place.
void checkFloatInvariants(System& system)
{
    if (!system.hasFloatInvariant) return;
    try {
        std::unique_ptr<ConcreteState>(system.getInitialConcreteState()).reset();
    } catch (const CannotEvaluateExpression&) {}
}

// Compiles the document just made current, computes its initial state once
// as a check, and replies; a model that cannot be used leaves no model.
void checkNewModel(int format)
{
    try {
        ensureModelChecker();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        dropCurrentModel();
        throw;
    }
    if (currentDocument->hasErrors()) {
        writeRejection(*currentDocument, {}, true);
        dropCurrentModel();
        return;
    }

    base::ref<System> system = currentModelChecker->getSystem();
    try {
        system->getInitialState()->release();
        checkFloatInvariants(*system);
    } catch (const InitialStateUndefinedException& e) {
        VORN::diagnostic_t record =
            makeDiagnostic(*currentDocument, e.getStart(), e.getEnd(),
                           "$The_initial_state_is_undefined", e.getInvariantText());
        system.reset();
        dropCurrentModel();
        writeInitialStateFailure(record);
        return;
    } catch (const CannotEvaluateExpression& e) {
        VORN::diagnostic_t record = makeDiagnostic(
            *currentDocument, e.getStart(), e.getEnd(), e.what(),
            runtimeContext(currentDocument.get(), e.getStart(), e.getEnd(), e.getContext()));
        system.reset();
        dropCurrentModel();
        writeInitialStateFailure(record);
        return;
    }

    // The model's texts stay with it: an error met while it runs quotes the
    // expression as it was written, not as the server would print it.
    std::ostream& out = protocolOutput();
    out << "ok\n";
    writeDiagnostics("warning", currentDocument->getWarnings(), leftOutWarnings(*currentDocument));
    out << ".\n1\n";
    writeListing(*system, format);
}

// A model in the older syntax sent to a server that reads the current one
// fails with syntax errors that say nothing of the cause. When the text has
// a syntax error and loads without errors in the older syntax, the first
// error says so; the second reading costs only documents that fail anyway.
std::string olderSyntaxHint(const std::string& text, const VORN::TimedAutomataSystem& document)
{
    if (oldSyntax) return std::string();
    bool syntaxError = false;
    for (const VORN::diagnostic_t& error : document.getErrors())
        syntaxError = syntaxError || error.message.rfind("$syntax_error", 0) == 0;
    if (!syntaxError) return std::string();
    VORN::TimedAutomataSystem older;
    VORN::loadXmlModelText(text, older, false);
    if (older.hasErrors()) return std::string();
    return " (the model is written in the older syntax of the modelling language: the server "
           "reads it when started with KELMIR_OLD_SYNTAX set)";
}

void newXMLSystem(int format)
{
    releaseModelChecker();
    std::ostringstream stream;
    if (!readDocument(stream)) throw ProtocolError("Protocol violation when receiving system");
    // One copy of the text serves the reading and the model kept: a model
    // can be a hundred megabytes.
    std::string text = std::move(stream).str();

    auto document = std::make_unique<VORN::TimedAutomataSystem>();
    VORN::loadXmlModelText(text, *document, !oldSyntax, true);
    if (document->hasErrors()) {
        // The previous model stays current; its checker is rebuilt on demand.
        writeRejection(*document, olderSyntaxHint(text, *document), true);
        return;
    }
    replaceCurrentModel(std::move(document), std::move(text), [format] { checkNewModel(format); });
}

} // namespace

void newXMLSystem2() { newXMLSystem(2); }
void newXMLSystem3() { newXMLSystem(3); }

} // namespace server
