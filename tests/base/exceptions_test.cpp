#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(Exceptions, LongMessageIsCutTo255Characters)
{
    std::string longText(300, 'x');
    SystemException e("%s", longText.c_str());
    EXPECT_EQ(std::strlen(e.what()), 255u);
}

TEST(Exceptions, SuccessorExceptionOwnsCopiesOfItsTexts)
{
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

TEST(Exceptions, WholeFamilyIsCaughtAsStdException)
{
    auto throwing = [](int which) {
        switch (which) {
        case 0: throw SystemException("system %d", 1);
        case 1: throw RuntimeException("runtime %s", "x");
        case 2: throw InvalidOptionsException("options");
        case 3: throw SuccessorException("", "", "successor");
        default: throw Bug("bug");
        }
    };
    const char* expected[] = {"system 1", "runtime x", "options", "successor", "bug"};
    for (int i = 0; i < 5; ++i) {
        try {
            throwing(i);
            FAIL() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), expected[i]);
        }
    }
}

TEST(Exceptions, EveryFormattingClassBoundsItsMessage)
{
    const std::string exact(255, 'y');
    const std::string longer(1000, 'z');
    for (int which = 0; which < 4; ++which) {
        for (const std::string* text : {&exact, &longer}) {
            try {
                switch (which) {
                case 0: throw SystemException("%s", text->c_str());
                case 1: throw RuntimeException("%s", text->c_str());
                case 2: throw InvalidOptionsException("%s", text->c_str());
                default: throw SuccessorException("s", "c", text->c_str());
                }
            } catch (const KelmirException& e) {
                EXPECT_EQ(std::string(e.what()), text->substr(0, 255)) << which;
            }
        }
    }
}

TEST(Exceptions, CopiedSuccessorExceptionKeepsItsOwnTexts)
{
    auto* original = new SuccessorException("state", "context", "message");
    SuccessorException copy(*original);
    delete original;
    EXPECT_STREQ(copy.getState(), "state");
    EXPECT_STREQ(copy.getContext(), "context");
    EXPECT_STREQ(copy.what(), "message");
}
