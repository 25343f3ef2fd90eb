#pragma once

// A client's reader of the server's replies, written from the reply
// grammars of docs/protocol.md and nothing else: given the command just
// sent, it reads exactly one reply from the server's output and fails the
// running test (with the line and what was expected) on any byte that the
// guide does not allow. What it read is returned in a form a client would
// use next: states to send back, the transitions a concrete state offers,
// verdicts, result lines and plots.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reply {

// The error-context block: where a diagnostic is and what it says.
struct ErrorContext {
    std::string path;               // XML path of the text, empty for a query
    std::vector<uint64_t> position; // start line, start column, end line, end column
    std::string message;
    std::string context;
};

// One binding record of an edge: "process binding values... ;".
struct Binding {
    int64_t process = 0;
    int64_t binding = 0;
    std::vector<int64_t> values;
};

// A transition as the server writes it: the number of edges, then the
// binding records of every edge.
struct Transition {
    int64_t edgeCount = 0;
    std::vector<Binding> bindings;

    // The transition as concreteGetSuccessor reads it: the number of
    // records, then per record the process, the binding, the number of
    // select values and the values.
    std::string message() const;
};

// A symbolic state: locations, zone constraints "i j v", values.
struct SymbolicState {
    struct Constraint {
        int64_t i = 0, j = 0, v = 0;
    };
    std::vector<int64_t> locations;
    std::vector<Constraint> zone;
    std::vector<int64_t> values;

    // The state as getTransitions and modelCheckFromState read it.
    std::string message() const;
};

// One delay bound: a value (or infinity) and its flag (1 strict).
struct DelayBound {
    bool infinite = false;
    double value = 0;
    int flag = 0;
};

// A concrete state: locations, value pairs (value and rate flag or 0), and
// the latest delay the invariants allow.
struct ConcreteState {
    struct Pair {
        std::string value; // as written, so that a client sends it back unchanged
        int64_t flag = 0;
    };
    std::vector<int64_t> locations;
    std::vector<Pair> pairs;
    DelayBound latestDelay;

    // The state as concreteGetSuccessor reads it: the process count and
    // locations, the value count and the values (no flags, no delay).
    std::string message() const;
};

// One enabled transition of a concrete state.
struct ConcreteRecord {
    bool uncontrollable = false;
    DelayBound enabledFrom, enabledTo; // when its guards hold
    DelayBound firingFrom, firingTo;   // when taking it is allowed
    Transition transition;
};

// One symbolic record of getTransitions: "0" successor, "2" guard zone
// without successor, "1" deadlocked zone, "3" evaluation error.
struct SymbolicRecord {
    char kind = '0';
    SymbolicState source; // the state of "1" records too
    Transition transition;
    SymbolicState target;
    ErrorContext error;
};

struct Process {
    std::string name;
    std::string templateName;
    std::vector<std::pair<std::string, std::string>> arguments; // parameter, argument text
};

// One line of plot text: its kind letter and what follows, un-escaped.
struct PlotLine {
    char kind = 'P';
    std::string text;
};

struct Reply {
    bool wellFormed = false;
    std::string status;  // "ok" or "error"
    std::string message; // the text of an error reply, or the block of an ok reply
    int progressLines = 0;
    std::string nested; // the nested status ("ok", "error"), where the command has one
    std::optional<ErrorContext> errorContext;

    // getSystemInfo
    std::vector<int64_t> memory;

    // newXMLSystem2/3
    std::vector<std::pair<std::string, ErrorContext>> diagnostics; // "error"/"warning"
    bool loaded = false;
    std::vector<std::string> variables, clocks, ganttCharts;
    std::vector<Process> processes;

    // getInitialState, getTransitions
    std::optional<SymbolicState> symbolicState;
    std::vector<SymbolicRecord> symbolicRecords;

    // concreteGetInitial, concreteGetSuccessor
    std::optional<ConcreteState> concreteState;
    std::vector<ConcreteRecord> concreteRecords;
    // After the new state of concreteGetSuccessor: "ok" before its records,
    // "error" when listing them failed (the error context is then set),
    // "refused" when the simulator cannot follow the state (the message is
    // then set).
    std::string listing;
    std::vector<std::string> ganttIntervals; // the numbers of the Gantt line

    // modelCheck, modelCheckFromState
    char verdict = 0;
    std::string resultText;               // the "M " text
    std::vector<std::string> resultLines; // the "R " lines
    std::vector<PlotLine> plot;
    // Symbolic trace: its states and the transitions between them.
    bool symbolicTrace = false;
    int64_t traceLength = 0, loopLength = 0;
    std::vector<SymbolicState> traceStates;
    std::vector<Transition> traceTransitions;
    // Concrete (statistical) witness run.
    bool concreteTrace = false;
    int64_t concreteTransitions = 0;
    std::vector<std::string> concreteTraceLines;    // "2 ...", "0 ...", "1 ..." as written
    std::vector<ConcreteState> concreteTraceStates; // the "2" lines, read
};

class ReplyReader {
public:
    // The whole standard output of one server run.
    explicit ReplyReader(std::string output);

    // The greeting, "ok" and ".".
    bool greeting();

    // Reads the reply to the command just sent (the command line, for
    // example "modelCheck"); a command that gets no reply ("quit") reads
    // nothing. Fails the running test and returns a reply that is not
    // well-formed on the first byte out of grammar; after that every read
    // fails at once.
    Reply read(const std::string& command);

    // Whether everything the server wrote has been read.
    bool atEnd() const { return at >= output.size(); }
    // The line number of the next line (1-based), for messages.
    size_t lineNumber() const { return line + 1; }

private:
    struct OutOfGrammar {
        std::string what;
    };

    [[noreturn]] void fail(const std::string& expected) const;
    std::string nextLine();
    std::string peekLine() const;
    std::string block();
    void expect(const std::string& text);
    int64_t integer(const std::string& text, const char* what) const;

    void readBody(const std::string& command, Reply& reply);
    bool nestedStatus(Reply& reply);
    void readLoad(Reply& reply);
    ErrorContext errorContext();
    SymbolicState symbolicState();
    Transition transitionLine(const std::string& text) const;
    void readTransitions(Reply& reply);
    ConcreteState concreteStateText(const std::string& text, bool trailingStatus) const;
    DelayBound delayBound(std::vector<std::string>& words, size_t& k) const;
    void readConcreteSuccessor(Reply& reply);
    void readQuery(Reply& reply);
    void readResultPart(Reply& reply);
    void readTracePart(Reply& reply);
    void checkPlotLine(const std::string& text) const;

    std::string output;
    size_t at = 0;
    size_t line = 0;
    bool failed = false;
    bool progress = false;
};

} // namespace reply
