#include "server/query_commands.h"

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/system.h"
#include "server/client_watch.h"
#include "server/diagnostics.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/server_state.h"
#include "server/statistical_reply.h"
#include "server/symbolic_commands.h"
#include "verifier/checker/trace_path.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

#include <cerrno>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace server {

namespace {

// The trace part of a reply without a trace.
const char* const noTrace = "0 -1 0 \n";

// Reads the query document; end of input first is a protocol violation.
std::string readQuery()
{
    std::ostringstream text;
    if (!readDocument(text)) throw ProtocolError("Protocol violation when receiving property");
    return text.str();
}

void clearDiagnostics(VORN::TimedAutomataSystem& document)
{
    document.clearErrors();
    document.clearWarnings();
}

// Where in the query text an error is, as an error-context block would give
// it: " (line:column-line:column)", the end column one past the last
// character; nothing when the error has no place in the query (a model
// text, or a span the parser could not give).
std::string placeInQuery(const VORN::diagnostic_t& error)
{
    if (!error.start.path.empty() || !error.end.path.empty()) return std::string();
    const auto start = static_cast<uint32_t>(error.span.start);
    const auto end = static_cast<uint32_t>(error.span.end);
    if (start == 0 || start < error.start.position || end < error.end.position || end < start)
        return std::string();
    std::ostringstream place;
    place << " (" << error.start.line << ':' << (start - error.start.position + 1) << '-'
          << error.end.line << ':' << (end - error.end.position + 1) << ')';
    return place.str();
}

// The one property of the query text. Parse and type errors are the first
// error of the document.
ParsedProperty parseQuery(const std::string& query)
{
    base::ref<PropertyBuilder> builder;
    asInputError(
        [&] {
            builder = currentModelChecker->createPropertyBuilder();
            builder->parse(query.c_str());
        },
        false);
    VORN::TimedAutomataSystem& document = *currentDocument;
    if (document.hasErrors()) {
        // The client cannot highlight a place in the query without it.
        const VORN::diagnostic_t& first = document.getErrors().front();
        // The place stays whole however long the message is.
        const std::string message = echoedText(first.message, placeInQuery(first));
        clearDiagnostics(document);
        throw InputError(message);
    }
    if (builder->getProperties().size() != 1)
        throw ProtocolError("$Can_only_handle_one_property_at_a_time");
    return builder->getProperties().front();
}

void readProgressFigures(Job& job)
{
    readMemoryInfo(job.memoryInfo);
    job.processPeak.updatePeak();
}

char verdictLetter(JobStatus verdict)
{
    switch (verdict) {
    case JS_SATISFIED: return 'T';
    case JS_NOT_SATISFIED: return 'F';
    case JS_MAYBE_SATISFIED: return 'M';
    case JS_MAYBE_NOT_SATISFIED: return 'N';
    case JS_ERROR: return 'E';
    default: throw Bug("Internal error");
    }
}

// The diagnostic trace, replayed as a path from where the query started,
// as the text of the reply's trace part.
std::string symbolicTracePart(const QueryResult& result, const Job& job)
{
    const TraceRef whole = ConcatTrace::concat(result.trace, result.loopTrace);
    PathRef path;
    auto replay = [&] {
        base::ref<System> system = currentModelChecker->getSystem();
        // A check from a client's state has its trace from that state, not
        // from the model's initial state.
        const base::Pooled<SymbolicState> initial(
            job.startState != nullptr ? job.startState->clone() : system->getInitialState());
        // The search started the meta variables from their declared values.
        system->resetMetaValues();
        // A liveness trace ends where its run stays for ever: in the piece
        // of its last state that shows it.
        WitnessEnd end;
        end.predicate = result.witnessPredicate.get();
        end.loop = result.loopTrace ? result.loopTrace->size() : 0;
        path = buildTracePath(currentModelChecker->getFilterConfiguration(), initial.get(),
                              whole.get(), result.goal.get(),
                              result.witnessPredicate ? &end : nullptr);
    };
    if (result.verdict == JS_ERROR) {
        // The trace of an error shows how the failing state was reached.
        // With priorities or broadcast channels the replay computes every
        // transition of the states on the way, also those the search had not
        // come to, and may meet the model's error before the end: the answer
        // is then the error alone.
        try {
            replay();
        } catch (const std::exception& e) {
            if (!isModelError(e)) throw;
            path.reset();
        }
        if (!path) return noTrace;
    } else {
        asInputError(replay, false);
        if (!path) throw ProtocolError("$Cannot_generate_trace");
    }

    std::ostringstream text;
    text << "0\n"
         << whole->size() << ' ' << (result.loopTrace ? result.loopTrace->size() : 0) << '\n';
    Path* node = Path::linkForward(path.get());
    node->getState()->printProtocol(text, true);
    for (node = node->getNext(); node != nullptr; node = node->getNext()) {
        const Transition transition = node->getTransition();
        text << edgeCount(transition) << ' ';
        for (Transition e = transition; e != nullptr && *e != nullptr; ++e)
            (*e)->printSelectValues(text);
        text << "\n.\n";
        node->getState()->printProtocol(text, true);
    }
    text << "\n.\n";
    return text.str();
}

// The trace part of the reply. It is made before the reply starts: a trace
// that cannot be made is the error reply of the query, never an error inside
// its reply.
std::string tracePart(const QueryResult& result, const Job& job)
{
    if (result.trace) return symbolicTracePart(result, job);
    if (job.concreteTrace) return concreteTracePart(job);
    return noTrace;
}

// The reply after the progress lines, up to its trace part: "ok", the
// verdict, the error block of an "E", the result text and the result part.
// It is composed whole before a byte of it is written, so that a figure that
// cannot be computed, or a fault met on the way, is the command's error
// reply and never an error inside a reply begun.
std::string replyText(const QueryResult& result, const Job& job, const std::string& query)
{
    std::ostringstream text;
    ProtocolStreams into(protocolInput(), text);
    std::ostream& out = protocolOutput();
    VORN::TimedAutomataSystem& document = *currentDocument;
    out << "ok\n" << verdictLetter(result.verdict) << '\n';
    if (result.verdict == JS_ERROR && document.hasErrors()) {
        VORN::diagnostic_t error = document.getErrors().back();
        // An expression of the model that failed while the query ran is
        // quoted from the model; one of the query from the query's text.
        if (!error.start.path.empty())
            error.context =
                runtimeContext(&document, error.span.start, error.span.end, error.context);
        else
            nameAsWritten(error, sourceAt(error, query));
        writeErrorBlock(error, &query);
    }

    if (!result.text.empty()) {
        out << "M ";
        writeEscaped(result.text);
        out << "\\\n";
    }
    if (job.isStatisticalKind())
        writeStatisticalResult(result, job);
    else
        out << ".\n";
    return text.str();
}

} // namespace

void Job::tick(SymbolicState*)
{
    ++tickTotal;
    if (tickCount <= tickLimit) {
        ++tickCount;
        return;
    }
    const float elapsed = stopwatch.lap();
    // The clock is read only now and then; so is whether anyone waits.
    if (clientGone()) throw ClientGone();
    if (elapsed > 0.5f) {
        readProgressFigures(*this);
        tickLimit = static_cast<int>(static_cast<float>(tickCount) / elapsed);
        writeProgressLine(*this);
        lastProgressTime = processPeak.wallClock;
    } else {
        tickLimit = tickLimit == 0 ? 1 : tickLimit * 2;
    }
    tickCount = 1;
}

void Job::fail(const char* message) { throw ProtocolError("%s", message); }

void writeProgressLine(Job& job)
{
    // The entry is looked up for every line: the providers of an earlier
    // exploration may be gone, and an entry kept from then would dangle.
    int load = 0;
    job.loadEntry = job.statisticsCollector ? job.statisticsCollector->find("Load") : nullptr;
    if (job.loadEntry != nullptr && job.loadEntry->provider != nullptr)
        load = job.loadEntry->provider->getStatistic(job.loadEntry->id);
    const ProcessInfo& peak = job.processPeak;
    const MemoryInfo& memory = job.memoryInfo;
    std::ostream& out = protocolOutput();
    out << "progress\n"
        << load << ' ' << peak.virtualSize << ' ' << peak.residentSize << ' ' << memory.cached
        << ' ' << memory.physFree << ' ' << peak.swapped << ' ' << memory.swapFree << ' '
        << peak.userTime << ' ' << peak.systemTime << ' ' << peak.wallClock << " .\n";
    out.flush();
}

void runQuery(Job& job, const std::string& query)
{
    std::ostream& out = protocolOutput();
    if (serverOptions.progress) {
        readProgressFigures(job);
        writeProgressLine(job);
    }
    // Each query runs in the mode it needs, whatever the simulator commands
    // left: symbolic, or concrete for the statistical kinds.
    base::ref<System> system = currentModelChecker->getSystem();
    std::optional<MetaValuesKept> simulatorMeta;
    if (system) {
        system->mode = job.isStatisticalKind() ? 1 : 0;
        // An answer depends on the model, the query and the options alone:
        // the meta variables start from their declared values, and a
        // simulation under way finds them again as its last step left them.
        simulatorMeta.emplace(*system);
        system->resetMetaValues();
    }
    QueryResult result;
    asInputError([&] { result = currentModelChecker->check(job); }, true);
    job.onFinished();
    if (serverOptions.progress) {
        readProgressFigures(job);
        writeProgressLine(job);
    }
    const std::string trace = tracePart(result, job);
    const std::string reply = replyText(result, job, query);
    // The diagnostics belong to this query only.
    clearDiagnostics(*currentDocument);
    out << reply << trace;
}

void modelCheck()
{
    try {
        ensureModelChecker();
    } catch (...) {
        // Whatever refused the command (no model, or a model the checker
        // cannot take with these options), the query is read all the same,
        // so that its lines are not taken for commands.
        readQuery();
        throw;
    }
    const std::string query = readQuery();
    base::ref<Job> job(new Job(parseQuery(query)));
    runQuery(*job, query);
}

void modelCheckFromState()
{
    try {
        ensureModelChecker();
    } catch (...) {
        if (discardSymbolicState()) readQuery();
        throw;
    }
    std::string error;
    base::Pooled<SymbolicState> state(readSymbolicState(*currentModelChecker->getSystem(), error));
    const std::string query = readQuery();
    if (!state) throw ProtocolError("%s", error.c_str());
    base::ref<Job> job(new Job(parseQuery(query)));
    job->setStartState(state.release());
    runQuery(*job, query);
}

void getSystemInfo()
{
    MemoryInfo memory;
    errno = 0;
    readMemoryInfo(memory);
    if (errno != 0) std::cerr << "Error while getting memory info: " << errno;
    if (memory.totalWithSwap > 0) serverOptions.progress = true;
    std::ostream& out = protocolOutput();
    out << "ok\n"
        << static_cast<int64_t>(memory.totalWithSwap) << ' '
        << static_cast<int64_t>(memory.physTotal) << ' ' << static_cast<int64_t>(memory.swapTotal)
        << "\n.\n";
    out.flush();
}

} // namespace server
