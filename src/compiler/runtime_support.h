#pragma once

// Small helpers shared by the compiler's passes that build run-time
// expressions and the executable model.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>

#include "model/id_ranges.h"
#include "modellib/expression.h"

class Compiler;

namespace compiler_support {

// CompileError with message at e's position (no position for the empty
// expression).
[[noreturn]] void failAt(const VORN::expression_t& e, const std::string& message);

// Takes back the code and the variable cells added after its construction
// unless keep was called: a failed build leaves program and variable table
// as they were.
class BuildFrame {
public:
    explicit BuildFrame(Compiler& compiler);
    ~BuildFrame();
    BuildFrame(const BuildFrame&) = delete;
    BuildFrame& operator=(const BuildFrame&) = delete;
    void keep() noexcept { kept = true; }

private:
    Compiler& compiler;
    int32_t codeStart;
    size_t statics;
    size_t dynamics;
    bool kept = false;
};

// Runs a step of range analysis; an expression it has no rule for becomes
// a CompileError at its position (e's when the analysis gives none).
void analyse(const VORN::expression_t& e, const std::function<void()>& step);

// The number of edges compiled since the last reset, over all processes of
// the system being compiled; the system compilation resets it.
int64_t& compiledEdges();

// The cells separated by ",".
void writeCells(std::ostream& os, const IdRanges& cells);

} // namespace compiler_support
