#include "verifier/lists/sweepline_passed_waiting_list.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fischer_model.h"
#include "compiler/compiler.h"
#include "model/progress_expression.h"
#include "model_checker_fixture.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"
#include "verifier/core/filter_names.h"
#include "verifier/lists/ch_passed_waiting_list.h"

namespace {

// The location index of the fixture's one process.
class LocationIndex : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        return static_cast<int32_t>(state->getLocation(0)->index);
    }
};

class SweepLineTest : public ::testing::Test {
protected:
    SweepLineTest() : css(new CSS(model.system.get(), true)) {}

    // measures: progress expressions over v (and the location, when a
    // second measure is asked for).
    template <class List = CSSSweepLinePassedWaitingList>
    void makeList(std::vector<ProgressExpressionRef> measures, int order = 0)
    {
        model.system->progressMeasures = std::move(measures);
        list = std::make_unique<List>();
        list->setProperty(pipeline::keys::STATE_ORDER(order));
        list->setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        list->setProperty(pipeline::keys::SYSTEM(model.system.get()));
        list->setSink(&sink);
        list->init();
    }

    ProgressExpressionRef onV(ExpressionRef guard = {})
    {
        return new ProgressExpression(std::move(guard), ExpressionRef(model.v));
    }

    bool put(SymbolicState* s)
    {
        Successor successor{base::pooled(s), nullptr, {}};
        return list->put(&successor);
    }

    // The value of v of the next waiting state, which is then explored
    // (released); -1 when the list is empty.
    int32_t take(bool drop = false)
    {
        SymbolicStateReference* reference = nullptr;
        if (!list->get(&reference)) return -1;
        SymbolicState* s = model.system->newSymbolicState();
        reference->getState(*s);
        reference->release(drop);
        const PublicState* view = s;
        const int32_t value = view->getIntValues()[0];
        s->release();
        return value;
    }

    std::vector<std::vector<int32_t>> layerVectors() const
    {
        std::vector<std::vector<int32_t>> out;
        for (const auto& layer : list->getLayers()) out.push_back(layer.vector.getValues());
        return out;
    }

    static constexpr int32_t MIN = ProgressExpression::UNGUARDED_MINIMUM;

    store::Model model;
    CSSRef css;
    store::KeepingSink sink;
    std::unique_ptr<CSSSweepLinePassedWaitingList> list;
};

TEST(ProgressExpression, GuardDecidesBetweenTheMeasureAndTheMinimum)
{
    store::Model model;
    SymbolicState* s = model.state(0, 4, {{{0, 1}, {0, 1}}});
    struct Case {
        const char* what;
        ExpressionRef guard;
        int32_t want;
    };
    for (const Case& c : {Case{"no guard", {}, 4}, Case{"guard true", new Constant(3), 4},
                          Case{"guard false", new Constant(0), -1073741823}}) {
        ProgressExpression measure(c.guard, ExpressionRef(model.v));
        EXPECT_EQ(measure.evaluate(s), c.want) << c.what;
    }
    s->release();
    EXPECT_THROW(ProgressExpression(ExpressionRef(), ExpressionRef()), Bug);
}

TEST(ProgressVector, ComparesEntryWise)
{
    const ProgressVector a(std::vector<int32_t>{1, 2}), b(std::vector<int32_t>{1, 3}),
        c(std::vector<int32_t>{2, 0});
    EXPECT_TRUE(ProgressVector::isAtLeast(b, a));
    EXPECT_FALSE(ProgressVector::isAtLeast(a, b));
    // Incomparable: neither is at least the other.
    EXPECT_FALSE(ProgressVector::isAtLeast(a, c));
    EXPECT_FALSE(ProgressVector::isAtLeast(c, a));
    EXPECT_TRUE(ProgressVector::isAtLeast(a, a));
    EXPECT_FALSE(ProgressVector::differs(a, a));
    EXPECT_TRUE(ProgressVector::differs(a, b));
    EXPECT_EQ(ProgressVector::minimal(2).getValues(),
              (std::vector<int32_t>{-1073741823, -1073741823}));
}

TEST_F(SweepLineTest, GrowingMeasuresDeleteEveryLayerButTheFirstOnceExplored)
{
    makeList({onV()});
    // Two states per progress value, each layer's states leading to the next.
    ASSERT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}})));
    ASSERT_TRUE(put(model.state(1, 0, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(layerVectors(), (std::vector<std::vector<int32_t>>{{MIN}, {0}}));
    int64_t maxSize = 0;
    std::vector<int32_t> explored;
    for (int32_t value; (value = take()) != -1;) {
        explored.push_back(value);
        // At most the first layer, the current one and the one ahead.
        EXPECT_LE(list->getLayers().size(), 3u);
        maxSize = std::max<int64_t>(maxSize, list->getStatistic(1));
        if (value < 4) {
            put(model.state(0, value + 1, {{{0, 1}, {0, 1}}}));
            put(model.state(1, value + 1, {{{0, 1}, {0, 1}}}));
        }
    }
    EXPECT_EQ(explored, (std::vector<int32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
    // Each state is put twice, but within its layer the second is covered.
    EXPECT_EQ(sink.seen.size(), 10u);
    EXPECT_LE(maxSize, 4);
    EXPECT_EQ(list->getLayers().size(), 1u);
    EXPECT_EQ(list->getStatistic(1), 0);
    EXPECT_EQ(list->getStatistic(2), 0);
    EXPECT_EQ(css->size(), 0u);
    EXPECT_EQ(list->persistentCount(), 0);
}

TEST_F(SweepLineTest, RegressTargetIsPersistentAndExploredAfterTheSweepEnds)
{
    makeList({onV()});
    ASSERT_TRUE(put(model.state(0, 2, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(take(), 2);
    // From layer 2: a regress successor (v = 1) and an ordinary one (v = 3).
    ASSERT_TRUE(put(model.state(1, 1, {{{0, 1}, {0, 1}}})));
    ASSERT_TRUE(put(model.state(1, 3, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(list->persistentCount(), 1);
    EXPECT_EQ(layerVectors(), (std::vector<std::vector<int32_t>>{{MIN}, {1}, {2}, {3}}));
    // The sweep goes on to 3 first; 1 is found by the second sweep.
    EXPECT_EQ(take(), 3);
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(take(), -1);
    // Layer 1 keeps its persistent state, so reaching it again is covered.
    EXPECT_EQ(layerVectors(), (std::vector<std::vector<int32_t>>{{MIN}, {1}}));
    EXPECT_EQ(list->getStatistic(1), 1);
    EXPECT_FALSE(put(model.state(1, 1, {{{0, 1}, {0, 1}}})));
    // A larger zone covers it and takes over its persistent role.
    ASSERT_TRUE(put(model.state(1, 1, {{{0, 5}, {0, 5}}})));
    EXPECT_EQ(list->persistentCount(), 1);
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(take(), -1);
    // All finished: only the first layer and the persistent one stay, also
    // after further empty gets.
    EXPECT_EQ(take(), -1);
    EXPECT_EQ(layerVectors(), (std::vector<std::vector<int32_t>>{{MIN}, {1}}));
}

TEST_F(SweepLineTest, IncomparableVectorIsStoredPersistent)
{
    makeList({onV(), new ProgressExpression({}, new LocationIndex())});
    ASSERT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(take(), 1);                                    // current layer (1, 0)
    ASSERT_TRUE(put(model.state(1, 0, {{{0, 1}, {0, 1}}}))); // (0, 1)
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 1}, {0, 1}}}))); // (2, 1), ahead
    EXPECT_EQ(list->persistentCount(), 1);
    EXPECT_EQ(take(), 2);
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(take(), -1);
}

TEST_F(SweepLineTest, FalseGuardFilesTheStateWithTheMinimum)
{
    // v counts only in location 1.
    class InLocationOne : public TrivialExpression {
    public:
        void accept(ExpressionVisitor&) override {}
        int32_t evaluate(PublicState* state) override { return state->getLocation(0)->index == 1; }
    };
    makeList({onV(new InLocationOne())});
    ASSERT_TRUE(put(model.state(0, 5, {{{0, 1}, {0, 1}}})));
    ASSERT_TRUE(put(model.state(1, 5, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(layerVectors(), (std::vector<std::vector<int32_t>>{{MIN}, {5}}));
    EXPECT_EQ(list->getLayers().front().order->size(), 1u);
}

TEST_F(SweepLineTest, PrunedSuccessorGoesBackToItsPool)
{
    makeList({onV()});
    StateCostFunction cost = [](SymbolicState* s) {
        const PublicState* view = s;
        return view->getIntValues()[0] + 8;
    };
    list->setProperty(pipeline::keys::PRUNING(cost));
    int32_t bound = 10;
    list->setProperty(pipeline::keys::MINCOST(bound));
    SymbolicState* dear = model.state(0, 2, {{{0, 1}, {0, 1}}});
    EXPECT_FALSE(put(dear));
    EXPECT_TRUE(model.inPool(dear));
    EXPECT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));
}

TEST_F(SweepLineTest, PriorityOrderOfEveryLayerHasThePriorityFunction)
{
    // The higher location first.
    makeList({onV()}, 2);
    StateCostFunction priority = [](SymbolicState* s) {
        return -static_cast<int32_t>(s->getLocation(0)->index);
    };
    list->setProperty(pipeline::keys::PRIORITYFUNCTION(priority));
    list->init();
    ASSERT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(take(), 0);
    // New layers made after the function arrived can still file keys.
    ASSERT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));
    ASSERT_TRUE(put(model.state(2, 1, {{{0, 1}, {0, 1}}})));
    SymbolicStateReference* reference = nullptr;
    ASSERT_TRUE(list->get(&reference));
    SymbolicState* s = model.system->newSymbolicState();
    reference->getState(*s);
    EXPECT_EQ(s->getLocation(0)->index, 2u);
    reference->release(false);
    s->release();
}

TEST_F(SweepLineTest, ConvexHullListMergesWithinALayerAndKeepsPersistence)
{
    makeList<CHSweepLinePassedWaitingList>({onV()});
    ASSERT_TRUE(put(model.state(0, 2, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(take(), 2);
    // Regress into layer 1, then a disjoint zone of the same discrete part:
    // one hull, still persistent.
    ASSERT_TRUE(put(model.state(1, 1, {{{0, 1}, {0, 1}}})));
    ASSERT_TRUE(put(model.state(1, 1, {{{4, 5}, {4, 5}}})));
    EXPECT_EQ(list->persistentCount(), 1);
    // The explored state of layer 2 and the one hull of layer 1.
    EXPECT_EQ(list->getStatistic(1), 2);
    // A zone inside the hull is covered.
    EXPECT_FALSE(put(model.state(1, 1, {{{2, 3}, {2, 3}}})));
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(take(), -1);
}

TEST_F(SweepLineTest, UseBeforeStoreAndOrderIsABug)
{
    CSSSweepLinePassedWaitingList bare;
    SymbolicState* s = model.state(0, 0, {{{0, 1}, {0, 1}}});
    Successor successor{base::pooled(s), nullptr, {}};
    EXPECT_THROW(bare.put(&successor), Bug);
    EXPECT_EQ(successor.state.get(), s);
    SymbolicStateReference* reference = nullptr;
    EXPECT_THROW(bare.get(&reference), Bug);
    EXPECT_THROW(bare.getStatistic(3), Bug);
}

// ---- Through the model checker ------------------------------------------------------------

std::string withProgress(const std::string& xml, const std::string& progress)
{
    std::string out = xml;
    const std::string end = "</system>";
    const size_t at = out.find(end);
    EXPECT_NE(at, std::string::npos);
    out.insert(at, "\n" + progress);
    return out;
}

TEST(SweepLineModelChecker, ProgressDeclarationsParseAndReachTheSystem)
{
    VORN::TimedAutomataSystem document;
    const std::string xml =
        withProgress(fischer::document(3), "progress { id &gt; 0 : id; 2 * id; }");
    ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
    ASSERT_TRUE(document.getErrors().empty()) << mc::errorsOf(document);
    base::ref<Compiler> compiler(new Compiler(&document));
    System* system = compiler->compileSystem();
    ASSERT_EQ(system->progressMeasures.size(), 2u);
    EXPECT_TRUE(system->progressMeasures[0]->getGuard());
    EXPECT_FALSE(system->progressMeasures[1]->getGuard());
    SymbolicState* initial = system->getInitialState();
    EXPECT_EQ(system->progressMeasures[0]->evaluate(initial), -1073741823);
    EXPECT_EQ(system->progressMeasures[1]->evaluate(initial), 0);
    initial->release();

    // A measure that is not a value is a type error.
    VORN::TimedAutomataSystem wrong;
    const std::string bad = withProgress(fischer::document(3), "progress { 1.5; }");
    VORN::loadXmlModelText(bad.c_str(), wrong, true);
    EXPECT_FALSE(wrong.getErrors().empty());
}

TEST(SweepLineModelChecker, FischerVerdictsAsUnderTheExactList)
{
    const std::string xml = withProgress(fischer::document(5), "progress { id; }");
    for (Representation representation :
         {Representation::DBM, Representation::COMPACT_DBM, Representation::CONVEX_HULL}) {
        OptionRecord options;
        options.representation = representation;
        mc::Loaded loaded(xml, options);
        ASSERT_TRUE(loaded.loaded && loaded.checkError.empty()) << loaded.checkError;
        const std::string what =
            "representation " + std::to_string(static_cast<int>(representation));
        // The convex hull over-approximates, so what it reaches may be
        // reachable only.
        EXPECT_EQ(loaded.status("E<> P(1).cs"),
                  representation == Representation::CONVEX_HULL ? JS_MAYBE_SATISFIED : JS_SATISFIED)
            << what;
        if (representation != Representation::CONVEX_HULL) {
            EXPECT_EQ(loaded.status("E<> P(1).cs && P(2).cs"), JS_NOT_SATISFIED) << what;
            EXPECT_EQ(loaded.status("A[] !(P(1).cs && P(3).cs)"), JS_SATISFIED) << what;
        }

        // The list the driver made for these queries.
        std::unique_ptr<pipeline::Connectable> list(
            loaded.checker->getFilterConfiguration().create(filter_names::PASSED_WAITING_LIST));
        if (representation == Representation::CONVEX_HULL) {
            EXPECT_NE(dynamic_cast<CHSweepLinePassedWaitingList*>(list.get()), nullptr) << what;
        } else {
            EXPECT_NE(dynamic_cast<CSSSweepLinePassedWaitingList*>(list.get()), nullptr) << what;
        }
    }
    // Without measures: the exact list.
    mc::Loaded plain(fischer::document(3));
    ASSERT_TRUE(plain.loaded && plain.checkError.empty());
    EXPECT_EQ(plain.status("E<> P(1).cs"), JS_SATISFIED);
    std::unique_ptr<pipeline::Connectable> list(
        plain.checker->getFilterConfiguration().create(filter_names::PASSED_WAITING_LIST));
    EXPECT_EQ(dynamic_cast<CSSSweepLinePassedWaitingList*>(list.get()), nullptr);
    EXPECT_NE(dynamic_cast<CSSPassedWaitingList*>(list.get()), nullptr);
}


// With a trace asked for, goals of the convex-hull list are checked on the
// exact trace. This list cannot keep discrete parts apart, so a goal its
// trace refuted would be answered "maybe"; the hulls of this protocol make
// none, and the verdicts are exact.
TEST(SweepLineModelChecker, ConvexHullGoalsCheckedOnTheirTraces)
{
    const std::string xml = withProgress(fischer::document(4), "progress { id; }");
    OptionRecord options;
    options.representation = Representation::CONVEX_HULL;
    options.traceKind = TraceKind::SOME;
    mc::Loaded loaded(xml, options);
    ASSERT_TRUE(loaded.loaded && loaded.checkError.empty()) << loaded.checkError;
    EXPECT_EQ(loaded.status("E<> P(1).cs && P(2).cs"), JS_NOT_SATISFIED);
    EXPECT_EQ(loaded.status("E<> P(1).cs"), JS_SATISFIED);
}
// The switch is read once per process, so the check runs in a fresh one.
TEST(SweepLineModelCheckerDeathTest, EnvironmentSwitchKeepsTheExactList)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string xml = withProgress(fischer::document(3), "progress { id; }");
    EXPECT_EXIT(
        {
            setenv("KELMIR_DISABLE_SWEEPLINE", "1", 1);
            int code = 1;
            {
                mc::Loaded loaded(xml);
                if (loaded.loaded && loaded.status("E<> P(1).cs") == JS_SATISFIED) {
                    std::unique_ptr<pipeline::Connectable> list(
                        loaded.checker->getFilterConfiguration().create(
                            filter_names::PASSED_WAITING_LIST));
                    if (dynamic_cast<CSSSweepLinePassedWaitingList*>(list.get()) == nullptr &&
                        dynamic_cast<CSSPassedWaitingList*>(list.get()) != nullptr)
                        code = 0;
                }
            }
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
