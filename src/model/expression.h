#pragma once

// Run-time expressions: the trees every guard, invariant, update and query
// term of a loaded model is executed as, their two visitor interfaces and
// the basic nodes. Trees are built by the compiler from model expressions,
// whose depth the model library bounds; the recursive walks here (evaluate,
// accept, destruction) rely on that bound.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/object.h"
#include "model/id_set.h"
#include "model/state.h"

namespace VORN {
struct tmpldecl_t;
}

class Expression;
class Variable;
class Constant;
class NotExpression;
class CommaExpression;
class Product;
class ClockExpr;
class AndExpr;
class OrExpr;
class SumExpr;
class SimpleConstraintExpr;
class ClockSupExpr;
class DoubleClockExpr;
class DeadlockExpr;
class NotDeadlockExpr;
class System;
class Process;
class Location;
class Edge;

using ExpressionRef = base::ref<Expression>;

// ---- Integer arithmetic of the modelling language ---------------------------

// Model integers wrap in 32 bits; these compute without undefined behaviour.
inline int32_t wrapAdd(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSubtract(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMultiply(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// How a number in the code or the clock guard of the copies of a select
// range follows each copy's value: the value times a small factor plus a
// constant ("v = i + 1", "v == 2 * i", and a clock bound, which holds twice
// its value), wrapping as model integers do.
struct ValueLine {
    // Larger factors are left out: any two values fit some line, and
    // numbers that follow none would keep being shared and then not.
    static constexpr int64_t maxFactor = 4;
    int32_t times = 1;
    int32_t plus = 0;

    int32_t at(int32_t value) const noexcept { return wrapAdd(wrapMultiply(value, times), plus); }
    // The line through (first, a) and (second, b), first and second apart,
    // when its factor is small enough.
    static bool through(int32_t first, int32_t a, int32_t second, int32_t b,
                        ValueLine& line) noexcept
    {
        const int64_t apart = int64_t{second} - first;
        const int64_t grown = int64_t{b} - a;
        if (apart == 0 || grown % apart != 0) return false;
        const int64_t times = grown / apart;
        if (times < -maxFactor || times > maxFactor) return false;
        line.times = static_cast<int32_t>(times);
        line.plus = wrapSubtract(a, wrapMultiply(first, line.times));
        return line.at(second) == b;
    }
};

// The run of select values whose copies share one expression (shared code,
// a shared clock guard): from the copy that built it, grown by every copy
// that joins it. The copies outside keep their own, so a value outside the
// run is a fault of whoever passes it: Bug, rather than an answer for a copy
// that never shared the expression.
class SharedByCopies {
public:
    int32_t firstCopy() const noexcept { return first; }
    int32_t lastCopy() const noexcept
    {
        return static_cast<int32_t>(static_cast<uint32_t>(first) + span);
    }
    bool sharedBy(int32_t value) const noexcept
    {
        // One comparison: a value below first turns over to a large span.
        return static_cast<uint32_t>(value) - static_cast<uint32_t>(first) <= span;
    }
    // The copy of value shares the expression from now on.
    void join(int32_t value) noexcept;

protected:
    // Shared by the copy of built alone.
    explicit SharedByCopies(int32_t built) noexcept : first(built) {}
    SharedByCopies(const SharedByCopies&) = delete;
    SharedByCopies& operator=(const SharedByCopies&) = delete;
    ~SharedByCopies() = default;

    void requireCopy(int32_t value) const
    {
        if (!sharedBy(value)) [[unlikely]]
            refuseCopy(value);
    }

private:
    [[noreturn]] __attribute__((noinline, cold)) void refuseCopy(int32_t value) const;

    int32_t first;
    uint32_t span = 0;
};
// Truncation toward zero; NaN and values outside the int32 range give
// -2147483648.
inline int32_t truncateToInt(double value) noexcept
{
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}

// ---- Visitors --------------------------------------------------------------

// Visitor over run-time expressions (not the model library's). A node's
// accept visits its operands first, in operand order, then itself, so a
// tree is seen in post-order. Variables, double constants, compiled code and
// the for-each and dynamic-sum nodes show nothing. A ClockInfExpr is seen
// through visitClockSup.
class ExpressionVisitor {
public:
    virtual ~ExpressionVisitor() = default;
    virtual void visitProduct(Product*) {}
    virtual void visitComma(CommaExpression*) {}
    virtual void visitConstant(Constant*) {}
    virtual void visitNot(NotExpression*) {}
    virtual void visitDeadlock(DeadlockExpr*) {}
    virtual void visitNotDeadlock(NotDeadlockExpr*) {}
    virtual void visitClockExpr(ClockExpr*) {}
    virtual void visitAnd(AndExpr*) {}
    virtual void visitOr(OrExpr*) {}
    virtual void visitSum(SumExpr*) {}
    virtual void visitSimpleConstraint(SimpleConstraintExpr*) {}
    virtual void visitClockSup(ClockSupExpr*) {}
    virtual void visitDoubleClock(DoubleClockExpr*) {}
};

// Visitor over the elements of the executable model.
class ModelVisitor {
public:
    virtual ~ModelVisitor() = default;
    virtual void visitSystem(System*) {}
    virtual void visitProcess(Process*) {}
    virtual void visitLocation(Location*) {}
    virtual void visitEdge(Edge*) {}
};

// An element of the executable model (system, process, location, edge)
// that a ModelVisitor can walk.
class ModelElement {
public:
    virtual ~ModelElement() = default;
    virtual void accept(ModelVisitor& visitor) = 0;
};

// ---- Expression --------------------------------------------------------------

// A run-time expression, shared through counted handles (ExpressionRef).
// Immutable once its builder has shared it, except the current value of a
// ForeachExpr and the evaluation cache of a ClockExpr.
class Expression : public base::Object {
public:
    // Evaluating never constrains the zone of a symbolic state.
    bool trivial = true;
    // Evaluating on a symbolic state keeps each zone a single zone.
    bool convex = true;
    // Set by the compiler: the model expression involves a clock.
    bool usesClocks = false;
    // Set by the compiler and the verifier: the value is delivered in the
    // state's floating-point result register.
    bool floatResult = false;
    // Ids of the variables read and possibly assigned.
    IdSet reads;
    IdSet writes;
    SourcePosition position;

    Expression() = default;
    Expression(const Expression&) = default;
    Expression& operator=(const Expression&) = delete;
    ~Expression() override = default;

    virtual void accept(ExpressionVisitor& visitor) = 0;
    // The logical negation; the caller owns the handle (possibly to a shared
    // node).
    virtual ExpressionRef negate() = 0;
    // The value as int32 (a boolean is 0 or non-0). A floating-point value is
    // left in the state's result register; the int32 result then means
    // nothing unless the node says otherwise.
    virtual int32_t evaluate(PublicState* state) = 0;
    virtual bool isConstant() const { return false; }
    virtual bool isForeach() const { return false; }
    // The value as the copy of a select range with the given select value
    // has it, for an expression its copies share: shared code and shared
    // clock guards read the copy's value here and refuse a plain evaluate
    // (Bug). Any other expression has no value to take: Bug.
    virtual int32_t evaluateAt(PublicState* state, int32_t value);
    // The four below exist for ForeachExpr; any other node throws Bug.
    virtual void setVal(int32_t value);
    virtual Variable* getForeachVariable() const;
    virtual int32_t getForeachTemplate() const;
    virtual std::string getForeachName() const;
};

// Base of the expressions that never touch a zone.
class TrivialExpression : public Expression {
public:
    // A new NotExpression over this expression.
    ExpressionRef negate() override;
};

class Constant : public TrivialExpression {
public:
    explicit Constant(int32_t value) : value(value) {}
    int32_t getValue() const noexcept { return value; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;
    bool isConstant() const override { return true; }

private:
    int32_t value;
};

// Writes its value into the result register and answers 0.
class DoubleConstant : public TrivialExpression {
public:
    // Its value is delivered in the result register, as every
    // floating-point expression's is.
    explicit DoubleConstant(double value) : value(value) { floatResult = true; }
    double getValue() const noexcept { return value; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;
    bool isConstant() const override { return true; }

private:
    double value;
};

class NotExpression : public TrivialExpression {
public:
    // Throws Bug when the operand is not trivial.
    explicit NotExpression(ExpressionRef operand);
    Expression* getOperand() const noexcept { return operand.get(); }

    void accept(ExpressionVisitor& visitor) override;
    // The operand itself.
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef operand;
};

// Evaluates first (value dropped), then answers the value of second.
class CommaExpression : public TrivialExpression {
public:
    // Throws Bug when either operand is not trivial.
    CommaExpression(ExpressionRef first, ExpressionRef second);
    Expression* getFirst() const noexcept { return first.get(); }
    Expression* getSecond() const noexcept { return second.get(); }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef first;
    ExpressionRef second;
};

// left * right in 32 bits with wrap-around; left is evaluated first.
class Product : public TrivialExpression {
public:
    // Throws Bug when either operand is not trivial.
    Product(ExpressionRef left, ExpressionRef right);
    Expression* getLeft() const noexcept { return left.get(); }
    Expression* getRight() const noexcept { return right.get(); }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef left;
    ExpressionRef right;
};

// A body evaluated for one instance of a dynamic template at a time: the
// caller sets the instance with setVal before each evaluation, which binds
// it to the variable, evaluates the body and answers 1. Each evaluation
// consumes one setVal.
class ForeachExpr : public Expression {
public:
    ForeachExpr(std::string name, int32_t templateIndex, Variable* variable, ExpressionRef body);
    Expression* getBody() const noexcept { return body.get(); }
    int32_t getCurrentValue() const noexcept { return current; }

    void accept(ExpressionVisitor& visitor) override;
    // The expression itself.
    ExpressionRef negate() override;
    int32_t evaluate(PublicState* state) override;
    bool isForeach() const override { return true; }
    void setVal(int32_t value) override;
    Variable* getForeachVariable() const override;
    int32_t getForeachTemplate() const override;
    std::string getForeachName() const override;

private:
    std::string name;
    int32_t current = -1;
    Variable* variable; // not owned
    int32_t templateIndex;
    ExpressionRef body;
};

// The sum of a body over the running instances of a dynamic template, left
// as a double in the result register and answered truncated to int32.
class DynamicSumExpression : public Expression {
public:
    DynamicSumExpression(const VORN::tmpldecl_t* dynamicTemplate, ExpressionRef body,
                         Variable* variable);
    const VORN::tmpldecl_t* getTemplate() const noexcept { return dynamicTemplate; }
    int32_t getTemplateIndex() const noexcept { return templateIndex; }
    Expression* getBody() const noexcept { return body.get(); }
    Variable* getVariable() const noexcept { return variable; }

    void accept(ExpressionVisitor& visitor) override;
    // Throws Bug: a sum has no negation.
    ExpressionRef negate() override;
    // Needs a concrete state (Bug otherwise).
    int32_t evaluate(PublicState* state) override;

    // The sum over the given instance ids, in list order: for each, binds
    // the variable, clears the result register and evaluates the body
    // between beginEvaluation and endEvaluation; the sum is left in the
    // result register and answered truncated.
    int32_t sumOver(PublicState* state, const std::vector<int32_t>& instanceIds);

private:
    const VORN::tmpldecl_t* dynamicTemplate; // not owned
    int32_t templateIndex;
    ExpressionRef body;
    Variable* variable; // not owned
};
