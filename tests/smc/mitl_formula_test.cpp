// MITL formula nodes: decisions, handles, their answers as ordinary
// expressions, and the expansion of quantifiers.

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "mitl_test_support.h"

using namespace mitl_test;

namespace {

class CountingVisitor : public ExpressionVisitor {
public:
    void visitConstant(Constant*) override { ++visits; }
    int visits = 0;
};

TEST(MitlFormula, DecisionsOfEveryClass)
{
    InstanceWorld world({});
    const MitlRef a = atom(new Probe(1));
    base::ref<MitlForall> forall(new MitlForall(world.forallVariable, a, 0));
    base::ref<MitlExists> exists(new MitlExists(world.forallVariable, a, 0));
    struct Row {
        const char* name;
        MitlRef node;
        bool isTrue, isFalse;
    } rows[] = {
        {"true", new MitlTrue(), true, false},
        {"false", new MitlFalse(), false, true},
        {"atom", a, false, false},
        {"conj", new MitlConj(new MitlTrue(), new MitlTrue()), false, false},
        {"disj", new MitlDisj(new MitlFalse(), new MitlFalse()), false, false},
        {"next", new MitlNext(new MitlTrue()), false, false},
        {"until", new MitlUntil(a, a, false, 0, 1), false, false},
        {"release", new MitlRelease(a, a, false, 0, 1), false, false},
        // As compiled a quantifier is undecided, also with no instance.
        {"forall unexpanded", forall, false, false},
        {"exists unexpanded", exists, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.node->isTrue(), row.isTrue) << row.name;
        EXPECT_EQ(row.node->isFalse(), row.isFalse) << row.name;
    }

    // Expanded with no operand left: a forall holds, an exists fails.
    base::ref<MitlForall> emptyForall(new MitlForall(world.forallVariable, a, 0));
    emptyForall->expanded = true;
    EXPECT_TRUE(emptyForall->isTrue());
    base::ref<MitlExists> emptyExists(new MitlExists(world.forallVariable, a, 0));
    emptyExists->expanded = true;
    EXPECT_TRUE(emptyExists->isFalse());
    EXPECT_FALSE(emptyExists->isTrue());

    emptyForall->addOperand(7, a);
    EXPECT_FALSE(emptyForall->isTrue());
    EXPECT_EQ(emptyForall->instanceIds, std::vector<int32_t>{7});
    ASSERT_EQ(emptyForall->operands.size(), 1u);
    EXPECT_EQ(emptyForall->operands[0].get(), a.get());
    // Adding an operand is what makes a node expanded.
    exists->addOperand(3, a);
    EXPECT_TRUE(exists->expanded);
}

TEST(MitlFormula, AsOrdinaryExpressions)
{
    auto* probe = new Probe(1);
    probe->convex = false;
    const MitlRef a = atom(probe);
    // The atom copies the two flags of its predicate, the others clear them.
    EXPECT_TRUE(a->trivial);
    EXPECT_FALSE(a->convex);
    const MitlRef conj(new MitlConj(a, a));
    EXPECT_FALSE(conj->trivial);
    EXPECT_FALSE(conj->convex);
    EXPECT_TRUE(conj->reads.empty());
    EXPECT_EQ(conj->position, SourcePosition());

    // negate gives the very node with one more share.
    const int32_t before = conj->getRefCount();
    {
        const ExpressionRef negated = conj->negate();
        EXPECT_EQ(negated.get(), conj.get());
        EXPECT_EQ(conj->getRefCount(), before + 1);
    }
    EXPECT_EQ(conj->getRefCount(), before);

    // evaluate answers 0 without looking at a state or the predicate.
    EXPECT_EQ(conj->evaluate(nullptr), 0);
    EXPECT_EQ(a->evaluate(nullptr), 0);
    EXPECT_EQ(probe->evaluations, 0);
    CountingVisitor visitor;
    conj->accept(visitor);
    EXPECT_EQ(visitor.visits, 0);

    try {
        (void)conj->getReads();
        ADD_FAILURE() << "no Bug";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "getReads should not be called on MitlExpressions");
    }
    EXPECT_THROW(conj->setVal(1), Bug);
    EXPECT_THROW((void)conj->getForeachTemplate(), Bug);
}

TEST(MitlFormula, NodesHoldTheirOperandsAndBoundsAsGiven)
{
    const MitlRef left = atom(new Probe(0));
    const MitlRef right = atom(new Probe(1));
    {
        const base::ref<MitlUntil> until(new MitlUntil(left, right, true, 2.5, -1.0));
        EXPECT_EQ(left->getRefCount(), 2);
        EXPECT_EQ(right->getRefCount(), 2);
        EXPECT_EQ(until->left.get(), left.get());
        EXPECT_EQ(until->right.get(), right.get());
        EXPECT_TRUE(until->marked);
        EXPECT_EQ(until->lower, 2.5);
        EXPECT_EQ(until->upper, -1.0);
    }
    // Destroying the node released its shares.
    EXPECT_EQ(left->getRefCount(), 1);
    EXPECT_EQ(right->getRefCount(), 1);
}

} // namespace
