// The system builder driven with the call sequences of instantiations, the
// system line and the priority declarations.

#include <gtest/gtest.h>

#include "sysbuilder_harness.h"

namespace sysbuildertest {
namespace {

// int x; chan a, b; a template T(int p, int q) and a scenario S(int r).
const std::string systemPrelude =
    "typeInt 0; declVar x 0; typeChannel 0; declVar a 0; typeChannel 0; declVar b 0;"
    "typeInt 0; declParameter p 0; typeInt 0; declParameter q 0; procBegin T 1 \"\" \"\";"
    "procState A 0 0; procStateInit A; procEnd;"
    "typeInt 0; declParameter r 0; procBegin S 0 universal \"\"; procEnd;";

// Looks the name up in the global scope and reads the instance record from its symbol. A name that
// was never declared gives null, so a test can use it to show that a refused instantiation left
// nothing behind.
instdecl_t* findInstance(TimedAutomataSystem& doc, const std::string& name)
{
    symref_t s = doc.getGlobals().declarationScope.resolve(name);
    return s.empty() ? nullptr : asInstance(s.getData());
}

struct SystemLineCase {
    const char* name;
    std::string script;
    // Written as name(arguments)@priority with a space after each process, so a non-empty
    // expectation ends in a space: "I(1, x)@0 ".
    std::string processes; // the model text's system lines
    // Compared as a whole list, in order, so an extra error fails the case too. Entries read
    // message@begin,end, with the span taken from the last pos command.
    std::vector<std::string> errors;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const SystemLineCase& c, std::ostream* os) { *os << c.name; }

class SystemLine : public ::testing::TestWithParam<SystemLineCase> {};

TEST_P(SystemLine, BuildsInstancesAndProcesses)
{
    const SystemLineCase& c = GetParam();
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, systemPrelude + c.script);
    std::string lines;
    for (const procdecl_t& p : doc.getProcesses()) {
        // The priority is looked up by process name in the document, not read from the record p.
        lines += p.symbol.getName() + "(" + argumentsText(p) + ")@" +
                 std::to_string(doc.getProcPriority(p.symbol.getName())) + " ";
    }
    EXPECT_EQ(lines, c.processes);
    EXPECT_EQ(describe(doc.getErrors()), c.errors);
    // Refused instantiations must still pop their arguments: TooMany pushes 1, 2 and 3, creates no
    // instance, and has to leave the stack empty.
    EXPECT_TRUE(b.getExpressions().empty());
    EXPECT_EQ(b.scopeDepth(), 1u);
    // Parameters collect in a pending frame until a template or instance takes them over. Any left
    // here would leak into the next declaration.
    EXPECT_EQ(b.pendingParameters().getSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemLine,
    ::testing::Values(
        SystemLineCase{"ExactArguments",
                       "instantiationBegin I T; nar 1; id x; instantiationEnd I T 2; process I;"
                       "processListEnd; done",
                       "I(1, x)@0 ",
                       {}},
        SystemLineCase{"TooFew",
                       "pos 3 8; instantiationBegin I T; nar 1; instantiationEnd I T 1",
                       "",
                       {"$Too_few_arguments@3,8"}},
        SystemLineCase{
            "TooMany",
            "pos 3 8; instantiationBegin I T; nar 1; nar 2; nar 3; instantiationEnd I T 3",
            "",
            {"$Too_many_arguments@3,8"}},
        SystemLineCase{"NotATemplate",
                       "pos 1 2; instantiationBegin I x; nar 1; nar 2; instantiationEnd I x 2;"
                       "instantiationBegin J nowhere; instantiationEnd J nowhere 0",
                       "",
                       {"$Not_a_template@1,2", "$Not_a_template@1,2"}},
        SystemLineCase{
            "DuplicateNameStillCreates",
            "pos 4 4; instantiationBegin x T; nar 1; nar 2; instantiationEnd x T 2; process x",
            "x(1, 2)@0 ",
            {"$Duplicate_definition_of x@4,4"}},
        // A process whose instance leaves its parameters open is a process
        // set; the builder accepts it.
        SystemLineCase{"TemplateAsProcessSet", "process T", "T()@0 ", {}},
        SystemLineCase{"UnknownProcess", "pos 5 6; process Z", "", {"$No_such_process: Z@5,6"}},
        SystemLineCase{"ScenarioInstanceIsNoProcess",
                       "instantiationBegin L S; nar 1; instantiationEnd L S 1; pos 7 7; process L",
                       "",
                       {"$Not_a_template: L@7,7"}},
        SystemLineCase{"VariableIsNoProcess", "pos 7 7; process x", "", {"$Not_a_template: x@7,7"}},
        SystemLineCase{"Priorities",
                       "instantiationBegin I T; nar 1; nar 2; instantiationEnd I T 2;"
                       "instantiationBegin J T; nar 3; nar 4; instantiationEnd J T 2;"
                       "instantiationBegin K T; nar 5; nar 6; instantiationEnd K T 2;"
                       "process I; incProcPriority; process J; process K; pos 9 9; procPriority Q",
                       "I(1, 2)@0 J(3, 4)@1 K(5, 6)@1 ",
                       {"$No_such_process: Q@9,9"}}),
    [](const ::testing::TestParamInfo<SystemLineCase>& info) { return info.param.name; });

// Follows a chain of partial instantiation: T(p, q) becomes J(k) with p = k and q = 2, and K then
// closes J with k = 5.
TEST(SystemBuilderInstances, InstanceRecords)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // J binds q and leaves its own parameter k open; K binds k.
    run(b, systemPrelude +
               "instantiationBegin I T; nar 1; id x; instantiationEnd I T 2;"
               "typeInt 0; declParameter k 0; instantiationBegin J T; id k; nar 2;"
               "instantiationEnd J T 2;"
               "instantiationBegin K J; nar 5; instantiationEnd K J 1;"
               "pos 2 3; instantiationBegin K2 J; nar 5; nar 6; instantiationEnd K2 J 2;"
               "instantiationBegin L S; nar 1; instantiationEnd L S 1");
    // K2 passes two arguments, which would fit T, but the count is checked against J's single open
    // parameter.
    EXPECT_EQ(describe(doc.getErrors()), std::vector<std::string>{"$Too_many_arguments@2,3"});
    tmpldecl_t* t = findTemplate(doc, "T");
    instdecl_t* i = findInstance(doc, "I");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->templateRecord, t);
    EXPECT_EQ(i->unboundCount, 0u);
    EXPECT_EQ(i->argumentCount, 2u);
    // Bindings come in symbol order, which is not declaration order.
    const std::string bindings = bindingsText(*i);
    EXPECT_TRUE(bindings == "p = 1\nq = x\n" || bindings == "q = x\np = 1\n") << bindings;
    // Unlike the bindings, the arguments are listed in parameter order, so one exact string is
    // enough.
    EXPECT_EQ(argumentsText(*i), "1, x");
    EXPECT_EQ(i->symbol.getType().getKind(), nodekind_t::INSTANCE);

    instdecl_t* j = findInstance(doc, "J");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->unboundCount, 1u);
    // The instance's own open parameter comes first and T's parameters follow, so the first
    // unboundCount entries are the open ones.
    EXPECT_EQ(parametersText(*j), "int k, int p, int q");
    // The type covers just the open parameter k, giving 1, although the record lists three
    // parameters.
    EXPECT_EQ(j->symbol.getType().size(), 1u);

    // K's one argument went to J's open parameter k.
    instdecl_t* k = findInstance(doc, "K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->unboundCount, 0u);
    EXPECT_EQ(k->argumentCount, 1u);
    // Shows the values of k, p and q in that order. The binding of p still reads k and is not
    // replaced by 5, and argumentCount is 1 because K itself supplied one argument.
    EXPECT_EQ(argumentsText(*k), "5, k, 2");
    EXPECT_EQ(findInstance(doc, "K2"), nullptr);

    instdecl_t* l = findInstance(doc, "L");
    ASSERT_NE(l, nullptr);
    // The kind separates scenario instances from those of ordinary templates such as I. That is
    // what lets the process line refuse L in the case table above.
    EXPECT_EQ(l->symbol.getType().getKind(), nodekind_t::LSC_INSTANCE);
    EXPECT_EQ(l->templateRecord, findTemplate(doc, "S"));
}

// An array size parameter instantiated with N, whose initialiser reads M:
// both must be known when the model is compiled.
TEST(SystemBuilderInstances, RestrictedSymbolsFollowInitialisers)
{
    // N sizes the array arr through n, so N is restricted, and M follows because N is initialised
    // with M + 1. U goes to u, which sizes nothing.
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, "typeInt 1; nar 3; declVar M 1; typeInt 1; id M; nar 1; binary PLUS; declVar N 1;"
           "typeInt 1; nar 0; declVar U 1;"
           "typeInt 1; declParameter n 0; typeInt 1; declParameter u 0; procBegin T 1 \"\" \"\";"
           "typeInt 0; id n; typeArrayOfSize 0; declVar arr 0; procEnd;"
           "instantiationBegin I T; id N; id U; instantiationEnd I T 2");
    EXPECT_TRUE(doc.getErrors().empty());
    instdecl_t* i = findInstance(doc, "I");
    ASSERT_NE(i, nullptr);
    std::set<std::string> names;
    // Gathering names in a set makes the check independent of the order of the restricted symbols.
    for (const symref_t& s : i->restrictedSymbols) names.insert(s.getName());
    EXPECT_EQ(names, (std::set<std::string>{"M", "N"})); // U is bound to u, not restricted
}

TEST(SystemBuilderPriorities, ChannelPriorities)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    run(b, systemPrelude + "defaultChanPriority; beginChanPriority; id a; addChanPriority ,;"
                           "id b; addChanPriority <;"
                           "id b; beginChanPriority; defaultChanPriority; addChanPriority <");
    EXPECT_TRUE(doc.getErrors().empty());
    EXPECT_TRUE(doc.declaresPriorities());
    // Every beginChanPriority starts a new record, and the addChanPriority calls after it extend
    // that record, so the script yields two.
    ASSERT_EQ(doc.getChanPriorities().size(), 2u);
    // An empty head expression stands for the keyword default, which is how the text below comes
    // to begin with it.
    EXPECT_TRUE(doc.getChanPriorities().front().head.empty());
    EXPECT_EQ(priorityText(doc.getChanPriorities().front()), "chan priority default, a < b");
    EXPECT_EQ(priorityText(doc.getChanPriorities().back()), "chan priority b < default");
    EXPECT_TRUE(b.getExpressions().empty());
}

TEST(SystemBuilderPriorities, NoLevelMeansZero)
{
    TimedAutomataSystem doc;
    Builder b(doc);
    // Listing a process at level 0 does not count as declaring priorities, so the flag checked
    // below stays false.
    run(b, systemPrelude + "process T");
    EXPECT_EQ(b.level(), 0);
    EXPECT_FALSE(doc.declaresPriorities());
    // This runs on the same builder, so the level climbs from 0 to 2, and procPriority then gives
    // T the current level in place of the 0 it had.
    run(b, "incProcPriority; incProcPriority; procPriority T");
    EXPECT_EQ(doc.getProcPriority("T"), 2);
    EXPECT_TRUE(doc.declaresPriorities());
}

} // namespace
} // namespace sysbuildertest
