#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

// The program's own error classes outside the model library, the protocol
// layer and the compiler. Messages of the formatted family are formatted
// printf-style at the throw site into a fixed buffer, so a long message is
// cut, never overflows.

// Every error that the client's model, query, options or state can cause
// derives from this class, and only those do: the command loop answers one
// that no command turned into a reply of its own as bad input and goes on,
// while anything else that escapes a command is a fault of the program and
// ends the server. Whose fault an error is, is thus decided where it is
// thrown. An exception of a library that a client's input can provoke is
// translated into one where the library is called. Single inheritance from
// std::runtime_error keeps every catch of the standard classes as it was.
class ClientError : public std::runtime_error {
public:
    explicit ClientError(const std::string& message) : std::runtime_error(message) {}
    explicit ClientError(const char* message) : std::runtime_error(message) {}
};

// Runs f, a call into a library on figures the client's model or query
// decides. The library's run-time errors (Boost.Math's overflow and
// evaluation errors among them) are then the client's: each becomes a
// ClientError with its text. Its logic errors (std::domain_error,
// std::out_of_range) stay what they are, a broken precondition that the
// caller should have checked.
template <class F>
decltype(auto) callLibrary(F&& f)
{
    try {
        return f();
    } catch (const ClientError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw ClientError(e.what());
    }
}

// Internal logic error: misuse of an interface inside the program. Never a
// client's error, so it ends the server.
class Bug : public std::logic_error {
public:
    explicit Bug(const std::string& message) : std::logic_error(message) {}
    explicit Bug(const char* message) : std::logic_error(message) {}
};

// A model beyond a hard limit of the program (for instance the number of
// locations a system may have). The message is its only content.
class LimitExceeded : public ClientError {
public:
    explicit LimitExceeded(const std::string& message) : ClientError(message) {}
};

// The formatted errors of a model or a query that the checkers meet. The
// message lives in the object's own buffer, so making one never allocates.
class KelmirException : public ClientError {
public:
    ~KelmirException() override = default;
    const char* what() const noexcept override { return message; }

protected:
    // The empty text of the base needs no allocation.
    KelmirException() noexcept : ClientError("") { message[0] = '\0'; }
    // Formats with vsnprintf semantics into the 256-byte buffer.
    void format(const char* fmt, va_list args) noexcept;

    char message[256];
};

// A model or query that the checker refuses to run under the options set.
class SystemException : public KelmirException {
public:
    explicit SystemException(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// A model, a query or a parameter of either that fails once the checker
// works on it: a distribution's parameters out of its domain, two rates for
// one clock, a run count or confidence that gives no valid test, a scenario
// that does not resolve.
class ModelFailure : public KelmirException {
public:
    explicit ModelFailure(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

protected:
    ModelFailure() noexcept = default;
};

// Failure while computing the successors of a state. The message is taken as
// it is (never as a format), so text from a model cannot inject conversions.
class SuccessorException : public ModelFailure {
public:
    SuccessorException(const char* state, const char* context, const char* message);
    SuccessorException(const SuccessorException& other);
    SuccessorException& operator=(const SuccessorException&) = delete;
    ~SuccessorException() override;

    const char* getState() const noexcept { return state; }
    const char* getContext() const noexcept { return context; }

private:
    char* state;
    char* context;
};

// A model expression could not be evaluated on a state. Carries the source
// span of the failing expression ((0, 2147483647) when none applies), the id
// of the state (-1 when not known) and a context text. Thrown by value;
// callers that know better (an edge's guard) overwrite the position and
// throw a copy.
class CannotEvaluateExpression : public ClientError {
public:
    static constexpr int32_t NO_START = 0;
    static constexpr int32_t NO_END = 2147483647;

    CannotEvaluateExpression(const std::string& message, int32_t start, int32_t end,
                             int32_t stateId = -1, std::string context = std::string());
    explicit CannotEvaluateExpression(const std::string& message);

    int32_t getStart() const noexcept { return start; }
    int32_t getEnd() const noexcept { return end; }
    int32_t getStateId() const noexcept { return stateId; }
    const std::string& getContext() const noexcept { return context; }

    void setPosition(int32_t newStart, int32_t newEnd) noexcept
    {
        start = newStart;
        end = newEnd;
    }
    void setStateId(int32_t id) noexcept { stateId = id; }

private:
    int32_t start;
    int32_t end;
    int32_t stateId;
    std::string context;
};

// The initial state of a model violates the invariant of an initial
// location. Carries the source span and the text of that invariant.
class InitialStateUndefinedException : public ClientError {
public:
    InitialStateUndefinedException(int32_t start, int32_t end, std::string invariantText);

    int32_t getStart() const noexcept { return start; }
    int32_t getEnd() const noexcept { return end; }
    const std::string& getInvariantText() const noexcept { return invariantText; }

private:
    int32_t start;
    int32_t end;
    std::string invariantText;
};
