#pragma once

// A job for tests of the verifier and the statistical checkers: it counts
// its progress ticks and otherwise behaves as the model checker's own job
// base does (a failure throws).

#include <cstdint>

#include "verifier/checker/job.h"
#include "verifier/checker/property_builder.h"

class TestJob : public AbstractJob {
public:
    explicit TestJob(const ParsedProperty& property = ParsedProperty{}) : AbstractJob(property) {}
    // A job of the PropertyKind given, with an empty formula.
    explicit TestJob(PropertyKind kind);

    void tick(SymbolicState*) override { ++ticks; }

    int64_t ticks = 0;
};
