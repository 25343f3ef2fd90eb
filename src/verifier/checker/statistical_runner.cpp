/*
 * Keeps the one runner in a function-local static that owns it; installing another destroys the
 * old one, ending pointers get returned.
 */
#include "verifier/checker/statistical_runner.h"

#include <utility>

namespace {

std::unique_ptr<StatisticalRunner>& runnerSlot()
{
    static std::unique_ptr<StatisticalRunner> runner;
    return runner;
}

} // namespace

void InstalledStatisticalRunner::install(std::unique_ptr<StatisticalRunner> runner)
{
    runnerSlot() = std::move(runner);
}

StatisticalRunner* InstalledStatisticalRunner::get() { return runnerSlot().get(); }
