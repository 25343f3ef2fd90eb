/*
 * Provokes the project's exceptions and checks the message, the type and the ownership of the text
 * they carry. Formatted and plain messages are held to 255 characters, and SuccessorException must
 * outlive the strings and the object it was built from. Two table-driven tests throw through a
 * stored callable and catch std::exception by reference, so that the dynamic type can still be
 * examined. The last of these goes through callLibrary, which turns a library's run-time errors
 * into ClientError and lets other exceptions through.
 */
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

TEST(Exceptions, LongMessageIsCutTo255Characters)
{
    // 300 characters exceed the limit by 45, so the cut must happen while the message is
    // formatted.
    std::string longText(300, 'x');
    SystemException e("%s", longText.c_str());
    EXPECT_EQ(std::strlen(e.what()), 255u);
}

TEST(Exceptions, SuccessorExceptionOwnsCopiesOfItsTexts)
{
    // Both buffers are freed before the getters run; an exception that had kept only the pointers
    // would then read released memory. In the message, "% s" is itself a valid printf conversion,
    // so formatting it would fetch an argument that was not passed.
    char* state = strdup("state text");
    char* context = strdup("context text");
    SuccessorException e(state, context, "100% sure");
    std::free(state);
    std::free(context);
    EXPECT_STREQ(e.getState(), "state text");
    EXPECT_STREQ(e.getContext(), "context text");
    // The message is never used as a format.
    EXPECT_STREQ(e.what(), "100% sure");
}

// Whose fault an error is follows from its type: every class a client's
// input can cause is a ClientError, a Bug never is.
TEST(Exceptions, ClientErrorsAndBugsAreToldApartByType)
{
    struct Case {
        // The throw is wrapped in a callable so that it happens inside the loop's try block and
        // not while the table is built.
        std::function<void()> raise;
        const char* message;
        bool client;
    };
    const Case cases[] = {
        {[] { throw SystemException("system %d", 1); }, "system 1", true},
        {[] { throw ModelFailure("failure %s", "x"); }, "failure x", true},
        {[] { throw SuccessorException("", "", "successor"); }, "successor", true},
        {[] { throw LimitExceeded("limit"); }, "limit", true},
        {[] { throw CannotEvaluateExpression("division by zero"); }, "division by zero", true},
        {[] { throw InitialStateUndefinedException(0, 1, "x <= 1"); },
         "Invalid invariant for this state", true},
        {[] { throw Bug("bug"); }, "bug", false},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The pointer form of dynamic_cast gives null for an unrelated type instead of
            // throwing, which turns the class relation into a plain bool.
            EXPECT_EQ(dynamic_cast<const ClientError*>(&e) != nullptr, c.client) << c.message;
        }
    }
}

TEST(Exceptions, EveryFormattingClassBoundsItsMessage)
{
    // 255 is the boundary: this text must come through whole, while the 1000-character one loses
    // its last 745.
    const std::string exact(255, 'y');
    const std::string longer(1000, 'z');
    for (int which = 0; which < 3; ++which) {
        for (const std::string* text : {&exact, &longer}) {
            try {
                switch (which) {
                case 0: throw SystemException("%s", text->c_str());
                case 1: throw ModelFailure("%s", text->c_str());
                // SuccessorException takes the text directly, without a "%s", yet has to keep the
                // same limit as the two formatting constructors.
                default: throw SuccessorException("s", "c", text->c_str());
                }
            } catch (const KelmirException& e) {
                // substr(0, 255) returns the exact text unchanged and the first 255 characters of
                // the longer one, so one expectation serves both.
                EXPECT_EQ(std::string(e.what()), text->substr(0, 255)) << which;
            }
        }
    }
}

// A library's run-time error on the client's figures becomes the client's
// error with the library's text; its logic errors and our own errors pass
// unchanged.
TEST(Exceptions, CallLibraryTranslatesOnlyTheLibrarysRunTimeErrors)
{
    EXPECT_EQ(callLibrary([] { return 7; }), 7);

    // The expected text is taken from the library itself, so the table does not depend on its
    // wording. tgamma(200) is 199!, far above the largest double of about 1.8e308.
    std::string overflow;
    try {
        (void)boost::math::tgamma(200.0);
    } catch (const std::overflow_error& e) {
        overflow = e.what();
    }
    ASSERT_FALSE(overflow.empty()) << "tgamma(200) no longer overflows";

    struct Case {
        const char* name;
        std::function<double()> call;
        std::string message;
        bool client;
        // True when the exception must come out as the class that was thrown; false when it must
        // arrive as a plain ClientError.
        bool keepsItsType;
    };
    const Case cases[] = {
        {"Boost.Math overflow", [] { return boost::math::tgamma(200.0); }, overflow, true, false},
        {"Boost.Math evaluation error",
         []() -> double { throw boost::math::evaluation_error("no convergence"); },
         "no convergence", true, false},
        {"a range error", []() -> double { throw std::range_error("range"); }, "range", true,
         false},
        {"a client error of ours", []() -> double { throw ModelFailure("rate %d", 0); }, "rate 0",
         true, true},
        {"Boost.Math domain error", []() -> double { throw std::domain_error("domain"); }, "domain",
         false, true},
        {"an index out of range", []() -> double { throw std::out_of_range("index"); }, "index",
         false, true},
        {"a bug", []() -> double { throw Bug("bug"); }, "bug", false, true},
    };
    for (const Case& c : cases) {
        try {
            (void)callLibrary(c.call);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
            EXPECT_EQ(dynamic_cast<const ClientError*>(&e) != nullptr, c.client) << c.name;
            // typeid on a polymorphic reference gives the dynamic type, so a class derived from
            // ClientError does not count as plain. ModelFailure has client and keepsItsType both
            // true, hence plain must be false; the overflow case has true and false, hence plain
            // must be true.
            const bool plain = typeid(e) == typeid(ClientError);
            EXPECT_EQ(plain, c.client && !c.keepsItsType) << c.name;
        }
    }
}

TEST(Exceptions, CopiedSuccessorExceptionKeepsItsOwnTexts)
{
    // The original lives on the heap so that it can be destroyed before the copy is read. A copy
    // sharing its pointers would read freed texts here.
    auto* original = new SuccessorException("state", "context", "message");
    SuccessorException copy(*original);
    delete original;
    EXPECT_STREQ(copy.getState(), "state");
    EXPECT_STREQ(copy.getContext(), "context");
    EXPECT_STREQ(copy.what(), "message");
}
