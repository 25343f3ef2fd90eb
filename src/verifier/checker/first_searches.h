#pragma once

// The searches of a query under other settings than the prepared ones
// (model_checker_first_search.cpp): a liveness query first searched under
// separate lower and upper bounds, a deadlock query under them over convex
// hulls, and a witness found over convex hulls looked for again on exact
// zones. Each is a SymbolicSearch of its own, built from a modified copy of
// the model checker's prepared SearchSetup and dropped after it, so that
// the prepared setup, its registry and its search stay as they are. The
// model checker holds one and asks it around its own run.

#include <cstdint>

#include "verifier/checker/job.h"

class ModelChecker;

class FirstSearches {
public:
    explicit FirstSearches(ModelChecker& checker) noexcept : checker(checker) {}
    FirstSearches(const FirstSearches&) = delete;
    FirstSearches& operator=(const FirstSearches&) = delete;

    // The answer of a first search that gives one: true with the result
    // when the current query is answered, false when it must run as
    // configured. A liveness query in the automatic setting whose only
    // call for per-location maximal bounds is its kind is first searched
    // under separate lower and upper bounds, an over-approximation: a
    // search without a witness there is the answer. Likewise an A[] or E<>
    // query whose only call for maximal bounds is the deadlock predicate:
    // a first search under lower and upper bounds, over convex hulls, that
    // finds no goal answers it; so does, when no trace is asked for, a
    // goal whose trace replays exactly. Any other outcome is thrown away.
    // What the model meets in a first search's widened zones (a
    // ClientError) leaves the query to the search as configured; any other
    // exception leaves.
    bool answer(RunResult& result);

    // Whether the witness of a liveness or leads-to search, found with a
    // trace over convex hulls, must be looked for again on exact zones; and
    // that search, whose verdict and trace replace the first one's.
    bool witnessOverHulls(const RunResult& result) const;
    RunResult runWitnessSearchOnExactZones();

    // On by default; tests and benchmarks switch the first searches off to
    // compare.
    void setEnabled(bool on) noexcept { enabled = on; }
    // How many first searches ran, and how many of them gave the answer.
    uint64_t getLowerUpperSearchCount() const noexcept { return lowerUpperSearches; }
    uint64_t getLowerUpperAnswerCount() const noexcept { return lowerUpperAnswers; }
    uint64_t getDeadlockSearchCount() const noexcept { return deadlockSearches; }
    uint64_t getDeadlockAnswerCount() const noexcept { return deadlockAnswers; }

private:
    // The current query, where the first searches are on, the prepared
    // extrapolation asks for the first search in question and a model is
    // compiled; null otherwise.
    const AbstractJob* candidate(bool asked) const;
    bool lowerUpperApplies() const;
    bool answerUnderLowerUpperBounds(RunResult& answer);
    bool deadlockApplies() const;
    bool answerDeadlockQuery(RunResult& answer);
    // What both first searches ask of the options and the model: that their
    // "no goal" is exact and the search as configured exact too.
    bool isExact() const;

    ModelChecker& checker;
    bool enabled = true;
    uint64_t lowerUpperSearches = 0;
    uint64_t lowerUpperAnswers = 0;
    uint64_t deadlockSearches = 0;
    uint64_t deadlockAnswers = 0;
};
