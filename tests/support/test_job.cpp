/*
 * Sets only the kind of a default property before the base receives it.
 */
#include "support/test_job.h"

namespace {

ParsedProperty propertyOf(PropertyKind kind)
{
    ParsedProperty p;
    p.kind = kind;
    return p;
}

} // namespace

TestJob::TestJob(PropertyKind kind) : AbstractJob(propertyOf(kind)) {}
