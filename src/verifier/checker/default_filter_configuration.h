#pragma once

// The registry the model checker starts from: every element of the
// exploration under its default name, and the optional components under the
// names from which the model checker installs them (filter_names). The
// registry itself knows no element; the names meet the elements of every
// folder here, at the top.

#include "verifier/core/filter_configuration.h"

class DefaultFilterConfiguration : public FilterConfiguration {
public:
    DefaultFilterConfiguration();
};
