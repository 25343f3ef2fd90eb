#pragma once

#include "base/object.h"

namespace server {

// The current model checker, built for the current model document and
// released whenever an option changes or a new model arrives.
// TODO: becomes base::ref<ModelChecker>, next to the current model document
// (declared before it, so that it is released first at exit), once model
// loading lands.
extern base::ref<base::Object> currentModelChecker;

// True when KELMIR_OLD_SYNTAX is defined (any value, also empty): every model
// is then read in the older syntax of the modelling language. Set before main.
extern const bool oldSyntax;

// Drops the server's reference to the current model checker; the only way the
// server lets go of one. Does nothing when there is none.
void releaseModelChecker();

} // namespace server
