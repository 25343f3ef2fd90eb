// The formula trees of MITL queries: one formula node per MITL node of the
// type-checked query expression, atoms compiled as run-time predicates and
// interval bounds evaluated at compile time. Quantifiers over the live
// instances of a dynamic template get a fresh variable for the instance
// being inspected, which the progression sets before it evaluates the body.

#include <climits>
#include <string>
#include <utility>

#include "base/compile_error.h"
#include "compiler/bound_name.h"
#include "compiler/compiler.h"
#include "model/mitl_formula.h"
#include "modellib/records.h"

using VORN::expression_t;
using K = VORN::nodekind_t;

base::ref<MitlExpr> Compiler::buildMitlFormula(const expression_t& e)
{
    if (e.empty()) throw CompileError("$Cannot_build_expression");
    const VORN::srcspan_t at = e.getPosition();
    base::ref<MitlExpr> built;
    switch (e.getKind()) {
    case K::MITL_UNTIL:
    case K::MITL_RELEASE: {
        // Operands: left formula, lower bound, upper bound, right formula.
        base::ref<MitlExpr> left = buildMitlFormula(e[0]);
        const auto lower = static_cast<double>(evaluate(e[1]));
        const auto upper = static_cast<double>(evaluate(e[2]));
        base::ref<MitlExpr> right = buildMitlFormula(e[3]);
        if (e.getKind() == K::MITL_UNTIL)
            built = new MitlUntil(std::move(left), std::move(right), false, lower, upper);
        else
            built = new MitlRelease(std::move(left), std::move(right), false, lower, upper);
        break;
    }
    case K::MITL_CONJ:
    case K::MITL_DISJ: {
        base::ref<MitlExpr> left = buildMitlFormula(e[0]);
        base::ref<MitlExpr> right = buildMitlFormula(e[1]);
        if (e.getKind() == K::MITL_CONJ)
            built = new MitlConj(std::move(left), std::move(right));
        else
            built = new MitlDisj(std::move(left), std::move(right));
        break;
    }
    case K::MITL_NEXT: built = new MitlNext(buildMitlFormula(e[0])); break;
    case K::MITL_ATOM: built = new MitlAtom(buildExpression(e[0], nullptr), e[0]); break;
    case K::MITL_EXISTS:
    case K::MITL_FORALL: {
        // Operands: the bound name, the dynamic template, the body. The
        // template is looked up before the instance variable is added, so
        // a refused quantifier leaves the System as it was.
        const bool exists = e.getKind() == K::MITL_EXISTS;
        VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateOf(e[1], e);
        if (e[0].empty() || e[0].getSymbol().empty()) {
            throw CompileError("$Cannot_build_expression", at.start, at.end);
        }
        Variable* instance = exists
                                 ? system->addStateVariable("EXISTS", -1, INT_MAX, -1, true)
                                 : system->addSystemMetaVariable("FORALL", -1, INT_MAX, -1, true);
        base::ref<MitlExpr> body;
        {
            BoundName bound(*this, e[0].getSymbol().getName(), instance, dynamicTemplate);
            body = buildMitlFormula(e[2]);
        }
        if (exists)
            built = new MitlExists(instance, std::move(body), dynamicTemplate->dynamicIndex);
        else
            built = new MitlForall(instance, std::move(body), dynamicTemplate->dynamicIndex);
        break;
    }
    default:
        // The query builder wraps every predicate in an atom, so only a
        // malformed tree gets here; it is refused at the expression.
        throw CompileError("$Cannot_build_expression", at.start, at.end);
    }
    // An atom that the query builder lifted out of a connective has no span
    // of its own; it is found at its predicate.
    const VORN::srcspan_t stamp =
        e.getKind() == K::MITL_ATOM && at == VORN::srcspan_t() ? e[0].getPosition() : at;
    built->position.start = stamp.start;
    built->position.end = stamp.end;
    return built;
}
