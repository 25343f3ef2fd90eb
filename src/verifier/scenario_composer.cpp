#include "verifier/scenario_translator.h"
