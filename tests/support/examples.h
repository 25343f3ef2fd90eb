#pragma once

// The text of a model file of examples/, or of the folder given (such as
// KELMIR_TEST_MODELS_DIR); empty when the file cannot be read.

#include <string>

std::string readExample(const std::string& name, const char* dir = KELMIR_EXAMPLES_DIR);

// Fischer's protocol of examples/ with n processes instead of six (six take
// seconds under the sanitizers); empty when the example no longer declares
// its six, so that a test loading it fails.
std::string fischerExample(int processes);
