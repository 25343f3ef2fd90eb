#include "model/state.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscreteStateShape, Placeholder) { SUCCEED(); }

} // namespace
