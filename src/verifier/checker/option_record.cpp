/*
 * Overwrites the statistical parameters of an option record with fixed start-up values, leaving
 * other fields alone.
 */
#include "verifier/checker/option_record.h"

void OptionRecord::setStatisticalDefaults()
{
    deltaMinus = 0.01;
    deltaPlus = 0.01;
    deltaTime = 0.01;
    alpha = 0.05;
    beta = 0.05;
    epsilon = 0.05;
    u0 = 0.9;
    u1 = 1.1;
    bucketWidth = 0;
    bucketCount = 0;
    resolution = 4096;
}
