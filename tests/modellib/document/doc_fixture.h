/*
 * Wraps the create functions of type_t and expression_t in short inline calls, so that a test can
 * nest them like the source text it stands for: assign(id(x), num(1)) is x = 1.
 */
#pragma once

// Small builders of symbols and expressions for the document tests.

#include <string>
#include <vector>

#include "modellib/expression.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace docfix {

using namespace VORN;

inline type_t intType() { return type_t::createLeaf(nodekind_t::INT); }
inline type_t doubleType() { return type_t::createLeaf(nodekind_t::DOUBLE); }
inline type_t boolType() { return type_t::createLeaf(nodekind_t::BOOL); }
inline type_t leaf(nodekind_t k) { return type_t::createLeaf(k); }

inline expression_t id(const symref_t& s) { return expression_t::createIdentifier(s); }
inline expression_t num(int32_t v) { return expression_t::createConstant(v); }
inline expression_t un(nodekind_t k, const expression_t& a)
{
    return expression_t::createUnary(k, a);
}
inline expression_t bin(nodekind_t k, const expression_t& a, const expression_t& b)
{
    return expression_t::createBinary(k, a, b);
}
inline expression_t assign(const expression_t& a, const expression_t& b)
{
    return bin(nodekind_t::ASSIGN, a, b);
}
inline expression_t call(const symref_t& f, std::vector<expression_t> args)
{
    // The callee becomes operand 0, so f(x, y) has the operands f, x, y. The vector was taken by
    // value, so the caller's own arguments stay unchanged.
    args.insert(args.begin(), id(f));
    return expression_t::createNary(nodekind_t::FUNCALL, args);
}

} // namespace docfix
