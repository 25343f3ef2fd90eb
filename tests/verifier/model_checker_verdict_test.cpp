// Verdicts of symbolic queries on compiled example models, checked through
// the model checker as the server does.
#include <gtest/gtest.h>

#include "model_checker_fixture.h"

using namespace mc;

namespace {

// Loads the Fischer example once and runs six queries on the same checker, comparing each status
// with the one listed beside the query; the loop uses non-fatal checks, so one wrong verdict does
// not hide the rest.
struct VerdictCase {
    const char* query;
    int32_t status;
};

TEST(ModelCheckerVerdicts, FischerQueries)
{
    Loaded fischer(readExample("fischer.xml"));
    ASSERT_TRUE(fischer.loaded);
    ASSERT_TRUE(fischer.checker->getSystem());
    const VerdictCase cases[] = {
        {"A[] forall (i : pid_t) forall (j : pid_t) Proc(i).critical && Proc(j).critical imply "
         "i == j",
         JS_SATISFIED},
        {"E<> Proc(1).critical", JS_SATISFIED},
        {"E<> exists (i : pid_t) exists (j : pid_t) i != j && Proc(i).critical && "
         "Proc(j).critical",
         JS_NOT_SATISFIED},
        {"A[] not deadlock", JS_SATISFIED},
        {"E<> deadlock", JS_NOT_SATISFIED},
        {"A[] !Proc(2).critical", JS_NOT_SATISFIED},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(fischer.status(c.query), c.status) << c.query;
    }
    // Checked after the loop, so an error that a query leaves in the document fails the test too.
    EXPECT_TRUE(fischer.document.getErrors().empty()) << errorsOf(fischer.document);
}

} // namespace
