#pragma once

// A loaded model with its model checker, and queries checked the way the
// server checks them: parsed by the checker's property builder, wrapped in a
// job, handed to check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modellib/loader.h"
#include "model/symbolic_state.h"
#include "modellib/system.h"
#include "support/examples.h"
#include "support/test_job.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/trace_path.h"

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

    // Whether the model loaded and its check threw nothing; otherwise a
    // test failure that names the errors and shows the model.
    bool readyOrFail(const std::string& xml) const
    {
        if (loaded && checkError.empty()) return true;
        ADD_FAILURE() << "model not loaded: " << errorsOf(document) << checkError << "\n" << xml;
        return false;
    }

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

// A number from the environment, for the random cross-checks' network
// count and seed in a longer run by hand; the fallback where it is unset.
inline int crossCheckNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// What a query answered, and whether its trace replays to its goal.
struct CheckedAnswer {
    int32_t status = JS_ERROR;
    std::string text;
    bool trace = false;
    bool replays = false;
    // The model checker's answer came from an over-approximation.
    bool approximate = false;
    // What the check threw, and the errors it left on the document.
    std::string error;
};

// Every query checked in turn on one load of the model.
inline std::vector<CheckedAnswer> answerEach(const std::string& xml,
                                             const std::vector<std::string>& queries,
                                             const OptionRecord& options)
{
    std::vector<CheckedAnswer> answers;
    Loaded model(xml, options);
    if (!model.readyOrFail(xml)) return answers;
    for (const std::string& query : queries) {
        CheckedAnswer answer;
        base::ref<TestJob> job = model.job(query);
        if (job) {
            try {
                const QueryResult result = model.checker->check(*job);
                answer.status = result.verdict;
                answer.text = result.text;
                answer.trace = static_cast<bool>(result.trace);
                answer.approximate = model.checker->approximateAnalysis();
                if (result.trace) {
                    SymbolicState* initial = model.checker->getSystem()->getInitialState();
                    answer.replays = static_cast<bool>(
                        buildTracePath(model.checker->getFilterConfiguration(), initial,
                                       result.trace.get(), result.goal.get()));
                    initial->release();
                }
            } catch (const std::exception& e) {
                answer.error = e.what();
            }
        }
        answer.error += errorsOf(model.document);
        model.document.clearErrors();
        answers.push_back(answer);
    }
    return answers;
}

} // namespace mc
