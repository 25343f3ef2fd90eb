#pragma once

// Supremum and infimum queries: every newly stored state that satisfies the
// condition folds its values of the listed expressions into the model
// checker's table of running extremes. A state goes on to the stop sink only
// when no better value is possible any more (every record reached the end of
// its expression's range), which ends the search early; every other state is
// returned to its pool here.
//
// The job's expression 0 is the condition, 1 onwards the listed expressions;
// record i of the table ("verifier:SUP_FEEDBACK") belongs to expression i + 1.

#include "pipeline/pipeline.h"
#include "verifier/core/pipeline_settings.h"
#include "verifier/core/search_job.h"
#include "verifier/core/successor.h"

class ReachabilityExtremeFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // "verifier:SUP_FEEDBACK" (SupFeedbackEntry*, not owned) and
    // "verifier:JOB"; other keys are ignored.
    void setProperty(const pipeline::Property& property) override;
    bool put(Successor* successor) override;

protected:
    // Folds the value into the record; true when the record is complete.
    virtual bool fold(SupFeedbackEntry& record, int32_t value) const = 0;

private:
    SupFeedbackEntry* feedback = nullptr;
    SearchJob* job = nullptr;
};

// Raises low to the greatest value seen; for a clock "<= c" is greater than
// "< c", as the encoding orders them.
class ReachabilitySup : public ReachabilityExtremeFilter {
protected:
    bool fold(SupFeedbackEntry& record, int32_t value) const override;
};

// Lowers high to the least value seen; for a clock ">= c" is less than
// "> c", which the encoding orders the other way.
class ReachabilityInf : public ReachabilityExtremeFilter {
protected:
    bool fold(SupFeedbackEntry& record, int32_t value) const override;
};
