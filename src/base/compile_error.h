#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"

// A model or query that cannot be compiled. The message is as a rule a "$"
// key that the client translates; the source span points at the offending
// expression, (0, 2147483647) when no particular place applies.
class CompileError : public ClientError {
public:
    static constexpr int32_t NO_START = 0;
    static constexpr int32_t NO_END = 2147483647;

    explicit CompileError(const std::string& message, int32_t start = NO_START,
                          int32_t end = NO_END)
        : ClientError(message), start(start), end(end)
    {}

    int32_t getStart() const noexcept { return start; }
    int32_t getEnd() const noexcept { return end; }

private:
    int32_t start;
    int32_t end;
};
