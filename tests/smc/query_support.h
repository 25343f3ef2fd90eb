#pragma once

// What the tests of statistical queries through the model checker share: the
// text of an example model, a job that ignores progress, and the options of
// a statistical run.

#include <fstream>
#include <sstream>
#include <string>

#include "verifier/job.h"
#include "verifier/option_record.h"

inline std::string readExample(const std::string& name)
{
    std::ifstream in(std::string(KELMIR_EXAMPLES_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class QueryJob : public AbstractJob {
public:
    explicit QueryJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

// alpha = beta = epsilon = 0.05, the indifference region and the time step
// 0.01.
inline OptionRecord statisticalOptions()
{
    OptionRecord options;
    options.alpha = 0.05;
    options.beta = 0.05;
    options.epsilon = 0.05;
    options.deltaMinus = 0.01;
    options.deltaPlus = 0.01;
    options.deltaTime = 0.01;
    return options;
}
