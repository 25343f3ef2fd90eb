#pragma once

// A progress measure of the model: an integer expression, optionally
// guarded, whose values along the exploration are expected to grow. The
// sweep-line lists file states by the values of all measures.

#include <cstdint>

#include "model/expression.h"

class ProgressExpression : public TrivialExpression {
public:
    // The value of a measure whose guard does not hold; also the value of
    // every entry of the lowest progress vector.
    static constexpr int32_t UNGUARDED_MINIMUM = -1073741823;

    // guard may be null (the measure always counts); measure may not.
    ProgressExpression(ExpressionRef guard, ExpressionRef measure);

    const ExpressionRef& getGuard() const noexcept { return guard; }
    const ExpressionRef& getMeasure() const noexcept { return measure; }

    // The guard, then the measure.
    void accept(ExpressionVisitor& visitor) override;
    // UNGUARDED_MINIMUM when the guard evaluates to 0, else the measure.
    int32_t evaluate(PublicState* state) override;

private:
    ExpressionRef guard;
    ExpressionRef measure;
};

using ProgressExpressionRef = base::ref<ProgressExpression>;
