#pragma once

// The text of a model file of examples/, or of the folder given (such as
// KELMIR_TEST_MODELS_DIR); empty when the file cannot be read.

#include <string>

std::string readExample(const std::string& name, const char* dir = KELMIR_EXAMPLES_DIR);
