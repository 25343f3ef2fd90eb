// Channel priorities and the compiler's listings. The start-up switches are
// read before main, so the cases that need them run in a child process
// started with the variable set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/channels.h"
#include "system_fixture.h"

using namespace testing_system;

namespace {

// Sets the variables for the life of the object and restores them after.
class Environment {
public:
    explicit Environment(std::vector<const char*> set) : names(std::move(set))
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            setenv(name, "", 1);
        }
    }
    ~Environment()
    {
        for (size_t k = 0; k < names.size(); ++k) {
            if (saved[k])
                setenv(names[k], saved[k]->c_str(), 1);
            else
                unsetenv(names[k]);
        }
    }

private:
    std::vector<const char*> names;
    std::vector<std::optional<std::string>> saved;
};

class Priorities : public SystemFixture {
protected:
    // Whether channel a has priority over channel b.
    bool over(int a, int b)
    {
        const size_t side = ChannelTable::size() + 1;
        return compiler->system->priorities.at(static_cast<size_t>(a) * side +
                                               static_cast<size_t>(b));
    }
};

TEST_F(Priorities, GroupsAfterALessThanAreHigher)
{
    load(loops("chan a, b, c, d; chan priority a < b, c < d;", {}));
    ASSERT_NE(compile(), nullptr);
    EXPECT_TRUE(compiler->system->hasPriorities);
    EXPECT_TRUE(over(2, 1));
    EXPECT_TRUE(over(3, 1));
    EXPECT_TRUE(over(4, 2));
    EXPECT_TRUE(over(4, 3));
    EXPECT_FALSE(over(2, 3));
    EXPECT_FALSE(over(3, 2));
    EXPECT_FALSE(over(1, 2));
}

TEST_F(Priorities, CommasRelateNothing)
{
    load(loops("chan a, b; chan priority a, b;", {}));
    ASSERT_NE(compile(), nullptr);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) EXPECT_FALSE(over(i, j)) << i << " " << j;
}

TEST_F(Priorities, DefaultCompletesTheRelationForUnnamedChannels)
{
    load(loops("chan a, b, c; chan priority a < default < b;", {}));
    ASSERT_NE(compile(), nullptr);
    // c is not named: it stands where default stands.
    EXPECT_TRUE(over(3, 1));
    EXPECT_TRUE(over(2, 3));
    EXPECT_TRUE(over(0, 1));
    EXPECT_TRUE(over(2, 0));
}

TEST_F(Priorities, AFullOrderMustBeDeclaredOnOneLine)
{
    load(loops("chan a, b, c; chan priority a < b; chan priority b < c;", {}));
    Environment environment({"KELMIR_FORCE_FULL_PRIORITY_ORDER"});
    EXPECT_EXIT(
        {
            bool ok = false;
            try {
                compiler->compileSystem();
            } catch (const CompileError& e) {
                ok = std::string(e.what()) == "$Priority_declaration_must_be_on_single_line";
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Priorities, AFullOrderOnOneLineIsTotal)
{
    load(loops("chan a, b; chan priority a < b;", {}));
    Environment environment({"KELMIR_FORCE_FULL_PRIORITY_ORDER"});
    EXPECT_EXIT(
        {
            System* system = compiler->compileSystem();
            std::exit(system->priorityOrderTotal && over(1, 0) && over(2, 1) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class Dumps : public SystemFixture {
protected:
    // One file per test process, since the shards run side by side. A
    // threadsafe death test runs the test again in a fresh process with the
    // parent's environment, so the parent's choice travels there.
    std::string path = dumpPath();

    static std::string dumpPath()
    {
        static const char* const variable = "KELMIR_TEST_COMPILER_DUMP";
        if (const char* inherited = std::getenv(variable)) return inherited;
        const std::string chosen =
            ::testing::TempDir() + "kelmir_compiler_dump_" + std::to_string(getpid()) + ".txt";
        setenv(variable, chosen.c_str(), 1);
        return chosen;
    }

    // Compiles in a child process whose standard output goes to the file;
    // the child exits 3 when compileSystem returns.
    void compileInChild(int expectedStatus)
    {
        std::remove(path.c_str());
        EXPECT_EXIT(
            {
                if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::exit(2);
                compiler->compileSystem();
                std::fflush(stdout);
                std::exit(3);
            },
            ::testing::ExitedWithCode(expectedStatus), "");
    }
};

TEST_F(Dumps, CompileOnlyListsTheModelAndExits)
{
    load(loops("int i; clock x;", {{.guard = "x > 1", .update = "i = 2"}}));
    {
        Environment environment({"KELMIR_COMPILE_ONLY"});
        compileInChild(0);
    }
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("layout\n#index:const:value\n#index:clock:nr:name\n", 0), 0u) << text;
    for (const char* section :
         {"\ninstructions\n#address: opcode\n",
          "\nprocesses\n#index:initial:name\n0:", "\nlocations\n#index:process:invariant\n",
          "\nedges\n#process:source:target:guard:sync:update\n0:",
          "\nexpressions\n#address:reads:writes:text\n", ":i = 2\n"})
        EXPECT_NE(text.find(section), std::string::npos) << section << "\n" << text;
}

// The listing shows the code of every copy of a select range, also of the
// copies that can never be taken, which a model loaded to run does not keep.
TEST_F(Dumps, CompileOnlyListsEveryCopyOfASelectRange)
{
    load(loops("int v;", {{.guard = "i == 1", .update = "v = i", .select = "i : int[0,3]"}}));
    {
        Environment environment({"KELMIR_COMPILE_ONLY"});
        compileInChild(0);
    }
    const std::string text = readFile(path);
    const size_t from = text.find("\nedges\n#process:source:target:guard:sync:update\n");
    ASSERT_NE(from, std::string::npos) << text;
    const size_t to = text.find("\n\n", from + 1);
    ASSERT_NE(to, std::string::npos) << text;
    const std::string edges = text.substr(from, to - from);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), '\n'), 2 + 4) << edges;
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(text.find(":v = " + std::to_string(i) + "\n"), std::string::npos) << text;
}

TEST_F(Dumps, ModelWithoutEdgesHasAnEmptyEdgeSection)
{
    load(loops("", {}));
    {
        Environment environment({"KELMIR_COMPILE_ONLY"});
        compileInChild(0);
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find("\nedges\n#process:source:target:guard:sync:update\n\nexpressions\n"),
              std::string::npos)
        << text;
}

TEST_F(Dumps, DebugDumpWinsAndCompilationGoesOn)
{
    load(loops("int i;", {{.update = "i = 2"}}));
    {
        Environment environment({"KELMIR_COMPILE_ONLY", "KELMIR_DEBUG_VM"});
        compileInChild(3);
    }
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("name: ''", 0), 0u) << text;
    EXPECT_EQ(text.find("layout\n"), std::string::npos) << text;
}

} // namespace
