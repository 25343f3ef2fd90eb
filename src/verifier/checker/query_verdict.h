#pragma once

// The verdict of a query and the result text of its kind, from what its
// search found and how far that can be trusted.

#include <string>

#include "verifier/checker/job.h"
#include "verifier/checker/option_record.h"

struct SupFeedbackEntry;

enum class Outcome { EXACT_HIT, NO_HIT, APPROXIMATE_HIT, NO_HIT_UNDER_APPROXIMATION };

// How far a run's answer can be trusted: a goal found only in an
// over-approximation, or past stopped clocks that the exact check did not
// follow, is an approximate hit; no goal found under the under-approximation
// of bit-state hashing may have missed one.
Outcome outcomeOf(bool found, bool overApproximate, bool stopped, bool bitState);

// Sets the job's status by its kind and the outcome, and writes the result
// text of the kind: the sup/inf table (from supFeedback) replaces feedback,
// every other text is appended to it (after what a statistical checker
// wrote there).
void judgeQuery(AbstractJob& job, Outcome outcome, const OptionRecord& options,
                const SupFeedbackEntry* supFeedback, std::string& feedback);
