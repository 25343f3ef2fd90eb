// Gantt chart declarations: every chart becomes one row per combination of
// its parameter values, each row a list of (predicate, value) pairs, one
// pair per entry and combination of the entry's own parameters.

#include <climits>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compile_failure.h"
#include "compiler/compiler.h"
#include "compiler/runtime_support.h"
#include "model/system.h"
#include "modellib/declarations.h"

using VORN::expression_t;
using VORN::scope_t;
using VORN::symref_t;

namespace {

// The parameters of a scope with their evaluated ranges, enumerated like an
// odometer whose first parameter turns fastest.
class Combinations {
public:
    Combinations(Compiler& compiler, const scope_t& scope)
    {
        const uint32_t n = scope.empty() ? 0 : scope.getSize();
        for (uint32_t i = 0; i < n; ++i) {
            const symref_t parameter = scope.getSymbol(i);
            const auto [lower, upper] = parameter.getType().getRange();
            // A parameter without a range ranges over every integer, which
            // the size limit refuses.
            int32_t low = INT32_MIN;
            int32_t high = INT32_MAX;
            if (!lower.empty() && !upper.empty()) {
                low = compiler.evaluate(lower);
                high = compiler.evaluate(upper);
            }
            parameters.push_back({parameter, low, high});
            values.push_back(low);
        }
    }

    // Number of combinations in 64 bits; past the limit it stops counting.
    int64_t count() const
    {
        int64_t total = 1;
        for (const Parameter& p : parameters) {
            const int64_t n = int64_t{p.upper} - p.lower + 1;
            if (n <= 0) return 0;
            total *= n;
            if (total > Compiler::MAX_INSTANCES) return Compiler::MAX_INSTANCES + 1;
        }
        return total;
    }

    // e with every parameter replaced by its current value.
    expression_t apply(const expression_t& e) const
    {
        expression_t result = e;
        for (size_t i = 0; i < parameters.size(); ++i)
            result = Compiler::substitute(result, parameters[i].symbol, values[i]);
        return result;
    }

    // "(v1,v2,...)", or nothing without parameters.
    std::string label() const
    {
        if (values.empty()) return std::string();
        std::string text = "(";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) text += ",";
            text += std::to_string(values[i]);
        }
        return text + ")";
    }

    // Calls f for every combination in odometer order.
    template <class F>
    void forEach(F f)
    {
        if (count() == 0) return;
        for (;;) {
            f();
            size_t i = 0;
            while (i < parameters.size() && values[i] >= parameters[i].upper) ++i;
            if (i == parameters.size()) return;
            ++values[i];
            for (size_t j = 0; j < i; ++j) values[j] = parameters[j].lower;
        }
    }

private:
    struct Parameter {
        symref_t symbol;
        int32_t lower;
        int32_t upper;
    };
    std::vector<Parameter> parameters;
    std::vector<int32_t> values;
};

// A chart's entry with the chart parameters substituted.
struct Entry {
    const VORN::ganttentry_t* declaration;
    expression_t predicate;
    expression_t mapping;
};

struct Row {
    std::string label;
    std::vector<Entry> entries;
};

} // namespace

void Compiler::compileGanttCharts(const std::list<VORN::ganttdecl_t>& charts)
{
    // Rows and pairs are counted over all charts before anything is built.
    int64_t cells = 0;
    const auto counted = [&](int64_t more) {
        cells += more;
        if (cells > MAX_INSTANCES) compiling::sizeLimit(compiling::SizeLimit::Gantt);
    };

    std::vector<Row> rows;
    for (const VORN::ganttdecl_t& chart : charts) {
        Combinations combinations(*this, chart.parameters);
        counted(combinations.count());
        combinations.forEach([&] {
            Row row{chart.name + combinations.label(), {}};
            for (const VORN::ganttentry_t& entry : chart.entries) {
                row.entries.push_back({&entry, combinations.apply(entry.predicate),
                                       combinations.apply(entry.mapping)});
            }
            rows.push_back(std::move(row));
        });
    }

    int32_t number = 0;
    for (const Row& row : rows) {
        GanttChart compiled;
        compiled.name = row.label;
        compiled.number = number++;
        for (const Entry& entry : row.entries) {
            Combinations own(*this, entry.declaration->parameters);
            counted(own.count());
            own.forEach([&] {
                ExpressionRef predicate = buildExpression(own.apply(entry.predicate), nullptr);
                ExpressionRef value = buildPositionedExpression(own.apply(entry.mapping), false);
                compiled.entries.emplace_back(std::move(predicate), std::move(value));
            });
        }
        system->ganttCharts.push_back(std::move(compiled));
    }
}
