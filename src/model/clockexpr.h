#pragma once

// Run-time expressions that act on the clock part of a state: single
// difference constraints, conjunctions of compiled clock comparisons,
// comparisons with floating-point values, suprema and infima of clocks,
// integer sums and the two connectives. Evaluating one on a symbolic state
// constrains its zones in place; on a concrete state it tests the clock
// values. The clock bounds for extrapolation read their data through accept.

#include <cstdint>
#include <forward_list>
#include <set>
#include <utility>
#include <vector>

#include "dbm/constraints.h"
#include "model/expression.h"

// One compiled clock comparison x_i - x_j < c (strict) or <= c, as the
// compiler produces it and a ClockExpr keeps it (by value). A select range
// builds one per value, alike but for the bound: the sets are shared, and a
// constant bound is kept as a number rather than a node of its own.
struct Constraint {
    // Evaluates to the number of the first clock.
    ExpressionRef clockI;
    // Evaluates to the number of the second clock (0: the reference clock).
    ExpressionRef clockJ;
    // Evaluates to the bound value c; null when c is the constant
    // boundValue.
    ExpressionRef bound;
    // The clock numbers clockI and clockJ can denote.
    IdSet clocksI;
    IdSet clocksJ;
    // Ids of the variables the constraint reads.
    IdSet reads;
    // The values the bound can take, low to high.
    int32_t low = 0;
    int32_t high = 0;
    int32_t boundValue = 0;
    bool strict = false;

    // Whether the bound is a plain constant, either kept as boundValue or
    // as a Constant node.
    bool constantBound() const noexcept;
    // The value of a constant bound (see constantBound).
    int32_t constantBoundValue() const noexcept;
    int32_t evaluateBound(PublicState* state) const
    {
        return bound ? bound->evaluate(state) : boundValue;
    }

    // The complement x_j - x_i <= -c (or < -c): the clocks swapped, the
    // bound multiplied by -1, the strictness flipped, the range negated.
    static Constraint negated(const Constraint& k);
};

// The conjunction of two expressions, either of which may be null (true).
// Two ClockExpr give one ClockExpr holding left's constraints, then right's,
// so the clock part stays a single constrain call; anything else gives an
// AndExpr. The arguments are not changed.
ExpressionRef conjoin(const ExpressionRef& left, const ExpressionRef& right);
// conjoin, except that a left side of clock constraints that nothing but
// the caller holds takes the right side's constraints in place: conjoin
// copies the left side each time, which is quadratic over a fold of many
// terms (an unrolled forall, the negation of an unrolled exists).
ExpressionRef conjoinInPlace(const ExpressionRef& left, const ExpressionRef& right);
// The OrExpr of both, the combine of a fold of a disjunction (ChainFold).
ExpressionRef disjoin(const ExpressionRef& left, const ExpressionRef& right);

// Folds terms left to right with combine, as one chain of nodes would,
// except that a long fold is made of links of at most LINK terms, each a
// chain of its own, folded in turn. Evaluating, negating, visiting and
// freeing a chain recurse once per node it is deep: an unrolled quantifier
// over a few hundred thousand values would exhaust the stack, while links
// keep every path below LINK plus the number of links (8,192 for the
// largest unrolling allowed). Folds of up to LINK terms are one chain, as
// before.
template <class Combine>
class ChainFold {
public:
    static constexpr size_t LINK = 4096;

    explicit ChainFold(Combine combine) : combine(std::move(combine)) {}

    void add(ExpressionRef term)
    {
        link = link ? combine(link, term) : std::move(term);
        if (++inLink < LINK) return;
        closeLink();
    }
    // The fold of every term added; null when none was.
    ExpressionRef take()
    {
        closeLink();
        return std::move(done);
    }
    // The fold of the terms added so far, which further terms leave as it
    // is; null when none was.
    ExpressionRef current() const
    {
        if (!done) return link;
        return link ? combine(done, link) : done;
    }

private:
    void closeLink()
    {
        if (link) done = done ? combine(done, link) : std::move(link);
        link = {};
        inLink = 0;
    }

    Combine combine;
    ExpressionRef done;
    ExpressionRef link;
    size_t inLink = 0;
};

// conjoin folded over terms left to right, term by term, as far as what it
// builds goes: while every term is a ClockExpr they are merged into one, and
// from the first other term on, each is conjoined by an AndExpr of its own.
// Unlike the fold by conjoin, the merged constraints are appended in place
// when nothing else holds the node (conjoin copies the node each time, which
// is quadratic in the terms), and the chain of AndExpr is folded in links
// (see ChainFold), so a conjunction of a million terms keeps a small depth.
// A null term is true and adds nothing.
class Conjunction {
public:
    void add(const ExpressionRef& term);
    // The conjunction of the terms added so far; null when none was. Terms
    // added later do not change it.
    ExpressionRef current() const;
    ExpressionRef take();

private:
    static ExpressionRef both(const ExpressionRef& left, const ExpressionRef& right);

    // Every term so far a ClockExpr: their merged constraints.
    ExpressionRef clocks;
    ChainFold<ExpressionRef (*)(const ExpressionRef&, const ExpressionRef&)> chain{&both};
    bool chained = false;
};

// x_i - x_j bounded by a fixed encoded bound.
class SimpleConstraintExpr : public Expression {
public:
    explicit SimpleConstraintExpr(const dbm::clockcons_t& constraint);
    const dbm::clockcons_t& getConstraint() const noexcept { return constraint; }

    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    virtual bool normalise();

private:
    dbm::clockcons_t constraint;
};

// A conjunction of compiled clock comparisons, applied to a state in one
// constrain call. When every clock and bound expression is a plain Constant
// the encoded constraints are built once and cached.
class ClockExpr : public Expression {
public:
    enum class Evaluator : uint8_t { First, Cached, General };

    explicit ClockExpr(const Constraint& constraint);
    ClockExpr& operator=(const ClockExpr&) = delete;
    ~ClockExpr() override { dropCache(); }
    // A guard shared by the copies of a select range has no constraints of
    // its own to read: Bug (see SelectClockExpr).
    const std::vector<Constraint>& getConstraints() const
    {
        requireOwnBounds();
        return constraints;
    }
    Evaluator getEvaluator() const noexcept
    {
        return cache == first     ? Evaluator::First
               : cache == general ? Evaluator::General
                                  : Evaluator::Cached;
    }

    // accept does not visit the constraints' expressions.
    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    virtual bool normalise();

    // Appends copies of the other's constraints and its read set; the cache
    // is dropped, so the next evaluation decides afresh.
    void append(const ClockExpr& other);
    // Appends to out the constraints as evaluate applies them when every
    // operand is a plain constant; false, leaving out as it was, otherwise.
    bool appendConstantConstraints(std::vector<dbm::clockcons_t>& out) const;
    // Whether every clock and bound is a number known at load.
    bool constantOperands() const;

    // Flags, sets and position of the other, with the constraints given.
    ClockExpr(const ClockExpr& other, std::vector<Constraint> bounded);

protected:
    // Flags, sets, position and constraints of the other; no cache, first
    // evaluation next. For the guard a copy's guard turns into: a copy made
    // anywhere else could be a shared guard cut down to a plain one, which
    // would then answer with the bounds of the copy that built it (the
    // constructor above takes the constraints from its caller instead).
    ClockExpr(const ClockExpr& other);

    // Only the guard of the copies of a select range has bounds that are
    // none of its own.
    virtual bool boundsFollowValue() const noexcept { return false; }
    void requireOwnBounds() const
    {
        if (boundsFollowValue()) refuseSharedBounds();
    }
    [[noreturn]] static void refuseSharedBounds();

    std::vector<Constraint> constraints;
    // How the next evaluation goes, in one word, which keeps the node of a
    // select range's copy a size class smaller: first (decides), general
    // (evaluates the expressions), with bit 0 set the one encoded
    // constraint itself (see pack), or else the block of the encoded
    // constraints, one per entry of constraints.
    static constexpr uint64_t first = 0;
    static constexpr uint64_t general = 2;
    uint64_t cache = first;
    static_assert(sizeof(dbm::clockcons_t*) <= sizeof(uint64_t));
    bool cached() const noexcept { return cache != first && cache != general; }
    void dropCache() noexcept
    {
        if (cached() && (cache & 1) == 0)
            delete[] reinterpret_cast<dbm::clockcons_t*>(static_cast<uintptr_t>(cache));
        cache = first;
    }
    // The encoded constraint in one word when its clocks are small enough:
    // the first in bits 1 to 15, the second in 16 to 31, the bound in the
    // upper half.
    static bool pack(const dbm::clockcons_t& c, uint64_t& word) noexcept
    {
        if (c.i >= (1u << 15) || c.j >= (1u << 16)) return false;
        word = (static_cast<uint64_t>(static_cast<uint32_t>(c.value)) << 32) |
               (static_cast<uint64_t>(c.j) << 16) | (static_cast<uint64_t>(c.i) << 1) | 1u;
        return true;
    }
    static dbm::clockcons_t unpack(uint64_t word) noexcept
    {
        return dbm::clockcons_t{static_cast<uint32_t>((word >> 1) & 0x7fffu),
                                static_cast<uint32_t>((word >> 16) & 0xffffu),
                                static_cast<dbm::bound_t>(static_cast<uint32_t>(word >> 32))};
    }
};

// The clock guard the copies of a select range share when their constraints
// differ only in constant bounds that hold each copy's value times a small
// factor plus a constant ("x <= i" for every i). It never changes but for
// the run of copies that joined it: the copy gives its value to every read,
// and the bounds are built from it. Read without a value (evaluate, negate,
// accept, the constraints), or with the value of a copy outside the run, it
// refuses: Bug. It is never copied.
class SelectClockExpr : public ClockExpr, public SharedByCopies {
public:
    // A constraint whose bound follows the copy's value.
    struct Slot {
        uint32_t constraint = 0;
        ValueLine line;
    };

    // The built guard of the copy of builtValue, whose bounds the slots (in
    // increasing order of constraint) describe. Bug when built is a shared
    // guard already.
    SelectClockExpr(const ClockExpr& built, int32_t builtValue, std::vector<Slot> slots);
    SelectClockExpr(const SelectClockExpr&) = delete;
    const std::vector<Slot>& getSlots() const noexcept { return slots; }

    // Whether the guard of the copy for value holds, constraining the
    // clock part of the state as that guard does.
    int32_t evaluateAt(PublicState* state, int32_t value) override;
    // The guard of the copy for value, a ClockExpr of its own.
    ExpressionRef boundAt(int32_t value) const;

    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;

protected:
    bool boundsFollowValue() const noexcept override { return true; }

private:
    std::vector<Slot> slots;
};

// x_i - x_j < value (strict) or <= value for a floating-point value; with
// the negated flag the value's negation is used.
class DoubleClockExpr : public Expression {
public:
    DoubleClockExpr(ExpressionRef clockI, ExpressionRef clockJ, ExpressionRef value, bool strict,
                    bool negated);
    Expression* getClockI() const noexcept { return clockI.get(); }
    Expression* getClockJ() const noexcept { return clockJ.get(); }
    Expression* getValue() const noexcept { return value.get(); }
    bool isStrict() const noexcept { return strict; }
    bool isNegated() const noexcept { return negated; }

    // accept does not visit the operands.
    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef clockI;
    ExpressionRef clockJ;
    ExpressionRef value;
    bool strict;
    bool negated;
    // The bound is not a constant: it is computed on the state.
    bool computedBound;
};

// The supremum of a clock over the zones of a state, as an encoded bound.
class ClockSupExpr : public Expression {
public:
    // clocks: the clock numbers the index expression can denote.
    ClockSupExpr(ExpressionRef index, std::set<int32_t> clocks);
    Expression* getIndex() const noexcept { return index.get(); }
    const std::set<int32_t>& getClocks() const noexcept { return clocks; }

    void accept(ExpressionVisitor& visitor) override;
    // Throws Bug: a supremum has no negation.
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    virtual bool normalise();

protected:
    ExpressionRef index;
    std::set<int32_t> clocks;
};

// The infimum; visited as a supremum (visitClockSup).
class ClockInfExpr : public ClockSupExpr {
public:
    ClockInfExpr(ExpressionRef index, std::set<int32_t> clocks);
    int32_t evaluate(PublicState* state) override;
};

// An integer sum of terms, the term added last first.
class SumExpr : public Expression {
public:
    // The empty sum.
    SumExpr() = default;
    // Puts the term in front of the list.
    void addTerm(ExpressionRef term);
    const std::forward_list<ExpressionRef>& getTerms() const noexcept { return terms; }

    // The terms in list order, then visitSum.
    void accept(ExpressionVisitor& visitor) override;
    // Throws Bug: a sum has no negation.
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;

private:
    std::forward_list<ExpressionRef> terms;
};

class AndExpr : public Expression {
public:
    AndExpr(ExpressionRef left, ExpressionRef right);
    Expression* getLeft() const noexcept { return left.get(); }
    Expression* getRight() const noexcept { return right.get(); }

    // left, right, then visitAnd.
    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    virtual bool normalise();

private:
    ExpressionRef left;
    ExpressionRef right;
};

class OrExpr : public Expression {
public:
    OrExpr(ExpressionRef left, ExpressionRef right);
    Expression* getLeft() const noexcept { return left.get(); }
    Expression* getRight() const noexcept { return right.get(); }

    // left, right, then visitOr.
    void accept(ExpressionVisitor& visitor) override;
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    virtual bool normalise();

private:
    ExpressionRef left;
    ExpressionRef right;
};
