#pragma once

// The model checker's environment switches; the registry names of the
// components it installs stand in verifier/core/filter_names.h.

// Whether the environment switches were set when the program started.
bool sweepLineDisabled();
bool symmetryDisabled();
