// Query expressions of the expression builder: statistical queries, the
// strategy query with a bound, scenario references, MITL formulas, the
// bounded quantifiers and the constructs over dynamic templates.
//
// A statistical term arrives on the stack as: bound kind B, bound N, run
// count R (the constant -1 when the query gives none), then its formula(s).

#include <boost/format.hpp>
#include <utility>

#include "modellib/exceptions.h"
#include "modellib/expressionbuilder.h"
#include "modellib/system.h"

namespace VORN {

namespace {

// Builds the nodes of queries from the expression stack, putting operands into the order a node
// expects and filling in defaults for what the query leaves out. Temporal operators that take
// bounds lift plain operands to atoms first. Quantifiers work in pairs: the opening callback
// pushes a scope holding the bound variable, and the closing one reads the variable from that
// scope, wraps the body and pops the scope, so pairs must nest. Quantifiers over dynamic templates
// also bind the template to the variable's name in between, which member access in the body relies
// on.
bool isIntConstant(const expression_t& e)
{
    // The test for an empty expression comes first, before its kind is read. The type test
    // excludes constants that are not integers, as callers go on to read an integer value.
    return !e.empty() && e.getKind() == nodekind_t::CONSTANT && e.getType().is(nodekind_t::INT);
}

// An MITL formula as it stands, anything else as an atom over it.
expression_t lift(const expression_t& e)
{
    // Without the test, a temporal formula would end up inside an atom, which is meant for plain
    // predicates.
    return ExpressionBuilder::isMitl(e) ? e : ExpressionBuilder::makeMitlAtom(e);
}

// Turns a plain number into a node, so that time bounds, default run counts and path kinds can be
// operands. It has an empty source span.
expression_t bound(int32_t value) { return expression_t::createConstant(value, srcspan_t()); }

} // namespace

// ---------------------------------------------------------------------------
// Statistical and strategy queries

void ExpressionBuilder::exprProbaQualitative(int32_t path, int32_t comparison, double probability)
{
    // Four entries are taken: B, N, R and one formula. They are copies, so the references below
    // stay valid after the pop.
    std::vector<expression_t> parts = topExpressions(4, "exprProbaQualitative");
    const expression_t& b = parts[0];
    const expression_t& n = parts[1];
    const expression_t& r = parts[2];
    expression_t formula = parts[3];
    // The path arrives as the number of a node kind; a value other than BOX is treated as a
    // diamond.
    const bool box = path == kindValue(nodekind_t::BOX);
    nodekind_t kind;
    expression_t p;
    // For example, a probability of at most 0.3 for `<> q` becomes at least 0.7 for `[] !q`. The
    // formula is negated, the number is complemented and box and diamond change places, all three
    // together. Only the two "at least" kinds are therefore ever built.
    if (comparison == kindValue(nodekind_t::LE)) {
        // At most p on a path formula is at least 1 - p on its dual.
        formula = expression_t::createUnary(nodekind_t::NOT, formula, position());
        p = expression_t::createDouble(1 - probability, position());
        kind = box ? nodekind_t::PROBA_DIAMOND_GE : nodekind_t::PROBA_BOX_GE;
    } else {
        p = expression_t::createDouble(probability, position());
        kind = box ? nodekind_t::PROBA_BOX_GE : nodekind_t::PROBA_DIAMOND_GE;
    }
    popExpressions(4);
    // The run count moves to the front, ahead of the bound, and the probability goes last.
    pushExpression(expression_t::createNary(kind, {r, b, n, formula, p}, position()));
}

// Takes B, N, R and two formulas. An until query is built as PROBA_DIAMOND, since its path is not
// BOX; for `p U q` the stack holds p, q and the swap makes it q, p, the goal first.
void ExpressionBuilder::exprProbaQuantitative(int32_t path)
{
    std::vector<expression_t> parts = topExpressions(5, "exprProbaQuantitative");
    const nodekind_t kind =
        path == kindValue(nodekind_t::BOX) ? nodekind_t::PROBA_BOX : nodekind_t::PROBA_DIAMOND;
    // The node holds what a run must reach, then what must hold until then
    // (true for <> and []): p U q reaches q while p holds.
    if (path == kindValue(nodekind_t::ALL_UNTIL)) std::swap(parts[3], parts[4]);
    popExpressions(5);
    pushExpression(expression_t::createNary(
        kind, {parts[2], parts[0], parts[1], parts[3], parts[4]}, position()));
}

// Compares two statistical terms of four entries each, at 0 to 3 and 4 to 7, so the run counts sit
// at 2 and 6.
void ExpressionBuilder::exprProbaCompare(int32_t path1, int32_t path2)
{
    std::vector<expression_t> parts = topExpressions(8, "exprProbaCompare");
    // The kind is tested before the value is read. An operand that is not an integer constant
    // counts as a given run count.
    auto noRuns = [](const expression_t& r) { return isIntConstant(r) && r.getValue() == -1; };
    // Checked before the pop, so the stack is unchanged when this throws.
    if (!noRuns(parts[2]) || !noRuns(parts[6])) {
        throw TypeException("The number of runs is not supported in probability comparison");
    }
    popExpressions(8);
    // The path kinds take the slots of the two run counts, which carry no information once both
    // are known to be -1.
    pushExpression(expression_t::createNary(
        nodekind_t::PROBA_CMP,
        {parts[0], parts[1], bound(path1), parts[3], parts[4], parts[5], bound(path2), parts[7]},
        position()));
}

void ExpressionBuilder::exprProbaExpected(const char* aggregate)
{
    requireExpressions(4, "exprProbaExpected");
    // The run count lies just below the expression on top. It is replaced in the stack itself,
    // before the operands are copied, so that `parts[2]` already holds the default of 2.
    expression_t& runs = exprAt(1, "exprProbaExpected");
    if (isIntConstant(runs) && runs.getValue() < 0) runs = bound(2);

    // A std::string must not be built from a null pointer; null becomes an empty text and fails as
    // an unknown aggregate.
    const std::string text = aggregate != nullptr ? aggregate : "";
    int32_t which;
    // The choice is stored as a constant operand, 0 for min and 1 for max, between the bound and
    // the expression.
    if (text == "min") {
        which = 0;
    } else if (text == "max") {
        which = 1;
    } else {
        throw TypeException("min or max expected");
    }
    std::vector<expression_t> parts = topExpressions(4, "exprProbaExpected");
    popExpressions(4);
    pushExpression(expression_t::createNary(
        nodekind_t::PROBA_EXP, {parts[2], parts[0], parts[1], bound(which), parts[3]}, position()));
}

// Takes B, N, R, then `count` expressions, then one filter if `filtered` is not zero. With two
// expressions and a filter, that is 6 entries.
void ExpressionBuilder::exprSimulate(int32_t count, int32_t filtered, int32_t filterCount)
{
    if (count < 0) internalError("negative expression count", "exprSimulate");
    const size_t total = static_cast<size_t>(count) + 3 + (filtered != 0 ? 1 : 0);
    std::vector<expression_t> parts = topExpressions(total, "exprSimulate");
    // Without a given run count, one run is simulated.
    if (isIntConstant(parts[2]) && parts[2].getValue() < 0) parts[2] = bound(1);

    std::vector<expression_t> operands = {parts[2], parts[0], parts[1]};
    // Copies the expressions and, if present, the filter behind them. The filter count follows as
    // the last operand, so the filtered example above yields 7 operands from 6 entries.
    operands.insert(operands.end(), parts.begin() + 3, parts.end());
    if (filtered != 0) operands.push_back(bound(filterCount));
    popExpressions(static_cast<uint32_t>(total));
    pushExpression(expression_t::createNary(
        filtered != 0 ? nodekind_t::SIMULATE_N : nodekind_t::SIMULATE, operands, position()));
}

void ExpressionBuilder::exprSMCControl()
{
    // There is no run count in this query; the three operands keep their stack order.
    std::vector<expression_t> parts = topExpressions(3, "exprSMCControl");
    popExpressions(3);
    pushExpression(expression_t::createTernary(nodekind_t::CONTROL_PARTIAL, parts[0], parts[1],
                                               parts[2], position()));
}

// ---------------------------------------------------------------------------
// Scenarios

void ExpressionBuilder::exprScenario(const char* name)
{
    symref_t symbol;
    resolve(name, symbol);
    // The name comes from the parameter and not from the stack, which grows by one.
    pushExpression(expression_t::createUnary(
        nodekind_t::SCENARIO, expression_t::createIdentifier(symbol, srcspan_t()), position()));
}

// Returns its node to the caller instead of pushing it. Relies on the observer being declared,
// with the fields lmin and lmax, before it is called.
expression_t ExpressionBuilder::makeScenarioBounds()
{
    symref_t observer;
    resolve(system->observerName, observer);
    // Each access gets an identifier node of its own, and both members read as truth values.
    auto member = [&](const char* field) {
        expression_t o = expression_t::createIdentifier(observer, srcspan_t());
        const int32_t index = o.getType().fieldIndex(field);
        return expression_t::createDot(o, index, position(),
                                       type_t::createLeaf(nodekind_t::BOOL, srcspan_t()));
    };
    expression_t lmin = member("lmin");
    expression_t lmax = member("lmax");
    return expression_t::createBinary(nodekind_t::SCENARIO_BOUNDS, lmin, lmax, position());
}

// ---------------------------------------------------------------------------
// MITL formulas

void ExpressionBuilder::exprMitlAtom()
{
    expression_t& top = exprAt(0, "exprMitlAtom");
    // Wraps the top entry in place; a temporal formula stays as it is.
    if (!isMitl(top)) top = expression_t::createUnary(nodekind_t::MITL_ATOM, top, position());
}

// Despite its name, this overload takes one formula and marks it as a complete MITL formula. The
// overload with bounds builds the until operator.
void ExpressionBuilder::exprMitlUntil()
{
    expression_t formula = lift(popExpression("exprMitlUntil"));
    pushExpression(expression_t::createUnary(nodekind_t::MITL_FORMULA, formula, position()));
}

// The bounds stand between the two operands: phi until psi within 1 and 5 is stored as phi, 1, 5,
// psi.
void ExpressionBuilder::exprMitlUntil(int32_t lower, int32_t upper)
{
    std::vector<expression_t> parts = topExpressions(2, "exprMitlUntil");
    popExpressions(2);
    pushExpression(expression_t::createNary(
        nodekind_t::MITL_UNTIL, {lift(parts[0]), bound(lower), bound(upper), lift(parts[1])},
        position()));
}

// Uses the same operand layout as the bounded until, so both can be read alike.
void ExpressionBuilder::exprMitlRelease(int32_t lower, int32_t upper)
{
    std::vector<expression_t> parts = topExpressions(2, "exprMitlRelease");
    popExpressions(2);
    pushExpression(expression_t::createNary(
        nodekind_t::MITL_RELEASE, {lift(parts[0]), bound(lower), bound(upper), lift(parts[1])},
        position()));
}

void ExpressionBuilder::exprMitlDiamond(int32_t lower, int32_t upper)
{
    // Eventually phi within the bounds: true until phi.
    expression_t phi = lift(popExpression("exprMitlDiamond"));
    // Needs no kind of its own: eventually q within 0 and 10 becomes MITL_UNTIL over atom(1), 0,
    // 10, q.
    pushExpression(expression_t::createNary(
        nodekind_t::MITL_UNTIL, {makeMitlAtom(bound(1)), bound(lower), bound(upper), phi},
        position()));
}

void ExpressionBuilder::exprMitlBox(int32_t lower, int32_t upper)
{
    // Always phi within the bounds: false release phi.
    expression_t phi = lift(popExpression("exprMitlBox"));
    // The counterpart with constant 0: always q within 0 and 10 becomes MITL_RELEASE over atom(0),
    // 0, 10, q.
    pushExpression(expression_t::createNary(
        nodekind_t::MITL_RELEASE, {makeMitlAtom(bound(0)), bound(lower), bound(upper), phi},
        position()));
}

// Uses both operands as they stand, without lifting them. For a plain operand next to a temporal
// one, exprBinary makes the atom itself before it builds this kind of node.
void ExpressionBuilder::exprMitlDisj()
{
    std::vector<expression_t> parts = topExpressions(2, "exprMitlDisj");
    popExpressions(2);
    pushExpression(
        expression_t::createBinary(nodekind_t::MITL_DISJ, parts[0], parts[1], position()));
}

void ExpressionBuilder::exprMitlConj()
{
    std::vector<expression_t> parts = topExpressions(2, "exprMitlConj");
    popExpressions(2);
    pushExpression(
        expression_t::createBinary(nodekind_t::MITL_CONJ, parts[0], parts[1], position()));
}

// A plain operand becomes an atom first, as for until and release.
void ExpressionBuilder::exprMitlNext()
{
    expression_t formula = lift(popExpression("exprMitlNext"));
    pushExpression(expression_t::createUnary(nodekind_t::MITL_NEXT, formula, position()));
}

// ---------------------------------------------------------------------------
// Quantifiers over a range

void ExpressionBuilder::exprForAllBegin(const char* name)
{
    // The type of the range must have been pushed before the quantifier is opened.
    type_t type = popType("exprForAllBegin");
    // The bound variable gets its values from the quantifier, so it is marked constant, unless the
    // type already says so.
    if (!type.is(nodekind_t::CONSTANT)) {
        type = type_t::createPrefix(type, nodekind_t::CONSTANT, srcspan_t());
    }
    // The scope and the variable are set up before the range is checked. After a reported error
    // the body can still use the name, and the closing callback still finds its scope.
    pushChildScope();
    currentScope().addSymbol(name, type, nullptr);
    if (!type.is(nodekind_t::INT) && !type.is(nodekind_t::SCALAR)) {
        handleError("$Quantifier_must_range_over_integer_or_scalar_set");
    }
}

// Opening is the same for all three quantifiers; the node kind is chosen only when one is closed.
void ExpressionBuilder::exprExistsBegin(const char* name) { exprForAllBegin(name); }

void ExpressionBuilder::exprSumBegin(const char* name) { exprForAllBegin(name); }

// Replaces the body on top of the stack by the quantifier over it. The variable is read from the
// current scope, so the scope may be popped only afterwards.
void ExpressionBuilder::closeQuantifier(nodekind_t kind, const char* op)
{
    expression_t& body = exprAt(0, op);
    const symref_t variable = boundVariable(op);
    body = expression_t::createBinary(kind, expression_t::createIdentifier(variable, position()),
                                      body, position());
    popScope();
}

symref_t ExpressionBuilder::boundVariable(const char* op) const
{
    // The quantifier's scope holds its variable first; the global scope at
    // the bottom never belongs to a quantifier.
    if (scopes.size() <= 1 || currentScope().getSize() == 0) {
        internalError("no quantifier is open", op);
    }
    // Entry 0 is the bound variable because the opening callback adds it right after pushing the
    // scope.
    return currentScope().getSymbol(0);
}

// The name passed in is not needed, as the variable is found in the open scope; this holds for the
// two callbacks below as well.
void ExpressionBuilder::exprForAllEnd(const char*)
{
    closeQuantifier(nodekind_t::FORALL, "exprForAllEnd");
}

void ExpressionBuilder::exprExistsEnd(const char*)
{
    closeQuantifier(nodekind_t::EXISTS, "exprExistsEnd");
}

void ExpressionBuilder::exprSumEnd(const char*) { closeQuantifier(nodekind_t::SUM, "exprSumEnd"); }

// ---------------------------------------------------------------------------
// Dynamic processes

void ExpressionBuilder::exprSpawn(int32_t arguments)
{
    // Tested before the cast, where a negative number would turn into a huge count.
    if (arguments < 0) internalError("negative argument count", "exprSpawn");
    const size_t count = static_cast<size_t>(arguments) + 1;
    std::vector<expression_t> parts = topExpressions(count, "exprSpawn");
    // The first entry, below the arguments, is what gets spawned, and the node takes its type. An
    // empty expression gives an empty type.
    const type_t type = parts[0].empty() ? type_t() : parts[0].getType();
    popExpressions(static_cast<uint32_t>(count));
    pushExpression(expression_t::createNary(nodekind_t::SPAWN, parts, position(), type));
}

void ExpressionBuilder::exprExit() { pushExpression(expression_t::createExit(position())); }

// A count of processes is a number whatever the template is, so the type is set to INT here.
void ExpressionBuilder::exprNumOf()
{
    expression_t templ = popExpression("exprNumOf");
    pushExpression(expression_t::createUnary(nodekind_t::NUMOF, templ, position(),
                                             type_t::createLeaf(nodekind_t::INT, position())));
}

// Shared opening for the dynamic quantifiers. `usedIn` is only the end of the error message and
// names the construct the user wrote.
void ExpressionBuilder::openDynamicQuantifier(const char* name, const char* templateName,
                                              const char* usedIn)
{
    pushChildScope();
    // The type PROCESSVAR is what makes exprDot look up a member through the dynamic scope of this
    // name.
    currentScope().addSymbol(name, type_t::createLeaf(nodekind_t::PROCESSVAR, position()), nullptr);
    tmpldecl_t* templ = system->getDynamicTemplate(templateName);
    if (templ == nullptr) {
        throw TypeException(std::string("Unknown dynamic template ") + templateName + usedIn);
    }
    // Ties the template to the variable's name; closeDynamicQuantifier removes this tie again.
    bindDynamicTemplate(*templ, name);
}

// Expects the body on top and the template expression below it. `mitlKind` replaces `kind` only
// for forall and exists with a temporal body.
void ExpressionBuilder::closeDynamicQuantifier(const char* name, nodekind_t kind,
                                               nodekind_t mitlKind, const char* op)
{
    requireExpressions(2, op);
    const symref_t variable = boundVariable(op);
    expression_t body = exprAt(0, op);
    expression_t templ = exprAt(1, op);
    popExpressions(2);

    type_t type;
    if (kind == nodekind_t::FORALL_DYNAMIC || kind == nodekind_t::EXISTS_DYNAMIC) {
        // An example: if the body is atom(p.x > 0), the atom is removed and the kind stays
        // FORALL_DYNAMIC. If the body is an until formula, it is kept and the kind becomes
        // MITL_FORALL. The atom must be tested first, or it could be taken for a temporal body.
        if (!body.empty() && body.getKind() == nodekind_t::MITL_ATOM) {
            // An atom alone is a plain predicate over the processes.
            body = body.getSub(0).clone();
        } else if (isMitl(body)) {
            kind = mitlKind;
        }
        type = type_t::createLeaf(nodekind_t::BOOL, position());
    } else if (kind == nodekind_t::SUM_DYNAMIC) {
        // A sum has the type of what it adds up, so a sum of doubles is not forced to INT.
        type = body.empty() ? type_t() : body.getType();
    } else {
        // This branch is left for foreach, whose result is INT.
        type = type_t::createLeaf(nodekind_t::INT, position());
    }
    // The order variable, template, body matters: exprDot reads the first two operands for its
    // error message.
    pushExpression(expression_t::createTernary(
        kind, expression_t::createIdentifier(variable, position()), templ, body, position(), type));
    popScope();
    // Scope and binding end together; a later quantifier may use the same name for another
    // template.
    eraseDynamicScope(name);
}

void ExpressionBuilder::exprForAllDynamicBegin(const char* name, const char* templateName)
{
    openDynamicQuantifier(name, templateName, " used in for all");
}

void ExpressionBuilder::exprForAllDynamicEnd(const char* name)
{
    closeDynamicQuantifier(name, nodekind_t::FORALL_DYNAMIC, nodekind_t::MITL_FORALL,
                           "exprForAllDynamicEnd");
}

void ExpressionBuilder::exprExistsAllDynamicBegin(const char* name, const char* templateName)
{
    openDynamicQuantifier(name, templateName, " used in  exists");
}

void ExpressionBuilder::exprExistsAllDynamicEnd(const char* name)
{
    closeDynamicQuantifier(name, nodekind_t::EXISTS_DYNAMIC, nodekind_t::MITL_EXISTS,
                           "exprExistsAllDynamicEnd");
}

void ExpressionBuilder::exprSumDynamicBegin(const char* name, const char* templateName)
{
    openDynamicQuantifier(name, templateName, " used in sum");
}

// The same kind is passed twice because a sum never changes its kind for a temporal body.
void ExpressionBuilder::exprSumDynamicEnd(const char* name)
{
    closeDynamicQuantifier(name, nodekind_t::SUM_DYNAMIC, nodekind_t::SUM_DYNAMIC,
                           "exprSumDynamicEnd");
}

void ExpressionBuilder::exprForeachDynamicBegin(const char* name, const char* templateName)
{
    openDynamicQuantifier(name, templateName, " used in foreach");
}

// As for the sum, the second kind is not read, so it repeats the first.
void ExpressionBuilder::exprForeachDynamicEnd(const char* name)
{
    closeDynamicQuantifier(name, nodekind_t::FOREACH_DYNAMIC, nodekind_t::FOREACH_DYNAMIC,
                           "exprForeachDynamicEnd");
}

} // namespace VORN
