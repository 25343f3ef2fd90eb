#pragma once

#include "model/symbolic_state.h"

// Asks `keep` whether a filter lets its state through. A state the filter
// drops, or whose test throws, goes back to its pool here, so no filter can
// leak it on either path; a kept state stays with the element it came in.
// Inline and taking the test as a template argument, so the per-state path of
// a filter costs no call or allocation more than the hand-written form.
template <class Keep>
inline bool keepOrRelease(SymbolicState* state, Keep&& keep)
{
    bool kept;
    try {
        kept = keep();
    } catch (...) {
        state->release();
        throw;
    }
    if (!kept) state->release();
    return kept;
}
