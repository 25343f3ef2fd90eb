#pragma once

// One query through the model checker, from its compiled formula to its
// result (query_run.cpp, query_run_extremes.cpp): the checks the model must
// pass, the preparation for the query, the run by kind (the symbolic
// searches, the statistical kinds through the installed runner, sup and inf
// with their growing clocks), the verdict and the result text.
//
// It is a part of its own because what it holds lives for one query (the
// job, its result text, the sup/inf table, the settings for growing
// clocks), while the model checker holds what lives for the model (the
// compiled system, the setup and the search kept between queries). The one
// exception, the mark of a stopped clock, goes with the prepared list, but
// only the runs on that list read and write it. The model checker holds one
// and hands it every check.

#include <cstdint>
#include <memory>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "model/extrapolation.h"
#include "verifier/checker/job.h"
#include "verifier/checker/statistical_runner.h"
#include "verifier/core/pipeline_settings.h"

namespace VORN {
class TimedAutomataSystem;
} // namespace VORN

class ModelChecker;
class SymbolicSearch;

class QueryRun {
public:
    // Neither copied nor assigned: it holds its checker and the sup/inf
    // table it owns.
    explicit QueryRun(ModelChecker& checker) noexcept : checker(checker) {}

    // Checks one query and returns its verdict, result text and trace; the
    // job's status follows the check. Evaluation and compilation errors of
    // the query become document errors and JS_ERROR; other exceptions leave.
    QueryResult check(AbstractJob& job);

    // The query being checked; null for a preparation without one.
    AbstractJob* job() const noexcept { return currentJob; }
    void setJob(AbstractJob* job) noexcept { currentJob = job; }

    // The result text of the last query. The statistical checkers append
    // to it, the verdict writes the text of its kind into it.
    const std::string& getFeedback() const noexcept { return feedback; }
    std::string& feedbackText() noexcept { return feedback; }
    // The table a sup or inf query folds into (null for other kinds); the
    // compilation of its formula makes it.
    SupFeedbackEntry* getSupFeedback() const noexcept { return supFeedback.get(); }
    std::unique_ptr<SupFeedbackEntry[]>& supFeedbackTable() noexcept { return supFeedback; }

    // Drops what the last query left with the list it ran on: the sup/inf
    // table and the mark of a stopped clock. The model checker calls it
    // before it drops the list.
    void endQuery() noexcept
    {
        supFeedback.reset();
        listMetStoppedClock = false;
    }

    // Runs the current job by its kind on search; the statistical kinds
    // need none.
    RunResult runOn(SymbolicSearch* search);
    // The query on search (the one prepare built or kept, or the search on
    // exact zones that takes its place), with the mark of a delay that met
    // a stopped clock as the prepared list left it; the mark it ends with
    // stays with the list and is the result's metStoppedClock. A first
    // search runs only where no clock stops, and leaves the mark alone.
    RunResult runOnPreparedList(SymbolicSearch* search);

    // A sup or inf query over a clock that some run lets grow for ever gets
    // finite bounds for its clocks (clock_growth.h), so that its search
    // ends. On by default; tests switch it off, or give every listed clock
    // one fixed bound instead (0: the bounds of the analysis), to compare.
    void setBoundGrowingClocks(bool on, int32_t fixedBound = 0) noexcept
    {
        boundGrowingClocksEnabled = on;
        fixedGrowingClockBound = fixedBound;
    }

private:
    // Everything of check after the first compilation: the model's
    // restrictions, then the query prepared, run and judged, where
    // evaluation and compilation errors become document errors and
    // JS_ERROR; "#tau" goes with the query, whatever way it ends.
    void checkCompiled(const ExtrapolationInfo& bounds, AbstractJob& job);
    // Prepares the checker for the job and compiles the formula again (the
    // preparation may have compiled the model anew).
    void prepareFor(const ExtrapolationInfo& bounds, AbstractJob& job);
    // Runs the prepared query, keeps its trace in the job and sets the
    // verdict.
    void runAndJudge(AbstractJob& job);
    // What the check of job gives back: its status, the result text and
    // its trace.
    QueryResult resultOf(const AbstractJob& job) const;
    // A statistical kind, through the installed runner.
    RunResult runStatistical(RunResult (StatisticalRunner::*function)(ModelChecker&, AbstractJob&));
    // A sup or inf query on search, or, where one of its clocks can grow
    // for ever, on a search of its own that bounds those clocks
    // (query_run_extremes.cpp).
    RunResult runExtremes(SymbolicSearch& search);
    // The query's clock bounds with those finite bounds; false where the
    // search needs none or the analysis does not apply.
    bool growingClockBounds(ExtrapolationInfo& bounded) const;

    ModelChecker& checker;
    AbstractJob* currentJob = nullptr;
    std::string feedback;
    std::unique_ptr<SupFeedbackEntry[]> supFeedback;
    // Whether a delay of the searches that filled the pipeline's list met a
    // stopped clock: a query that reuses the list finds goals among states
    // whose delays it does not compute again.
    bool listMetStoppedClock = false;
    bool boundGrowingClocksEnabled = true;
    int32_t fixedGrowingClockBound = 0;
};

// Records the exception as an error of the document: evaluation and
// compilation errors of the model or of a query are the client's, and the
// reply reports them with the document's errors.
void recordDocumentError(VORN::TimedAutomataSystem& document,
                         const CannotEvaluateExpression& error);
void recordDocumentError(VORN::TimedAutomataSystem& document, const CompileError& error);
