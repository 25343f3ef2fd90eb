#pragma once

// Formulas of metric interval temporal logic as the statistical checker
// monitors them along a run: one node class per operator. The query
// compiler builds a formula once per query; the progression rewrites it
// state by state into new nodes that share the unchanged parts of the old
// ones, until it is the constant true or false.
//
// Nodes are run-time expressions so that a compiled formula travels like
// any compiled property; as ordinary expressions they answer harmless
// defaults (evaluate gives 0, negate the node itself, a visitor sees
// nothing).
//
// A node never changes once built, with one exception: the operand lists
// of an expanded quantifier, which only the progression makes (as a copy
// of the compiled node) and then updates in place. Compiled formulas are
// therefore never changed and serve every run of a query.

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/object.h"
#include "model/expression.h"
#include "model/variable.h"
#include "modellib/expression.h"

class MitlExpr;
class MitlConj;
class MitlDisj;
class MitlUntil;
class MitlRelease;
class MitlNext;
class MitlAtom;
class MitlTrue;
class MitlFalse;
class MitlExists;
class MitlForall;
class MitlWindows;

using MitlRef = base::ref<MitlExpr>;

// Visitor over formula nodes. Each operation receives a handle to the node
// whose accept called it; results stay in the visitor's own fields.
class MitlVisitor {
public:
    virtual void visitConj(const base::ref<MitlConj>& node) = 0;
    virtual void visitDisj(const base::ref<MitlDisj>& node) = 0;
    virtual void visitUntil(const base::ref<MitlUntil>& node) = 0;
    virtual void visitRelease(const base::ref<MitlRelease>& node) = 0;
    virtual void visitAtom(const base::ref<MitlAtom>& node) = 0;
    virtual void visitNext(const base::ref<MitlNext>& node) = 0;
    virtual void visitTrue(const base::ref<MitlTrue>& node) = 0;
    virtual void visitFalse(const base::ref<MitlFalse>& node) = 0;
    virtual void visitExists(const base::ref<MitlExists>& node) = 0;
    virtual void visitForall(const base::ref<MitlForall>& node) = 0;
    virtual void visitWindows(const base::ref<MitlWindows>& node) = 0;

protected:
    // Visitors are plain members of their users, never deleted through
    // this interface.
    ~MitlVisitor() = default;
};

class MitlExpr : public Expression {
public:
    // Composite nodes and the constants: neither flag of the expression
    // base is set; MitlAtom copies them from its predicate.
    MitlExpr();

    // ---- As an ordinary expression ----
    void accept(ExpressionVisitor& visitor) override;
    // A new handle to this very node.
    ExpressionRef negate() override;
    // 0, without reading the state.
    int32_t evaluate(PublicState* state) override;

    // ---- As a formula ----
    using Expression::accept;
    virtual void accept(MitlVisitor& visitor) = 0;
    // Decided: the only tests the progression and the checker use.
    virtual bool isTrue() const { return false; }
    virtual bool isFalse() const { return false; }
    // Formulas have no read set to speak of: Bug.
    [[noreturn]] const std::set<int32_t>& getReads() const;
};

// Shared fields of the two binary connectives.
class MitlBinary : public MitlExpr {
public:
    MitlBinary(MitlRef left, MitlRef right) : left(std::move(left)), right(std::move(right)) {}
    const MitlRef left;
    const MitlRef right;
};

class MitlConj : public MitlBinary {
public:
    using MitlBinary::MitlBinary;
    void accept(MitlVisitor& visitor) override;
};

class MitlDisj : public MitlBinary {
public:
    using MitlBinary::MitlBinary;
    void accept(MitlVisitor& visitor) override;
};

// Shared fields of until and release: the interval [lower, upper]; both
// ends count as inside. As the query compiler builds a node (not anchored),
// the interval is relative to the state at which the node is first
// progressed. The progression anchors it there: the nodes it builds hold the
// ends as elapsed times of the run, which later states are compared with
// directly, so that no end drifts by the rounding of the delays taken off it
// step by step. Bounds are stored as passed, unchecked.
class MitlTimed : public MitlExpr {
public:
    MitlTimed(MitlRef left, MitlRef right, bool marked, double lower, double upper,
              bool anchored = false)
        : left(std::move(left)),
          right(std::move(right)),
          marked(marked),
          anchored(anchored),
          lower(lower),
          upper(upper)
    {}
    // Until: the formula that must hold until right does. Release: the
    // formula that releases right.
    const MitlRef left;
    const MitlRef right;
    const bool marked;
    const bool anchored;
    const double lower;
    const double upper;
};

class MitlUntil : public MitlTimed {
public:
    using MitlTimed::MitlTimed;
    void accept(MitlVisitor& visitor) override;
};

class MitlRelease : public MitlTimed {
public:
    using MitlTimed::MitlTimed;
    void accept(MitlVisitor& visitor) override;
};

class MitlNext : public MitlExpr {
public:
    explicit MitlNext(MitlRef operand) : operand(std::move(operand)) {}
    void accept(MitlVisitor& visitor) override;
    const MitlRef operand;
};

// A state predicate: its compiled expression decides it on a state
// (non-zero is true); source is the predicate as written.
class MitlAtom : public MitlExpr {
public:
    MitlAtom(ExpressionRef expression, VORN::expression_t source);
    void accept(MitlVisitor& visitor) override;
    const ExpressionRef expression;
    const VORN::expression_t source;
};

class MitlTrue : public MitlExpr {
public:
    void accept(MitlVisitor& visitor) override;
    bool isTrue() const override { return true; }
};

class MitlFalse : public MitlExpr {
public:
    void accept(MitlVisitor& visitor) override;
    bool isFalse() const override { return true; }
};

// A quantifier over the live instances of one dynamic template. As
// compiled it is not expanded and stands for body over every instance; the
// progression expands a copy of it with one undecided operand per
// instance: an expanded exists is their disjunction, an expanded forall
// their conjunction.
class MitlQuantifier : public MitlExpr {
public:
    MitlQuantifier(base::ref<Variable> variable, MitlRef body, int32_t templateNumber);
    ~MitlQuantifier() override;

    // Appends an operand for an instance and marks the node expanded.
    void addOperand(int32_t instanceId, MitlRef operand);

    bool expanded = false;
    // Set to each instance identifier in turn by the progression.
    const base::ref<Variable> variable;
    const MitlRef body;
    // The template's entry in the state's instance table.
    const int32_t templateNumber;
    // The undecided per-instance formulas, and the instance of each; same
    // length, empty while not expanded.
    std::vector<MitlRef> operands;
    std::vector<int32_t> instanceIds;
};

class MitlExists : public MitlQuantifier {
public:
    using MitlQuantifier::MitlQuantifier;
    void accept(MitlVisitor& visitor) override;
    bool isFalse() const override { return expanded && operands.empty(); }
};

class MitlForall : public MitlQuantifier {
public:
    using MitlQuantifier::MitlQuantifier;
    void accept(MitlVisitor& visitor) override;
    bool isTrue() const override { return expanded && operands.empty(); }
};

// Pending copies of one until or one release, anchored over the very same
// left and right operands and differing only in their interval, joined by
// one connective: their disjunction or their conjunction. Only the
// progression builds them, so that the copies that the states of an outer
// interval leave behind are progressed together: the operands once per
// state, the intervals by binary search, rather than every copy on its own.
//
// The intervals are sorted by both ends at once (none begins or ends before
// the one ahead of it), so the ones that have begun at a state, and the ones
// that close before the next, are prefixes. A group never has no interval.
//
// The node is as immutable as the others: it is a range of a list of
// intervals that the groups made from one another share. A group whose
// range reaches the end of its list may extend the list for the group built
// from it; every other group's range stays as it was.
class MitlWindows : public MitlExpr {
public:
    struct Window {
        double lower;
        double upper;
    };
    using List = std::vector<Window>;

    MitlWindows(MitlRef left, MitlRef right, bool release, bool disjunctive,
                std::shared_ptr<List> list, size_t begin, size_t end);
    void accept(MitlVisitor& visitor) override;

    size_t size() const noexcept { return end - begin; }
    const Window& at(size_t k) const { return (*list)[begin + k]; }

    const MitlRef left;
    const MitlRef right;
    // Copies of release nodes, else of until nodes.
    const bool release;
    // Their disjunction, else their conjunction.
    const bool disjunctive;
    const std::shared_ptr<List> list;
    const size_t begin;
    const size_t end;
};
