#pragma once

// Progression of MITL formulas along a run: at every state the run passes,
// the formula is rewritten into the obligation that the rest of the run
// still has to meet. Atoms are decided on the state, the intervals of until
// and release are shifted by the time that elapses until the next observed
// state, quantifiers are expanded over the live instances of their dynamic
// template, and the constants true and false are simplified away. A run is
// decided once the progressed formula answers isTrue or isFalse.
//
// The copies of one until or release that the states of an outer interval
// leave pending, one per state, are joined into window groups where they
// meet under one connective, and progressed together: a run in fine steps
// then costs the same per step however many copies are pending. Joining
// relies on the connectives deciding as the three-valued logic of true,
// false and undecided does, which is associative, commutative and
// distributive: a formula with groups is decided at the same state, and the
// same way, as the one with every copy apart.

#include "model/mitl_formula.h"

class PublicState;

class Alterator : public MitlVisitor {
public:
    Alterator() = default;
    Alterator(const Alterator&) = delete;
    Alterator& operator=(const Alterator&) = delete;
    virtual ~Alterator() = default;

    // The formula rewritten over state, at which the run stands at elapsed
    // time now and stays until its next observed state, at elapsed time next
    // (+infinity: for ever). The formula itself is not changed, except the
    // operand lists of expanded quantifiers in it. Errors of atom
    // evaluations leave here.
    MitlRef progress(const MitlRef& formula, PublicState* state, double now, double next);

    void visitConj(const base::ref<MitlConj>& node) override;
    void visitDisj(const base::ref<MitlDisj>& node) override;
    void visitUntil(const base::ref<MitlUntil>& node) override;
    void visitRelease(const base::ref<MitlRelease>& node) override;
    void visitAtom(const base::ref<MitlAtom>& node) override;
    void visitNext(const base::ref<MitlNext>& node) override;
    void visitTrue(const base::ref<MitlTrue>& node) override;
    void visitFalse(const base::ref<MitlFalse>& node) override;
    void visitExists(const base::ref<MitlExists>& node) override;
    void visitForall(const base::ref<MitlForall>& node) override;
    void visitWindows(const base::ref<MitlWindows>& node) override;

protected:
    // Borrowed for one progression.
    PublicState* state = nullptr;
    double now = 0.0;
    double next = 0.0;
    // What the last visit produced.
    MitlRef result;

    MitlRef progressed(const MitlRef& formula);
    // Where the run stands against the interval of a timed node: the
    // interval as elapsed times of the run, whether it has begun at the
    // current state, and whether it ends before the next one.
    struct Window {
        double lower;
        double upper;
        bool begun;
        bool closes;
    };
    Window window(const MitlTimed& node) const;
    // The disjunction of two progressed formulas when disjunctive, else
    // their conjunction, simplified with the constants. Virtual for the
    // tests' reference, which keeps every pending copy apart.
    virtual MitlRef connect(MitlRef left, MitlRef right, bool disjunctive);

private:
    // formula progressed once more where done, its progression at this
    // state, is undecided: a progressed formula is placed once in the
    // result, as expanded quantifiers in it are updated in place.
    MitlRef again(const MitlRef& formula, const MitlRef& done);
    // The simplified conjunction and disjunction of two progressed formulas,
    // with pending copies of one until or release joined.
    MitlRef conjunction(MitlRef left, MitlRef right);
    MitlRef disjunction(MitlRef left, MitlRef right);
    // The group of the pending copies in a and b, when both are such copies
    // (an anchored node or a group) of the same node under the connective
    // and the intervals stay sorted; empty otherwise.
    static MitlRef joined(const MitlRef& a, const MitlRef& b, bool disjunctive);
    // Whether an interval from lower has begun at elapsed time now, and
    // whether one to upper closes before elapsed time next.
    static bool begun(double now, double lower);
    static bool closes(double next, double upper);
    // The members [from, to) of a group, as a group.
    static MitlRef members(const base::ref<MitlWindows>& node, size_t from, size_t to);
    // A group progressed, given how many of its intervals have begun and
    // how many close.
    MitlRef untilWindows(const base::ref<MitlWindows>& node, size_t begun, size_t closing);
    MitlRef releaseWindows(const base::ref<MitlWindows>& node, size_t begun, size_t closing);
    // Both quantifiers; forall when universal, exists otherwise.
    template <class Node>
    void visitQuantifier(const base::ref<Node>& node, bool universal);
};
