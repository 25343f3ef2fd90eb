#pragma once

// The compile error of an expression, placed at its span in the source.

#include <string>

#include "base/compile_error.h"
#include "modellib/expression.h"

namespace compiling {

[[noreturn]] inline void fail(const VORN::expression_t& e, const std::string& message)
{
    const VORN::srcspan_t p = e.getPosition();
    throw CompileError(message, p.start, p.end);
}

// The limits on the size of a model, past which the compiler refuses it.
enum class SizeLimit {
    Cells,      // the cells of one variable
    Elements,   // the elements of one array
    Processes,  // the processes of one template with free parameters
    Locations,  // the locations of the system
    Clocks,     // the clocks of the system
    Edges,      // the edges of the system
    Select,     // the edges of one select
    Gantt,      // the rows and entries of the Gantt charts
    Range,      // the values a quantifier or sum ranges over
    Unrolling,  // the bodies of nested quantifiers and sums
    Scalarset,  // the elements of one scalar set
    ArrayIndex, // the elements of an array an index can address
};

// The key of a model past a limit, and which limit it is, so that the user
// knows what to make smaller.
inline std::string sizeLimitMessage(SizeLimit limit)
{
    const char* what = "";
    switch (limit) {
    case SizeLimit::Cells: what = "a variable holds at most 16777216 cells"; break;
    case SizeLimit::Elements: what = "an array has at most 16777216 elements"; break;
    case SizeLimit::Processes:
        what = "a template with free parameters makes at most 16777216 processes";
        break;
    case SizeLimit::Locations: what = "a system has at most 16777216 locations"; break;
    case SizeLimit::Clocks:
        what = "a system has at most 32765 clocks, the reference clock included";
        break;
    case SizeLimit::Edges: what = "a system has at most 16777216 edges"; break;
    case SizeLimit::Select: what = "a select makes at most 16777216 edges"; break;
    case SizeLimit::Gantt: what = "the Gantt charts have at most 16777216 rows and entries"; break;
    case SizeLimit::Range: what = "a quantifier or sum ranges over at most 16777216 values"; break;
    case SizeLimit::Unrolling:
        what = "nested quantifiers and sums unroll to at most 16777216 bodies";
        break;
    case SizeLimit::Scalarset: what = "a scalar set has at most 16777216 elements"; break;
    case SizeLimit::ArrayIndex: what = "an array has at most 2147483647 elements"; break;
    }
    return std::string("$Size_limit_exceeded: ") + what;
}

// A model larger than the tables of the compiled system can hold.
[[noreturn]] inline void sizeLimit(SizeLimit limit) { throw CompileError(sizeLimitMessage(limit)); }

inline bool hasType(const VORN::expression_t& e, VORN::nodekind_t kind)
{
    return e.getType().is(kind);
}

// A clock itself rather than a value computed from clocks (an identifier,
// array element or record member of clock type): its value is the clock's
// number.
inline bool isPlainClock(const VORN::expression_t& e)
{
    using K = VORN::nodekind_t;
    const K kind = e.getKind();
    if (kind == K::DYNAMIC_EVAL) return hasType(e, K::CLOCK);
    return (kind == K::IDENTIFIER || kind == K::ARRAY || kind == K::DOT) && hasType(e, K::CLOCK);
}

} // namespace compiling
