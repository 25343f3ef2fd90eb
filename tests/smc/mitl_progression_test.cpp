// Progression of MITL formulas: the interval rules of until and release
// with both ends inside, next, the connectives, quantifiers over dynamic
// instances expanded once and then updated in place, and failures of atom
// evaluations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "mitl_test_support.h"
#include "smc/mitl_progression.h"

using namespace mitl_test;

namespace {

enum class Outcome { True, False, Node };

struct TimedCase {
    const char* name;
    bool until;
    double a, b, d;
    int phi, psi;
    Outcome outcome;
    int evaluations; // of phi and psi together
};

class TimedProgression : public ::testing::TestWithParam<TimedCase> {};

// The compiled node is progressed at elapsed time 10, the next state comes
// d later; its interval then lies at [10 + a, 10 + b] of the run.
TEST_P(TimedProgression, FollowsTheIntervalRules)
{
    const TimedCase& c = GetParam();
    constexpr double now = 10;
    auto* phi = new Probe(c.phi);
    auto* psi = new Probe(c.psi);
    const MitlRef left = atom(phi);
    const MitlRef right = atom(psi);
    MitlRef node;
    if (c.until)
        node = new MitlUntil(left, right, false, c.a, c.b);
    else
        node = new MitlRelease(left, right, false, c.a, c.b);

    Alterator alterator;
    const MitlRef result = alterator.progress(node, nullptr, now, now + c.d);
    switch (c.outcome) {
    case Outcome::True: EXPECT_TRUE(result->isTrue()); break;
    case Outcome::False: EXPECT_TRUE(result->isFalse()); break;
    case Outcome::Node: {
        auto* timed = dynamic_cast<MitlTimed*>(result.get());
        ASSERT_NE(timed, nullptr);
        EXPECT_NE(result.get(), node.get());
        EXPECT_EQ(dynamic_cast<MitlUntil*>(timed) != nullptr, c.until);
        // Over the very operands of the compiled node.
        EXPECT_EQ(timed->left.get(), left.get());
        EXPECT_EQ(timed->right.get(), right.get());
        EXPECT_FALSE(timed->marked);
        // Anchored where it was first progressed.
        EXPECT_TRUE(timed->anchored);
        EXPECT_EQ(timed->lower, now + c.a);
        EXPECT_EQ(timed->upper, now + c.b);
        break;
    }
    }
    EXPECT_EQ(phi->evaluations + psi->evaluations, c.evaluations);
    // The compiled node is rebuilt, never changed.
    EXPECT_FALSE(static_cast<MitlTimed*>(node.get())->anchored);
    EXPECT_EQ(static_cast<MitlTimed*>(node.get())->lower, c.a);
    EXPECT_EQ(static_cast<MitlTimed*>(node.get())->upper, c.b);
}

constexpr double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Mitl, TimedProgression,
    ::testing::Values(
        // until, a = 0, b = 5, d = 2
        TimedCase{"UntilPsiNow", true, 0, 5, 2, 0, 1, Outcome::True, 2},
        TimedCase{"UntilPhiCarriesOn", true, 0, 5, 2, 1, 0, Outcome::Node, 2},
        TimedCase{"UntilNeither", true, 0, 5, 2, 0, 0, Outcome::False, 2},
        // the window closes before the next state: psi now
        TimedCase{"UntilClosingPsiTrue", true, 0, 5, 7, 1, 1, Outcome::True, 1},
        TimedCase{"UntilClosingPsiFalse", true, 0, 5, 7, 1, 0, Outcome::False, 1},
        // the window has not begun: phi must hold
        TimedCase{"UntilEarlyPhiFalse", true, 3, 5, 2, 0, 1, Outcome::False, 1},
        TimedCase{"UntilEarlyPhiTrue", true, 3, 5, 2, 1, 0, Outcome::Node, 1},
        TimedCase{"UntilWindowSkipped", true, 3, 5, 6, 1, 1, Outcome::False, 0},
        TimedCase{"UntilUpperEndInside", true, 0, 5, 5, 1, 0, Outcome::Node, 2},
        TimedCase{"UntilForever", true, 2, 5, INF, 1, 1, Outcome::False, 0},
        TimedCase{"UntilForeverOpen", true, 0, 5, INF, 0, 1, Outcome::True, 1},
        // release
        TimedCase{"ReleaseClosingPsiTrue", false, 3, 5, 6, 0, 1, Outcome::True, 1},
        TimedCase{"ReleaseClosingPsiFalse", false, 3, 5, 6, 1, 0, Outcome::False, 1},
        TimedCase{"ReleasePsiFalse", false, 0, 5, 2, 1, 0, Outcome::False, 2},
        TimedCase{"ReleaseReleased", false, 0, 5, 2, 1, 1, Outcome::True, 2},
        TimedCase{"ReleaseCarriesOn", false, 0, 5, 2, 0, 1, Outcome::Node, 2},
        TimedCase{"ReleaseEarly", false, 3, 5, 2, 0, 0, Outcome::Node, 0},
        TimedCase{"ReleaseUpperEndInside", false, 0, 5, 5, 0, 1, Outcome::Node, 2},
        TimedCase{"ReleaseForever", false, 0, 5, INF, 1, 0, Outcome::False, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MitlProgression, AWindowEndingNowStaysUntilTimePasses)
{
    auto* phi = new Probe(1);
    auto* psi = new Probe(0);
    Alterator alterator;
    MitlRef f(new MitlUntil(atom(phi), atom(psi), false, 0, 2));
    f = alterator.progress(f, nullptr, 0, 2);
    ASSERT_NE(dynamic_cast<MitlUntil*>(f.get()), nullptr);
    const MitlRef anchored = f;
    EXPECT_EQ(static_cast<MitlUntil*>(f.get())->upper, 2.0);
    // No time passes: kept once more, as the very node.
    f = alterator.progress(f, nullptr, 2, 2);
    EXPECT_EQ(f.get(), anchored.get());
    // Time passes: psi at this state decides.
    psi->value = 1;
    f = alterator.progress(f, nullptr, 2, 2.5);
    EXPECT_TRUE(f->isTrue());
}

// A run of steps of one size, as the checker sees it: the elapsed time of
// each state is the sum of the steps before it, rounding and all; p holds
// from the state that the steps reach at time 5. An interval end at 5 holds
// that state whatever the sum's rounding left of it; an interval that ends
// before it (or begins after it, with p false until then) does not.
TEST(MitlProgression, IntervalEndsHoldTheStateReachedThereAtEveryStepSize)
{
    struct Case {
        bool until; // else the release [](a,b) !p
        double a, b;
        bool holds;
    };
    const Case cases[] = {
        {true, 5, 7, true},  {true, 0, 5, true},   {true, 5, 5, true},   {true, 0, 4, false},
        {true, 6, 7, false}, {false, 0, 5, false}, {false, 5, 5, false}, {false, 0, 4, true},
    };
    // 500 steps of 0.01 add up to a little less than 5, 25 of 0.2 to a
    // little more; 0.125 adds up exactly; 5 is one step.
    for (const double step : {0.01, 0.2, 0.125, 5.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << step << (c.until ? " <>[" : " [][") << c.a << "," << c.b << "]");
            auto* p = new Probe(0);
            auto* notP = new Probe(1);
            // Held here, so that the probes outlive a formula decided early.
            const MitlRef pAtom = atom(p);
            const MitlRef notPAtom = atom(notP);
            MitlRef f;
            if (c.until)
                f = new MitlUntil(MitlRef(new MitlTrue()), pAtom, false, c.a, c.b);
            else
                f = new MitlRelease(MitlRef(new MitlFalse()), notPAtom, false, c.a, c.b);
            Alterator alterator;
            const int steps = static_cast<int>(std::lround(5 / step));
            double now = 0;
            for (int k = 0; k < steps && !f->isTrue() && !f->isFalse(); ++k) {
                const double next = now + step;
                f = alterator.progress(f, nullptr, now, next);
                now = next;
            }
            p->value = 1;
            notP->value = 0;
            // The state reached at 5 stays for ever.
            if (!f->isTrue() && !f->isFalse()) f = alterator.progress(f, nullptr, now, INF);
            EXPECT_EQ(f->isTrue(), c.holds);
            EXPECT_EQ(f->isFalse(), !c.holds);
        }
    }
}

TEST(MitlProgression, NextMovesItsOperandUnevaluated)
{
    auto* probe = new Probe(1);
    const MitlRef a = atom(probe);
    Alterator alterator;
    const MitlRef moved = alterator.progress(MitlRef(new MitlNext(a)), nullptr, 0, 1);
    EXPECT_EQ(moved.get(), a.get());
    EXPECT_EQ(probe->evaluations, 0);
    EXPECT_TRUE(alterator.progress(moved, nullptr, 1, 2)->isTrue());
    EXPECT_EQ(probe->evaluations, 1);
}

TEST(MitlProgression, ConnectivesSimplifyWithTheConstants)
{
    // 1 true, 0 false, -1 undecided (an atom under next).
    struct Row {
        bool conj;
        int left, right;
        int expected; // 1 true, 0 false, 2 left outcome, 3 right outcome, 4 new node
    } rows[] = {
        {true, 1, 1, 1},   {true, 0, 1, 0},    {true, 1, 0, 0},   {true, 0, -1, 0},
        {true, 1, -1, 3},  {true, -1, 1, 2},   {true, -1, -1, 4}, {false, 0, 0, 0},
        {false, 1, 0, 1},  {false, 0, 1, 1},   {false, -1, 1, 1}, {false, 0, -1, 3},
        {false, -1, 0, 2}, {false, -1, -1, 4},
    };
    Alterator alterator;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.conj << " " << row.left << " " << row.right);
        auto* leftProbe = new Probe(row.left);
        auto* rightProbe = new Probe(row.right);
        const MitlRef leftAtom = atom(leftProbe);
        const MitlRef rightAtom = atom(rightProbe);
        const MitlRef left = row.left < 0 ? MitlRef(new MitlNext(leftAtom)) : leftAtom;
        const MitlRef right = row.right < 0 ? MitlRef(new MitlNext(rightAtom)) : rightAtom;
        const MitlRef node =
            row.conj ? MitlRef(new MitlConj(left, right)) : MitlRef(new MitlDisj(left, right));
        const MitlRef result = alterator.progress(node, nullptr, 0, 1);
        switch (row.expected) {
        case 1: EXPECT_TRUE(result->isTrue()); break;
        case 0: EXPECT_TRUE(result->isFalse()); break;
        case 2: EXPECT_EQ(result.get(), leftAtom.get()); break;
        case 3: EXPECT_EQ(result.get(), rightAtom.get()); break;
        default: {
            auto* binary = dynamic_cast<MitlBinary*>(result.get());
            ASSERT_NE(binary, nullptr);
            EXPECT_NE(result.get(), node.get());
            EXPECT_EQ(dynamic_cast<MitlConj*>(binary) != nullptr, row.conj);
            EXPECT_EQ(binary->left.get(), leftAtom.get());
            EXPECT_EQ(binary->right.get(), rightAtom.get());
        }
        }
        // Both sides are always progressed.
        EXPECT_EQ(leftProbe->evaluations, row.left < 0 ? 0 : 1);
        EXPECT_EQ(rightProbe->evaluations, row.right < 0 ? 0 : 1);
    }
}

TEST(MitlProgression, QuantifiersOverNoInstance)
{
    InstanceWorld world({});
    auto* body = new Probe(0);
    Alterator alterator;
    const MitlRef all(new MitlForall(world.forallVariable, atom(body), 0));
    const MitlRef some(new MitlExists(world.forallVariable, atom(body), 0));
    EXPECT_TRUE(alterator.progress(all, world.state.get(), 0, 1)->isTrue());
    EXPECT_TRUE(alterator.progress(some, world.state.get(), 0, 1)->isFalse());
    EXPECT_EQ(body->evaluations, 0);
    // A state without an instance table has no instance either.
    InstanceWorld bare({});
    bare.state->releaseInstanceTable();
    EXPECT_TRUE(alterator.progress(all, bare.state.get(), 0, 1)->isTrue());
}

TEST(MitlProgression, ADecidingInstanceStopsTheQuantifier)
{
    InstanceWorld world({4, 7, 9});
    for (const bool universal : {true, false}) {
        SCOPED_TRACE(universal);
        // The second instance decides: false for forall, true for exists.
        auto* body = new PerInstance(world.forallVariable,
                                     {{4, universal}, {7, !universal}, {9, universal}});
        MitlRef node;
        if (universal)
            node = new MitlForall(world.forallVariable, atom(body), 0);
        else
            node = new MitlExists(world.forallVariable, atom(body), 0);
        Alterator alterator;
        const MitlRef result = alterator.progress(node, world.state.get(), 0, 1);
        EXPECT_EQ(result->isFalse(), universal);
        EXPECT_EQ(result->isTrue(), !universal);
        EXPECT_EQ(body->seen, (std::vector<int32_t>{4, 7}));
        // The variable keeps the last instance set.
        EXPECT_EQ(world.forallVariable->getValue(world.state.get()), 7);
    }
}

TEST(MitlProgression, ExpandedOnceThenUpdatedInPlace)
{
    InstanceWorld world({4, 7, 9});
    // forall k: p(k) || X q(k). Instance 4 is discharged at once; 7 and 9
    // are left with q.
    auto* p = new PerInstance(world.forallVariable, {{4, 1}});
    auto* q = new PerInstance(world.forallVariable, {{7, 1}, {9, 1}});
    const MitlRef qAtom = atom(q);
    const base::ref<MitlForall> compiled(new MitlForall(
        world.forallVariable, MitlRef(new MitlDisj(atom(p), MitlRef(new MitlNext(qAtom)))), 0));

    Alterator alterator;
    const MitlRef first = alterator.progress(compiled, world.state.get(), 0, 1);
    auto* expanded = dynamic_cast<MitlForall*>(first.get());
    ASSERT_NE(expanded, nullptr);
    EXPECT_NE(first.get(), compiled.get());
    EXPECT_TRUE(expanded->expanded);
    EXPECT_EQ(expanded->instanceIds, (std::vector<int32_t>{7, 9}));
    ASSERT_EQ(expanded->operands.size(), 2u);
    EXPECT_EQ(expanded->operands[0].get(), qAtom.get());
    EXPECT_FALSE(first->isTrue());
    // The compiled formula serves the next run unchanged.
    EXPECT_FALSE(compiled->expanded);
    EXPECT_TRUE(compiled->operands.empty());

    // An instance spawned now never joins; the others are discharged and
    // removed, which decides the forall.
    world.setLive({4, 7, 9, 11});
    const MitlRef second = alterator.progress(first, world.state.get(), 0, 1);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_TRUE(second->isTrue());
    EXPECT_EQ(q->seen, (std::vector<int32_t>{7, 9}));
    EXPECT_TRUE(expanded->instanceIds.empty());
}

TEST(MitlProgression, InPlaceUpdateStopsAtADecidingOperand)
{
    InstanceWorld world({1, 2, 3});
    auto* q = new PerInstance(world.forallVariable, {{1, 1}, {2, 0}, {3, 1}});
    const MitlRef qAtom = atom(q);
    const MitlRef compiled(new MitlForall(world.forallVariable, MitlRef(new MitlNext(qAtom)), 0));
    Alterator alterator;
    const MitlRef first = alterator.progress(compiled, world.state.get(), 0, 1);
    EXPECT_EQ(static_cast<MitlForall*>(first.get())->operands.size(), 3u);
    EXPECT_TRUE(alterator.progress(first, world.state.get(), 0, 1)->isFalse());
    EXPECT_EQ(q->seen, (std::vector<int32_t>{1, 2}));
    // Discharged entries are removed only when the update runs through.
    EXPECT_EQ(static_cast<MitlForall*>(first.get())->instanceIds, (std::vector<int32_t>{1, 2, 3}));
}

TEST(MitlProgression, ExistsWritesItsInstanceIntoTheState)
{
    InstanceWorld world({5, 6});
    auto* body = new PerInstance(world.existsVariable, {{6, 1}});
    Alterator alterator;
    const MitlRef some(new MitlExists(world.existsVariable, atom(body), 0));
    EXPECT_TRUE(alterator.progress(some, world.state.get(), 0, 1)->isTrue());
    EXPECT_EQ(body->seen, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(world.existsVariable->getValue(world.state.get()), 6);
}

TEST(MitlProgression, AFailingAtomLeavesTheProgression)
{
    auto* good = new Probe(1);
    auto* bad = new Probe(1);
    bad->fails = true;
    const MitlRef f(new MitlUntil(atom(good), atom(bad), false, 0, 5));
    Alterator alterator;
    EXPECT_THROW(alterator.progress(f, nullptr, 0, 1), std::runtime_error);
    // The Alterator serves the next progression as before.
    bad->fails = false;
    bad->value = 0;
    EXPECT_NE(dynamic_cast<MitlUntil*>(alterator.progress(f, nullptr, 0, 1).get()), nullptr);
}

} // namespace
