// The progression that joins the pending copies of one until or release into
// window groups, against the progression that keeps every copy apart: random
// formulas over random runs (fine steps, coarse ones, steps of no time, a
// last state that lasts for ever) must be decided at the same state and the
// same way, with the same atoms evaluated at every state. And the copies
// that a nested formula leaves pending in fine steps stay one group.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mitl_reference_progression.h"
#include "mitl_test_support.h"
#include "smc/mitl_progression.h"

using namespace mitl_test;

// Named: the tests of one binary are compiled together.
namespace mitl_grouped {

constexpr double INF = std::numeric_limits<double>::infinity();

enum class Status { Undecided, True, False };

Status statusOf(const MitlRef& f)
{
    if (f->isTrue()) return Status::True;
    if (f->isFalse()) return Status::False;
    return Status::Undecided;
}

// Nodes of a progressed formula, the compiled operands of timed nodes and
// groups not counted: what one progression walks through.
size_t nodeCount(const MitlExpr* f)
{
    if (const auto* binary = dynamic_cast<const MitlBinary*>(f))
        return 1 + nodeCount(binary->left.get()) + nodeCount(binary->right.get());
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(f)) {
        size_t n = 1;
        for (const MitlRef& operand : quantifier->operands) n += nodeCount(operand.get());
        return n;
    }
    return 1;
}

bool hasGroup(const MitlExpr* f)
{
    if (dynamic_cast<const MitlWindows*>(f) != nullptr) return true;
    if (const auto* binary = dynamic_cast<const MitlBinary*>(f))
        return hasGroup(binary->left.get()) || hasGroup(binary->right.get());
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(f)) {
        for (const MitlRef& operand : quantifier->operands)
            if (hasGroup(operand.get())) return true;
    }
    return false;
}

// The predicates of the random formulas: three probes, and one predicate
// per quantifier variable over the instances 1, 2, 3, all set state by state.
struct Leaves {
    InstanceWorld world{{1, 2, 3}};
    std::vector<Probe*> probes;
    std::vector<MitlRef> probeAtoms;
    PerInstance* forallPredicate = new PerInstance(world.forallVariable, {{1, 0}, {2, 0}, {3, 0}});
    PerInstance* existsPredicate = new PerInstance(world.existsVariable, {{1, 0}, {2, 0}, {3, 0}});
    MitlRef forallAtom = atom(forallPredicate);
    MitlRef existsAtom = atom(existsPredicate);

    Leaves()
    {
        for (int k = 0; k < 3; ++k) {
            probes.push_back(new Probe(0));
            probeAtoms.push_back(atom(probes.back()));
        }
    }
    void clearEvaluations()
    {
        for (Probe* p : probes) p->evaluations = 0;
        forallPredicate->seen.clear();
        existsPredicate->seen.clear();
    }
    // Which predicates were asked, and about which instances.
    std::string evaluated() const
    {
        std::string text;
        for (const Probe* p : probes) text += p->evaluations > 0 ? '1' : '0';
        for (const PerInstance* q : {forallPredicate, existsPredicate}) {
            text += '|';
            for (const int32_t id : std::set<int32_t>(q->seen.begin(), q->seen.end()))
                text += std::to_string(id);
        }
        return text;
    }
};

class FormulaMaker {
public:
    FormulaMaker(std::mt19937& rng, Leaves& leaves) : rng(rng), leaves(leaves) {}

    // quantified: 0 outside quantifiers, 1 inside a forall, 2 inside an exists.
    MitlRef make(int depth, int quantified = 0)
    {
        if (depth == 0 || pick(5) == 0) return leaf(quantified);
        switch (pick(quantified == 0 ? 10 : 9)) {
        case 0:
            return MitlRef(new MitlConj(make(depth - 1, quantified), make(depth - 1, quantified)));
        case 1:
            return MitlRef(new MitlDisj(make(depth - 1, quantified), make(depth - 1, quantified)));
        case 2: return MitlRef(new MitlNext(make(depth - 1, quantified)));
        case 3: return timed(true, make(depth - 1, quantified), make(depth - 1, quantified));
        case 4: return timed(false, make(depth - 1, quantified), make(depth - 1, quantified));
        case 5:
        case 6: return timed(true, MitlRef(new MitlTrue()), make(depth - 1, quantified));
        case 7:
        case 8: return timed(false, MitlRef(new MitlFalse()), make(depth - 1, quantified));
        default:
            if (pick(2) == 0)
                return MitlRef(new MitlForall(leaves.world.forallVariable, make(depth - 1, 1), 0));
            return MitlRef(new MitlExists(leaves.world.existsVariable, make(depth - 1, 2), 0));
        }
    }

private:
    std::mt19937& rng;
    Leaves& leaves;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    MitlRef leaf(int quantified)
    {
        const int k = pick(quantified != 0 ? 6 : 5);
        if (k < 3) return leaves.probeAtoms[static_cast<size_t>(k)];
        if (k == 3) return MitlRef(new MitlTrue());
        if (k == 4) return MitlRef(new MitlFalse());
        return quantified == 1 ? leaves.forallAtom : leaves.existsAtom;
    }

    MitlRef timed(bool until, MitlRef left, MitlRef right)
    {
        static const double lowers[] = {0, 0, 0.5, 1, 2, 3};
        static const double lengths[] = {0, 0, 0.5, 1, 2, 3};
        const double lower = lowers[pick(6)];
        const double upper = lower + lengths[pick(6)];
        if (until)
            return MitlRef(new MitlUntil(std::move(left), std::move(right), false, lower, upper));
        return MitlRef(new MitlRelease(std::move(left), std::move(right), false, lower, upper));
    }
};

// One state of a recorded run: the predicates' values and how long it lasts.
struct RunState {
    std::vector<int32_t> probes;
    std::map<int32_t, int32_t> forall, exists;
    double delay;
};

std::vector<RunState> randomRun(std::mt19937& rng)
{
    const auto uniform = [&rng] { return std::uniform_real_distribution<double>(0, 1)(rng); };
    const int mode = std::uniform_int_distribution<int>(0, 2)(rng);
    const int length = std::uniform_int_distribution<int>(1, mode == 0 ? 300 : 40)(rng);
    // How often a predicate changes: in fine steps rarely, so that formulas
    // stay undecided over many steps.
    const double change = mode == 0 ? 0.01 : 0.3;
    static const double coarse[] = {0, 0.1, 0.25, 0.5, 1, 1.5, 2, 3.7};
    std::vector<RunState> run;
    RunState s{{0, 0, 0}, {{1, 0}, {2, 0}, {3, 0}}, {{1, 0}, {2, 0}, {3, 0}}, 0};
    for (auto& v : s.probes) v = uniform() < 0.5;
    for (int k = 0; k < length; ++k) {
        for (auto& v : s.probes)
            if (uniform() < change) v = 1 - v;
        for (auto* values : {&s.forall, &s.exists})
            for (auto& [id, v] : *values)
                if (uniform() < change) v = 1 - v;
        if (mode == 0)
            s.delay = uniform() < 0.03 ? 0 : 0.01;
        else if (mode == 1)
            s.delay = coarse[std::uniform_int_distribution<int>(0, 7)(rng)];
        else
            s.delay = uniform() < 0.5 ? 0.01 : uniform() * 2;
        run.push_back(s);
    }
    // The last state lasts for ever, or the run is cut there.
    if (uniform() < 0.5) run.back().delay = INF;
    return run;
}

void setLeaves(Leaves& leaves, const RunState& s)
{
    for (size_t k = 0; k < leaves.probes.size(); ++k) leaves.probes[k]->value = s.probes[k];
    leaves.forallPredicate->values = s.forall;
    leaves.existsPredicate->values = s.exists;
}

TEST(MitlGroupedProgression, DecidesAsEveryCopyApartOnRandomFormulasAndRuns)
{
    std::mt19937 rng(20261218);
    Leaves leaves;
    int grouped = 0;
    int decided = 0;
    for (int formulaNumber = 0; formulaNumber < 800; ++formulaNumber) {
        const MitlRef compiled = FormulaMaker(rng, leaves).make(1 + formulaNumber % 3);
        for (int runNumber = 0; runNumber < 3; ++runNumber) {
            const std::vector<RunState> run = randomRun(rng);
            ReferenceAlterator apart;
            Alterator together;
            MitlRef old = compiled;
            MitlRef now = compiled;
            double time = 0;
            bool sawGroup = false;
            for (size_t k = 0; k < run.size(); ++k) {
                SCOPED_TRACE(::testing::Message() << "formula " << formulaNumber << " run "
                                                  << runNumber << " state " << k);
                setLeaves(leaves, run[k]);
                const double next = time + run[k].delay;
                leaves.clearEvaluations();
                old = apart.progress(old, leaves.world.state.get(), time, next);
                const std::string oldEvaluated = leaves.evaluated();
                leaves.clearEvaluations();
                now = together.progress(now, leaves.world.state.get(), time, next);
                ASSERT_EQ(leaves.evaluated(), oldEvaluated);
                ASSERT_EQ(statusOf(now), statusOf(old));
                sawGroup = sawGroup || hasGroup(now.get());
                if (statusOf(now) != Status::Undecided) {
                    ++decided;
                    break;
                }
                time = next;
            }
            grouped += sawGroup;
        }
    }
    // The cases joined copies, and decided: the comparison is not idle.
    EXPECT_GT(grouped, 100) << grouped;
    EXPECT_GT(decided, 800) << decided;
}

// The copies that the states of an outer interval leave pending, one per
// fine step, stay one group: the formula keeps a handful of nodes over the
// whole run, and is decided at the same state as with every copy apart.
TEST(MitlGroupedProgression, PendingCopiesInFineStepsStayOneGroup)
{
    struct Case {
        const char* name;
        bool outerUntil, innerUntil;
        double outerLower, outerUpper, innerLower, innerUpper;
        int p; // the inner operand's value throughout
        Status verdict;
    };
    const Case cases[] = {
        {"<>[0,4] <>[4,4] p, p false", true, true, 0, 4, 4, 4, 0, Status::False},
        {"<>[0,6] [][0,3] p, p true", true, false, 0, 6, 0, 3, 1, Status::True},
        {"<>[0,6] [][0,3] p, p false", true, false, 0, 6, 0, 3, 0, Status::False},
        {"[][0,5] <>[1,3] p, p true", false, true, 0, 5, 1, 3, 1, Status::True},
        {"[][0,5] <>[1,3] p, p false", false, true, 0, 5, 1, 3, 0, Status::False},
        {"[][2,6] [][0,4] p, p true", false, false, 2, 6, 0, 4, 1, Status::True},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* p = new Probe(c.p);
        const MitlRef pAtom = atom(p);
        const auto timed = [](bool until, MitlRef right, double lower, double upper) {
            if (until)
                return MitlRef(
                    new MitlUntil(MitlRef(new MitlTrue()), std::move(right), false, lower, upper));
            return MitlRef(
                new MitlRelease(MitlRef(new MitlFalse()), std::move(right), false, lower, upper));
        };
        const MitlRef compiled =
            timed(c.outerUntil, timed(c.innerUntil, pAtom, c.innerLower, c.innerUpper),
                  c.outerLower, c.outerUpper);
        ReferenceAlterator apart;
        Alterator together;
        MitlRef old = compiled;
        MitlRef now = compiled;
        double time = 0;
        size_t largest = 0;
        int steps = 0;
        while (statusOf(now) == Status::Undecided && steps < 10000) {
            const double next = time + 0.01;
            old = apart.progress(old, nullptr, time, next);
            now = together.progress(now, nullptr, time, next);
            ASSERT_EQ(statusOf(now), statusOf(old)) << "at " << time;
            largest = std::max(largest, nodeCount(now.get()));
            time = next;
            ++steps;
        }
        EXPECT_EQ(statusOf(now), c.verdict);
        EXPECT_LE(largest, 5u);
    }
}

} // namespace mitl_grouped
