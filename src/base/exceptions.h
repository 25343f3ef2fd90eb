#pragma once

#include <cstdarg>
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
