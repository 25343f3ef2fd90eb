#pragma once

// A loaded model with its model checker, and queries checked the way the
// server checks them: parsed by the checker's property builder, wrapped in a
// job, handed to check.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "modellib/loader.h"
#include "modellib/system.h"
#include "support/examples.h"
#include "support/test_job.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace mc {

// The example Fischer model with n processes instead of six (the deadlock
// predicate on six takes seconds under the sanitizers).
inline std::string fischerWith(int n)
{
    std::string xml = fischerExample(n);
    EXPECT_FALSE(xml.empty());
    return xml;
}

inline std::string errorsOf(const VORN::TimedAutomataSystem& document)
{
    std::string out;
    for (const auto& e : document.getErrors()) out += e.message + "\n";
    return out;
}

struct Loaded {
    explicit Loaded(const std::string& xml, const OptionRecord& options = OptionRecord())
    {
        loaded = VORN::loadXmlModelText(xml.c_str(), document, true) == 0 &&
                 document.getErrors().empty();
        if (!loaded) return;
        checker = new ModelChecker(&document, options);
        try {
            checker->checkSystem();
        } catch (const std::exception& e) {
            checkError = e.what();
        }
    }
    ~Loaded() { checker.reset(); }

    // Parses one query; null (and a test failure) when it does not give
    // exactly one property.
    base::ref<TestJob> job(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        if (builder->getProperties().size() != 1 || !document.getErrors().empty()) {
            ADD_FAILURE() << "query " << query << ": " << errorsOf(document);
            return base::ref<TestJob>();
        }
        return base::ref<TestJob>(new TestJob(builder->getProperties()[0]));
    }

    // The verdict check gives, or -1 when the query did not parse.
    int32_t status(const std::string& query)
    {
        base::ref<TestJob> j = job(query);
        if (!j) return -1;
        return checker->check(*j).verdict;
    }

    VORN::TimedAutomataSystem document;
    bool loaded = false;
    // What left checkSystem, if anything.
    std::string checkError;
    base::ref<ModelChecker> checker;
};

} // namespace mc
