#pragma once

// The progression of MITL formulas as it was before pending copies of one
// until or release were joined into window groups: every copy progressed on
// its own, at quadratic cost in fine steps. Kept for the tests alone, as the
// reference that the grouped progression must match verdict for verdict.

#include "model/mitl_formula.h"

class PublicState;

class ReferenceAlterator : public MitlVisitor {
public:
    ReferenceAlterator() = default;
    ReferenceAlterator(const ReferenceAlterator&) = delete;
    ReferenceAlterator& operator=(const ReferenceAlterator&) = delete;
    ~ReferenceAlterator() = default;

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
    // Never met: this progression makes no groups.
    void visitWindows(const base::ref<MitlWindows>& node) override;

private:
    // Borrowed for one progression.
    PublicState* state = nullptr;
    double now = 0.0;
    double next = 0.0;
    // What the last visit produced.
    MitlRef result;

    MitlRef progressed(const MitlRef& formula);
    // The simplified conjunction and disjunction of two progressed formulas.
    static MitlRef conjunction(MitlRef left, MitlRef right);
    static MitlRef disjunction(MitlRef left, MitlRef right);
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
    // Both quantifiers; forall when universal, exists otherwise.
    template <class Node>
    void visitQuantifier(const base::ref<Node>& node, bool universal);
};
