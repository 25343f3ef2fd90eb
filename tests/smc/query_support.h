#pragma once

// What the tests of statistical queries through the model checker share: the
// text of an example model, the test job, and the options of a statistical
// run.

#include <fstream>
#include <sstream>
#include <string>

#include "support/examples.h"
#include "support/test_job.h"
#include "verifier/checker/option_record.h"

// alpha = beta = epsilon = 0.05, the indifference region, the ratios of the
// comparison test and the time step 0.01.
inline OptionRecord statisticalOptions()
{
    OptionRecord options;
    options.u0 = 0.9;
    options.u1 = 1.1;
    options.alpha = 0.05;
    options.beta = 0.05;
    options.epsilon = 0.05;
    options.deltaMinus = 0.01;
    options.deltaPlus = 0.01;
    options.deltaTime = 0.01;
    return options;
}
