#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

// The program's own error classes outside the model library, the protocol
// layer and the compiler. Messages are formatted printf-style at the throw
// site into a fixed buffer, so a long message is cut, never overflows.

// Internal logic error: misuse of an interface inside the program.
class Bug : public std::logic_error {
public:
    explicit Bug(const std::string& message) : std::logic_error(message) {}
    explicit Bug(const char* message) : std::logic_error(message) {}
};

// A hard limit of the program was exceeded (for instance the number of
// locations a system may have). The message is its only content.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
};

class KelmirException : public std::exception {
public:
    ~KelmirException() override = default;
    const char* what() const noexcept override { return message; }

protected:
    KelmirException() noexcept { message[0] = '\0'; }
    // Formats with vsnprintf semantics into the 256-byte buffer.
    void format(const char* fmt, va_list args) noexcept;

    char message[256];
};

class SystemException : public KelmirException {
public:
    explicit SystemException(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

class RuntimeException : public KelmirException {
public:
    explicit RuntimeException(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

protected:
    RuntimeException() noexcept = default;
};

class InvalidOptionsException : public KelmirException {
public:
    explicit InvalidOptionsException(const char* fmt, ...) noexcept
        __attribute__((format(printf, 2, 3)));
};

// Failure while computing the successors of a state. The message is taken as
// it is (never as a format), so text from a model cannot inject conversions.
class SuccessorException : public RuntimeException {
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
class CannotEvaluateExpression : public std::runtime_error {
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
class InitialStateUndefinedException : public std::runtime_error {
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
