/*
 * Collects, for each element of a scalar set, the variables, clocks and processes added on its
 * behalf. Additions first land in a map per open scope, keyed by the context value current at that
 * level, and closing the scope moves them into the elements of its record. Every open scope needs
 * one pushed context while something is added, so calls nest as pushScope, pushContext, additions,
 * popContext, popScope. Records are shared between types with equal name chains, and the
 * consistency check afterwards compares the lengths of the finished lists.
 */
#include "compiler/scalarset.h"

#include "base/exceptions.h"
#include "compiler/compile_failure.h"

using VORN::nodekind_t;
using VORN::type_t;

namespace {

bool isIdentityWrapper(nodekind_t kind)
{
    return kind == nodekind_t::REF || kind == nodekind_t::CONSTANT || kind == nodekind_t::META;
}

} // namespace

ScalarsetInfo::ScalarsetInfo(ConstantEvaluator* owner) : compiler(owner) {}

bool ScalarsetInfo::isEmpty() const { return scalarsets.empty() || !isConsistent(); }

bool ScalarsetInfo::isConsistent() const
{
    // The flag is never cleared, so one stray context makes the whole collection inconsistent for
    // good.
    if (contextOutOfRange) return false;
    for (const ScalarsetRecord& record : scalarsets) {
        // A scalar set of size 0 has no first element to compare with.
        if (record.elements.empty()) continue;
        const ScalarsetElement& first = record.elements.front();
        for (const ScalarsetElement& element : record.elements) {
            if (element.locations.size() != first.locations.size() ||
                element.variables.size() != first.variables.size() ||
                element.clocks.size() != first.clocks.size())
                return false;
        }
    }
    return true;
}

bool ScalarsetInfo::sameScalarset(const type_t& first, const type_t& second)
{
    // Comparing only the outermost name is not enough: every scalar set
    // written inline in a template carries the template's name outermost,
    // so two of them, perhaps of different sizes, would become one.
    type_t a = first;
    type_t b = second;
    bool named = false;
    for (;;) {
        // Only one wrapper comes off per round, so both sides stand at a label or an unwrapped
        // type before names are compared. Wrappers between two labels are passed over the same
        // way.
        if (isIdentityWrapper(a.getKind()) && a.size() > 0) {
            a = a.get(0);
            continue;
        }
        if (isIdentityWrapper(b.getKind()) && b.size() > 0) {
            b = b.get(0);
            continue;
        }
        const bool labelA = a.getKind() == nodekind_t::LABEL && a.size() > 0;
        const bool labelB = b.getKind() == nodekind_t::LABEL && b.size() > 0;
        // Both chains must end together. Two types without any label are never equal, so
        // findOrCreate makes a new record each time it meets an unlabelled one.
        if (!labelA || !labelB) return named && !labelA && !labelB;
        if (a.getLabel(0) != b.getLabel(0)) return false;
        named = true;
        a = a.get(0);
        b = b.get(0);
    }
}

ScalarsetRecord* ScalarsetInfo::findOrCreate(const type_t& type)
{
    for (ScalarsetRecord& record : scalarsets) {
        if (sameScalarset(record.type, type)) return &record;
    }

    const auto [lowerExpr, upperExpr] = type.getRange();
    if (lowerExpr.empty() || upperExpr.empty()) throw Bug("Scalar set without a range");
    const int64_t lower = compiler->evaluate(lowerExpr);
    const int64_t upper = compiler->evaluate(upperExpr);
    // The 32-bit bounds are widened before subtracting, so the full range cannot overflow. Bounds
    // 0 and 2 give 3; bounds 3 and 1 give -1, which becomes size 0.
    const int64_t count = upper - lower + 1;
    const uint64_t size = count < 0 ? 0 : static_cast<uint64_t>(count);
    if (size > MAX_SIZE) {
        // The system compilation reports it as a compile error at the type.
        const VORN::srcspan_t at = type.getPosition();
        throw CannotEvaluateExpression(compiling::sizeLimitMessage(compiling::SizeLimit::Scalarset),
                                       at.start, at.end);
    }

    // A deque leaves existing records in place when it grows, which keeps the pointers held in
    // scopeRecords valid. The size check comes first, so a refused set leaves no record behind.
    ScalarsetRecord& record = scalarsets.emplace_back();
    record.size = size;
    record.type = type;
    record.elements.resize(size);
    for (uint64_t i = 0; i < size; ++i) record.elements[i].id = static_cast<int32_t>(i);
    return &record;
}

void ScalarsetInfo::pushScope(const type_t& type)
{
    // Other index types push a null record, which keeps the stacks level with the contexts.
    scopeRecords.push_back(type.is(nodekind_t::SCALAR) ? findOrCreate(type) : nullptr);
    scopeMaps.emplace_back();
}

void ScalarsetInfo::popScope()
{
    if (scopeRecords.empty()) throw Bug("ScalarsetInfo::popScope without an open scope");
    if (ScalarsetRecord* record = scopeRecords.back()) {
        for (auto& [context, collected] : scopeMaps.back()) {
            if (context < 0 || static_cast<uint64_t>(context) >= record->elements.size()) {
                contextOutOfRange = true;
                continue;
            }
            // The context value is used directly as the element's index. Appending keeps creation
            // order when several scopes over the same scalar set close one after another.
            ScalarsetElement& element = record->elements[static_cast<size_t>(context)];
            element.locations.insert(element.locations.end(), collected.locations.begin(),
                                     collected.locations.end());
            element.clocks.insert(element.clocks.end(), collected.clocks.begin(),
                                  collected.clocks.end());
            element.variables.insert(element.variables.end(), collected.variables.begin(),
                                     collected.variables.end());
        }
    }
    scopeRecords.pop_back();
    scopeMaps.pop_back();
}

void ScalarsetInfo::pushContext(int64_t value) { contexts.push_back(value); }

void ScalarsetInfo::popContext()
{
    if (contexts.empty()) throw Bug("ScalarsetInfo::popContext without a context");
    contexts.pop_back();
}

template <class T, class Member>
void ScalarsetInfo::addToOpenScopes(T value, Member member)
{
    if (contexts.size() != scopeMaps.size())
        throw Bug("ScalarsetInfo: scopes and contexts are out of step");
    // An addition counts for every open scalar-set level, not just the innermost. Under contexts 2
    // and 1 of two nested scopes it enters element 2 of the outer set and element 1 of the inner
    // one.
    for (size_t level = 0; level < scopeMaps.size(); ++level) {
        if (scopeRecords[level] == nullptr) continue;
        (scopeMaps[level][contexts[level]].*member).push_back(value);
    }
}

void ScalarsetInfo::addVariable(const type_t& type, Variable* variable)
{
    if (type.is(nodekind_t::SCALAR)) findOrCreate(type)->data.push_back(variable);
    addToOpenScopes(variable, &ScalarsetElement::variables);
}

void ScalarsetInfo::addClock(int32_t clock) { addToOpenScopes(clock, &ScalarsetElement::clocks); }

void ScalarsetInfo::addLocation(int32_t process)
{
    addToOpenScopes(process, &ScalarsetElement::locations);
}
