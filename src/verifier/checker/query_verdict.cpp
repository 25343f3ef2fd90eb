/*
 * Turns the end of a run into the query's verdict and its result text. outcomeOf first reduces
 * what the run found and how exact it was to one Outcome; judgeQuery then maps that through
 * verdictOf to a job status according to the kind of query. Statistical kinds append their text to
 * the feedback, sup and inf replace it, and the plain symbolic kinds leave it untouched. Nothing
 * is kept between calls, but judgeQuery relies on the run having filled the job's numeric results
 * or the sup/inf table beforehand.
 */
#include "verifier/checker/query_verdict.h"

#include <algorithm>
#include <sstream>

#include "base/exceptions.h"
#include "modellib/system.h"

namespace {

// The verdict of a kind whose answer is "no" when a goal is reached (A[],
// A<>, -->, scenarios) or "yes" (E<>, E[], the statistical kinds).
JobStatus verdictOf(bool goalRefutes, Outcome outcome)
{
    // Inexact outcomes keep their direction but weaken to a "maybe": an approximate hit gives A[]
    // JS_MAYBE_NOT_SATISFIED and E<> JS_MAYBE_SATISFIED.
    switch (outcome) {
    case Outcome::EXACT_HIT: return goalRefutes ? JS_NOT_SATISFIED : JS_SATISFIED;
    case Outcome::NO_HIT: return goalRefutes ? JS_SATISFIED : JS_NOT_SATISFIED;
    case Outcome::APPROXIMATE_HIT: return goalRefutes ? JS_MAYBE_NOT_SATISFIED : JS_MAYBE_SATISFIED;
    case Outcome::NO_HIT_UNDER_APPROXIMATION:
        return goalRefutes ? JS_MAYBE_SATISFIED : JS_MAYBE_NOT_SATISFIED;
    }
    return JS_ERROR;
}

bool isHit(Outcome outcome)
{
    return outcome == Outcome::EXACT_HIT || outcome == Outcome::APPROXIMATE_HIT;
}

// Keeps a printed interval within [0,1]: an estimate of 0.98 with epsilon 0.05 prints as [0.93,1].
double clampProbability(double p) { return std::min(1.0, std::max(0.0, p)); }

// The text of one supremum or infimum element.
void writeExtreme(std::ostream& os, bool supremum, bool clock, const SupFeedbackEntry& entry)
{
    // No state met the condition: there is no value to give, clock or not.
    if (!entry.seen) {
        os << " ???\n";
        return;
    }
    if (supremum) {
        if (!clock) {
            // A supremum is read from low and an infimum from high; values that are not clocks are
            // stored plainly, without a strictness bit.
            os << " <= " << entry.low << "\n";
        } else if (entry.low == 0x7ffffffe) {
            // The unbounded value must be tested before decoding, or it would print as the finite
            // bound 1073741823.
            os << " < inf\n";
        } else {
            // The lowest bit marks a bound that is attained and the rest is its value: 11 prints "
            // <= 5", 10 prints " < 5".
            os << ((entry.low & 1) != 0 ? " <= " : " < ") << (entry.low >> 1) << "\n";
        }
    } else {
        if (!clock) {
            os << " >= " << entry.high << "\n";
        } else {
            os << ((entry.high & 1) != 0 ? " >= " : " > ") << (entry.high >> 1) << "\n";
        }
    }
}

} // namespace

Outcome outcomeOf(bool found, bool overApproximate, bool stopped, bool bitState)
{
    if (overApproximate || stopped) {
        if (found) return Outcome::APPROXIMATE_HIT;
        // Over-approximation only adds behaviour, so a miss there is conclusive. Stopped clocks
        // alone do not make up for states a bit-state search may skip, so that miss stays open.
        return !overApproximate && bitState ? Outcome::NO_HIT_UNDER_APPROXIMATION : Outcome::NO_HIT;
    }
    if (found) return Outcome::EXACT_HIT;
    return bitState ? Outcome::NO_HIT_UNDER_APPROXIMATION : Outcome::NO_HIT;
}

// For sup and inf, supFeedback must hold an entry for each listed expression; other kinds never
// read it, so it may be null.
void judgeQuery(AbstractJob& job, Outcome outcome, const OptionRecord& options,
                const SupFeedbackEntry* supFeedback, std::string& feedback)
{
    const bool hit = isHit(outcome);
    std::ostringstream text;
    const double x = job.resultValue;
    switch (job.kind) {
    case PK_AG:
    case PK_AF:
    case PK_LEADSTO:
    case PK_SCENARIO: job.setStatus(verdictOf(true, outcome)); return;
    case PK_EF:
    case PK_EG:
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: job.setStatus(verdictOf(false, outcome)); return;
    case PK_MITL:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr("
                 << "MITL "
                 << ") in [" << clampProbability(x - options.epsilon) << ","
                 << clampProbability(x + options.epsilon) << "]\nwith confidence "
                 << 1 - options.alpha << ".\n";
        }
        break;
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST: {
        job.setStatus(verdictOf(false, outcome));
        const char* path = job.kind == PK_PR_BOX_TEST ? "[] ..." : "<> ...";
        // Each hypothesis has its own error level: accepting H0 reports 1 - beta, accepting H1
        // reports 1 - alpha.
        if (hit) {
            text << "H0: Pr(" << path << ") >= " << x + options.deltaPlus << "\nwith confidence "
                 << 1 - options.beta << ".\n";
        } else {
            text << "H1: Pr(" << path << ") <= " << x - options.deltaMinus << "\nwith confidence "
                 << 1 - options.alpha << ".\n";
        }
        break;
    }
    case PK_PR_BOX:
    case PK_PR_DIAMOND:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr(" << (job.kind == PK_PR_BOX ? "[] ..." : "<> ...") << ") in ["
                 << clampProbability(job.lowerBound) << "," << clampProbability(job.upperBound)
                 << "]\nwith confidence " << 1 - options.alpha << ".\n";
        }
        break;
    case PK_PR_COMPARE:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr(..)/Pr(..) >= " << options.u1;
        } else {
            text << "Pr(..)/Pr(..) <= " << options.u0;
        }
        text << " with confidence " << 1 - options.alpha << ".\n";
        break;
    case PK_EXPECTATION:
        job.setStatus(verdictOf(false, outcome));
        if (hit) text << (job.maximise != 0 ? "E(max) = " : "E(min) = ") << x << "\n";
        break;
    case PK_SUP:
    case PK_INF: {
        job.setStatus(verdictOf(false, outcome));
        const bool supremum = job.kind == PK_SUP;
        text << (supremum ? "sup{" : "inf{") << job.getSourceExpression(0).toString() << "}:\n";
        // Expression 0 is the condition shown in the braces, so listed expression i has its result
        // in table entry i - 1.
        for (size_t i = 1; i < job.getExpressionCount(); ++i) {
            const VORN::expression_t source = job.getSourceExpression(i);
            text << source.toString();
            const bool clock = source.getType().is(VORN::nodekind_t::CLOCK);
            writeExtreme(text, supremum, clock, supFeedback[i - 1]);
        }
        feedback = text.str();
        return;
    }
    case PK_AG_STAR:
    case PK_EF_STAR: throw Bug("Unsupported property type.");
    }
    // Appending keeps what the statistical checkers already wrote during the run.
    feedback += text.str();
}
