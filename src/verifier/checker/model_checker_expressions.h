#pragma once

// Run-time expressions that only the model checker makes.

#include <string>

#include "model/expression.h"

// An observed expression of a simulate query that is a guard, an invariant
// or an integer: its integer value is also left in the state's
// floating-point result register, where the simulation reads every observed
// value.
class ValueClockExpr : public Expression {
public:
    explicit ValueClockExpr(ExpressionRef held) : held(std::move(held)) {}

    void accept(ExpressionVisitor& visitor) override { held->accept(visitor); }
    ExpressionRef negate() override { return ExpressionRef(new ValueClockExpr(held->negate())); }
    int32_t evaluate(PublicState* state) override;
    bool isConstant() const override { return false; }
    bool isForeach() const override { return held->isForeach(); }
    void setVal(int32_t value) override { held->setVal(value); }
    Variable* getForeachVariable() const override { return held->getForeachVariable(); }
    int32_t getForeachTemplate() const override { return held->getForeachTemplate(); }
    std::string getForeachName() const override { return held->getForeachName(); }

    Expression* getHeld() const noexcept { return held.get(); }

private:
    ExpressionRef held;
};
