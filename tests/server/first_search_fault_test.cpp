// A first search may give up on what the model meets under its widened
// zones and leave the query to the search as configured, but a fault of the
// program inside it is no such thing: it ends the server like a fault
// anywhere else.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "server/command_loop.h"
#include "server/model_commands.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/query_commands.h"
#include "server/server_state.h"
#include "support/examples.h"
#include "verifier/checker/model_checker.h"
#include "verifier/core/filter_names.h"

namespace {

struct Outcome {
    std::string out;
    server::CommandOutcome outcome;
};

Outcome run(void (*handler)(), const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    server::ProtocolStreams streams(in, out);
    const server::CommandOutcome outcome = server::runGuarded(handler);
    return {out.str(), outcome};
}

pipeline::Connectable* faultyFilter(const FilterConfiguration*)
{
    throw Bug("a fault inside the first search");
}

pipeline::Connectable* failingFilter(const FilterConfiguration*)
{
    throw ModelFailure("the model fails inside the first search");
}

// A checker whose deadlock first search (and only that, since only it
// extrapolates within the invariants) meets the given factory.
class FaultInFirstSearch : public ModelChecker {
public:
    FaultInFirstSearch(VORN::TimedAutomataSystem* document, FilterFactory fault)
        : ModelChecker(document, server::serverOptions), fault(fault)
    {}

    void setupFactories(const ExtrapolationChoice& extrapolation) override
    {
        ModelChecker::setupFactories(extrapolation);
        getFilterConfiguration().setFactory(filter_names::WITHIN_INVARIANTS_EXTRAPOLATION, fault);
    }

private:
    FilterFactory fault;
};

TEST(FirstSearchFaults, ABugEndsTheServerAnErrorOfTheModelLeavesTheQueryToTheSearchAsConfigured)
{
    struct Case {
        const char* name;
        FilterFactory fault;
        server::CommandOutcome outcome;
    };
    const Case cases[] = {
        {"a fault of the program", faultyFilter, server::CommandOutcome::fatal},
        {"an error of the model", failingFilter, server::CommandOutcome::carryOn},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(server::newXMLSystem3, fischerExample(2) + "\n.\n").out.rfind("ok\n", 0), 0u);
        base::ref<FaultInFirstSearch> checker(
            new FaultInFirstSearch(server::currentDocument.get(), c.fault));
        server::currentModelChecker = checker;
        const Outcome r = run(server::modelCheck, "A[] not deadlock\n.\n");
        EXPECT_EQ(checker->getFirstSearches().getDeadlockSearchCount(), 1u) << c.name;
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.out;
        if (c.outcome == server::CommandOutcome::carryOn) {
            // The search as configured answered: no deadlock.
            EXPECT_EQ(r.out.rfind("ok\n", 0), 0u) << r.out;
            EXPECT_EQ(checker->getFirstSearches().getDeadlockAnswerCount(), 0u);
        }
        server::releaseModelChecker();
    }
}

} // namespace
