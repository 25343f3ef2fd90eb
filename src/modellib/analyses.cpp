// Which symbols an expression may write or read, without evaluating it.

#include <algorithm>

#include "modellib/declarations.h"
#include "modellib/expression.h"

namespace VORN {

namespace {

bool isAssignment(nodekind_t k)
{
    return k >= nodekind_t::ASSIGN && k <= nodekind_t::ASSIGN_RSHIFT;
}

bool isIncrement(nodekind_t k)
{
    return k >= nodekind_t::POST_INCREMENT && k <= nodekind_t::PRE_DECREMENT;
}

bool isRandomDraw(nodekind_t k) { return k >= nodekind_t::RANDOM && k <= nodekind_t::RANDOM_TRI; }

// The function record behind the callee of a call, or null when the callee
// is not a declared function.
const funcdecl_t* calledFunction(const expression_t& call)
{
    const symref_t callee = call.getSub(0).getSymbol();
    if (callee.empty() || !callee.getType().is(nodekind_t::FUNCTION)) return nullptr;
    return asFunction(callee.getData());
}

bool intersects(const std::set<symref_t>& a, const std::set<symref_t>& b)
{
    // Both sets share one order (record address): a linear merge suffices.
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            return true;
        }
    }
    return false;
}

} // namespace

void expression_t::gatherLvalueSymbols(std::set<symref_t>& symbols) const
{
    expression_t e = *this;
    while (!e.empty()) {
        const nodekind_t k = e.getKind();
        if (isAssignment(k) || k == nodekind_t::ARRAY || k == nodekind_t::PRE_INCREMENT ||
            k == nodekind_t::PRE_DECREMENT || k == nodekind_t::DOT || k == nodekind_t::SYNC) {
            // A subscript or a member access writes the whole variable.
            e = e.getSub(0);
        } else if (k == nodekind_t::IDENTIFIER) {
            // The null symbol is kept for random draws in read sets; an
            // identifier without a symbol denotes nothing.
            const symref_t s = e.getSymbol();
            if (!s.empty()) symbols.insert(s);
            return;
        } else if (k == nodekind_t::INLINE_IF) {
            e.getSub(1).gatherLvalueSymbols(symbols);
            e = e.getSub(2);
        } else if (k == nodekind_t::COMMA) {
            e = e.getSub(1);
        } else {
            return;
        }
    }
}

void expression_t::gatherWrites(std::set<symref_t>& writes) const
{
    if (empty()) return;
    const uint32_t n = getSize();
    for (uint32_t i = 0; i < n; ++i) getSub(i).gatherWrites(writes);

    const nodekind_t k = getKind();
    if (isAssignment(k) || isIncrement(k)) {
        getSub(0).gatherLvalueSymbols(writes);
    } else if (k == nodekind_t::FUNCALL) {
        const funcdecl_t* f = calledFunction(*this);
        if (!f) return;
        writes.insert(f->changes.begin(), f->changes.end());
        // Arguments passed by non-constant reference may be written too.
        const type_t type = f->symbol.empty() ? type_t() : f->symbol.getType();
        const uint32_t params = type.size();
        for (uint32_t h = 1; h < params && h < n; ++h) {
            const type_t param = type.get(h);
            if (param.is(nodekind_t::REF) && !param.isConstant()) {
                getSub(h).gatherLvalueSymbols(writes);
            }
        }
    }
}

void expression_t::gatherReads(std::set<symref_t>& reads, bool random) const
{
    if (empty()) return;
    const uint32_t n = getSize();
    for (uint32_t i = 0; i < n; ++i) getSub(i).gatherReads(reads, false);

    const nodekind_t k = getKind();
    if (isRandomDraw(k)) {
        // Only a draw that is the expression itself is marked.
        if (random) reads.insert(symref_t());
    } else if (k == nodekind_t::IDENTIFIER) {
        const symref_t s = getSymbol();
        if (!s.empty()) reads.insert(s);
    } else if (k == nodekind_t::FUNCALL) {
        if (const funcdecl_t* f = calledFunction(*this)) {
            reads.insert(f->depends.begin(), f->depends.end());
        }
    }
}

bool expression_t::writesAnyVariable() const
{
    std::set<symref_t> writes;
    gatherWrites(writes);
    return !writes.empty();
}

bool expression_t::writesAnyOf(const std::set<symref_t>& symbols) const
{
    if (symbols.empty()) return false;
    std::set<symref_t> writes;
    gatherWrites(writes);
    return intersects(writes, symbols);
}

bool expression_t::readsAnyOf(const std::set<symref_t>& symbols, bool random) const
{
    if (symbols.empty()) return false;
    std::set<symref_t> reads;
    gatherReads(reads, random);
    return intersects(reads, symbols);
}

bool expression_t::lvalueRefersToAnyOf(const std::set<symref_t>& symbols) const
{
    if (symbols.empty()) return false;
    std::set<symref_t> lvalues;
    gatherLvalueSymbols(lvalues);
    return intersects(lvalues, symbols);
}

} // namespace VORN
