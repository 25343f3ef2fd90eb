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

} // namespace compiling
