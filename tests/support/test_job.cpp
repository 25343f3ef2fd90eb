#include "support/test_job.h"

namespace {

ParsedProperty propertyOf(int32_t kind)
{
    ParsedProperty p;
    p.kind = kind;
    return p;
}

} // namespace

TestJob::TestJob(int32_t kind) : AbstractJob(propertyOf(kind)) {}
