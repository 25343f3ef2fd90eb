// Operator, call, subscript and member-access callbacks of the expression
// builder. Nodes are typed here only where the type follows directly from an
// operand; the type checker types the rest.

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/expressionbuilder.h"
#include "modellib/system.h"

namespace VORN {

// Builds expression trees bottom-up on the stack `fragments`: operands are already there, the last
// one on top, and a callback puts one node in their place. One-operand callbacks overwrite the top
// entry, while the others copy their operands, shrink the stack and push the result. Calls and
// member access also read the operand's type to find a return type, an array level or a field.
// After a reported error they still leave one entry, so enclosing callbacks find the depth they
// expect; some failures on dynamic processes throw instead.
void ExpressionBuilder::exprUnary(nodekind_t kind)
{
    // Unary plus changes no value, so the operand stays as it is and gets no node.
    if (kind == nodekind_t::PLUS) return;
    // The same token serves subtraction; the separate kind tells a node with one operand from one
    // with two.
    if (kind == nodekind_t::MINUS) kind = nodekind_t::UNARY_MINUS;
    // The reference points into the stack, so the assignment replaces the operand in its slot. A
    // push in between could move the entries and leave the reference dangling.
    expression_t& top = exprAt(0, "exprUnary");
    top = expression_t::createUnary(kind, top, position());
}

// Joins the two top entries. If neither is temporal, the kind is used as passed. With a plain a
// and a temporal phi, `a && phi` becomes MITL_CONJ over atom(a) and phi.
void ExpressionBuilder::exprBinary(nodekind_t kind)
{
    requireExpressions(2, "exprBinary");
    // Positions count from the top, so the right operand, pushed last, is 0 and the left one is 1.
    // Both are copied because their slots go away before the result is pushed.
    expression_t left = exprAt(1, "exprBinary");
    expression_t right = exprAt(0, "exprBinary");
    const bool mitlLeft = isMitl(left);
    const bool mitlRight = isMitl(right);
    if (mitlLeft || mitlRight) {
        // A connective next to a temporal formula is a temporal connective;
        // the plain operand becomes an atom.
        kind = kind == nodekind_t::AND ? nodekind_t::MITL_CONJ : nodekind_t::MITL_DISJ;
        // Only the plain side is wrapped, so a formula that is already temporal keeps its own
        // structure.
        if (!mitlLeft) left = makeMitlAtom(left);
        if (!mitlRight) right = makeMitlAtom(right);
    }
    fragments.resize(fragments.size() - 2);
    pushExpression(expression_t::createBinary(kind, left, right, position()));
}

// The operands keep the order in which they were pushed, the deepest entry first. Reading them
// does not remove them, hence the separate resize.
void ExpressionBuilder::exprNary(nodekind_t kind, uint32_t count)
{
    std::vector<expression_t> operands = topExpressions(count, "exprNary");
    fragments.resize(fragments.size() - count);
    pushExpression(expression_t::createNary(kind, operands, position()));
}

// Builds a node with three operands even when the first was left out. With a and b on the stack
// and `firstMissing` set, the operands become 1, a, b.
void ExpressionBuilder::exprTernary(nodekind_t kind, bool firstMissing)
{
    const size_t given = firstMissing ? 2 : 3;
    std::vector<expression_t> operands = topExpressions(given, "exprTernary");
    if (firstMissing) operands.insert(operands.begin(), makeConstant(1));
    // Only the entries that were really on the stack are removed, 2 or 3; the inserted constant
    // never was there.
    fragments.resize(fragments.size() - given);
    pushExpression(
        expression_t::createTernary(kind, operands[0], operands[1], operands[2], position()));
}

// For `c ? a : b` the operands are c, a, b, and the node takes the type of a. Whether b agrees
// with it is not checked here.
void ExpressionBuilder::exprInlineIf()
{
    std::vector<expression_t> operands = topExpressions(3, "exprInlineIf");
    fragments.resize(fragments.size() - 3);
    pushExpression(expression_t::createTernary(nodekind_t::INLINE_IF, operands[0], operands[1],
                                               operands[2], position(), operands[1].getType()));
}

// A comma expression has the value of its right side, so the type comes from operand 1.
void ExpressionBuilder::exprComma()
{
    std::vector<expression_t> operands = topExpressions(2, "exprComma");
    fragments.resize(fragments.size() - 2);
    pushExpression(expression_t::createBinary(nodekind_t::COMMA, operands[0], operands[1],
                                              position(), operands[1].getType()));
}

// An assignment has the type of its target, the left operand, whichever assignment kind is passed
// in.
void ExpressionBuilder::exprAssignment(nodekind_t kind)
{
    std::vector<expression_t> operands = topExpressions(2, "exprAssignment");
    fragments.resize(fragments.size() - 2);
    pushExpression(expression_t::createBinary(kind, operands[0], operands[1], position(),
                                              operands[0].getType()));
}

// No type is handed over here, unlike in the prefix form, which passes on the type of its operand.
void ExpressionBuilder::exprPostIncrement()
{
    expression_t& top = exprAt(0, "exprPostIncrement");
    top = expression_t::createUnary(nodekind_t::POST_INCREMENT, top, position());
}

void ExpressionBuilder::exprPreIncrement()
{
    expression_t& top = exprAt(0, "exprPreIncrement");
    top = expression_t::createUnary(nodekind_t::PRE_INCREMENT, top, position(), top.getType());
}

void ExpressionBuilder::exprPostDecrement()
{
    expression_t& top = exprAt(0, "exprPostDecrement");
    top = expression_t::createUnary(nodekind_t::POST_DECREMENT, top, position());
}

void ExpressionBuilder::exprPreDecrement()
{
    expression_t& top = exprAt(0, "exprPreDecrement");
    top = expression_t::createUnary(nodekind_t::PRE_DECREMENT, top, position(), top.getType());
}

// The result type depends on the function and not just on the argument, so none is set.
void ExpressionBuilder::exprBuiltinFunction1(nodekind_t kind)
{
    expression_t& top = exprAt(0, "exprBuiltinFunction1");
    top = expression_t::createUnary(kind, top, position());
}

// The result takes the type of the first argument; the second has no influence on it.
void ExpressionBuilder::exprBuiltinFunction2(nodekind_t kind)
{
    std::vector<expression_t> operands = topExpressions(2, "exprBuiltinFunction2");
    fragments.resize(fragments.size() - 2);
    pushExpression(expression_t::createBinary(kind, operands[0], operands[1], position(),
                                              operands[0].getType()));
}

// As with two arguments, the first one alone decides the type.
void ExpressionBuilder::exprBuiltinFunction3(nodekind_t kind)
{
    std::vector<expression_t> operands = topExpressions(3, "exprBuiltinFunction3");
    fragments.resize(fragments.size() - 3);
    pushExpression(expression_t::createTernary(kind, operands[0], operands[1], operands[2],
                                               position(), operands[0].getType()));
}

// Takes no operand, so the stack grows by one.
void ExpressionBuilder::exprDeadlock() { pushExpression(expression_t::createDeadlock(position())); }

// Nothing has to be prepared: exprCallEnd receives the argument count and finds the callee
// directly below the arguments.
void ExpressionBuilder::exprCallBegin() {}

// Turns a callee and its arguments into a function call or into the selection of one process. For
// `f(x, y)` the count is 2, three entries are taken, and `call[0]` is f.
void ExpressionBuilder::exprCallEnd(int32_t arguments)
{
    // The test precedes the cast, since -1 as a size_t would be the largest possible count.
    if (arguments < 0) internalError("negative argument count", "exprCallEnd");
    const size_t count = static_cast<size_t>(arguments);
    std::vector<expression_t> call = topExpressions(count + 1, "exprCallEnd");
    fragments.resize(fragments.size() - (count + 1));

    expression_t callee = call[0];
    type_t type = callee.getType();
    switch (type.getKind()) {
    // A function with two parameters has a type of size 3, which matches two arguments plus one.
    // On a mismatch the error is reported and the node is built all the same.
    case nodekind_t::FUNCTION:
        // The type lists the return type, then one child per parameter.
        if (type.size() != count + 1) handleError("$Wrong_number_of_arguments");
        pushExpression(
            expression_t::createNary(nodekind_t::FUNCALL, call, position(), type.get(0)));
        return;

    case nodekind_t::PROCESS_SET: {
        // A process set's type has no entry for a return type, so its size is compared with the
        // argument count itself.
        if (type.size() != count) handleError("$Wrong_number_of_arguments");
        const instdecl_t* process = asInstance(callee.getSymbol().getData());
        if (process == nullptr || process->templateRecord == nullptr) {
            // Process sets are declared by the document with their record;
            // without one there is nothing to index.
            handleError("$Function_expected");
            // The callee and arguments are already off the stack; the constant takes the place of
            // the result.
            pushExpression(makeConstant(0));
            return;
        }
        // A call of a process set selects one process: P(a, b) is P[a][b],
        // one array level per unbound parameter, the first parameter outermost.
        type_t t = type_t::createProcess(process->templateRecord->declarationScope, srcspan_t());
        const uint32_t parameters = process->parameters.empty() ? 0 : process->parameters.getSize();
        uint64_t unbound = process->unboundCount;
        // The clamp keeps the index passed to getSymbol below within the parameter list.
        if (unbound > parameters) unbound = parameters;
        // Array types are built from the inside out, so the last unbound parameter comes first.
        // For P(a, b), i = 1 gives an array over b, then i = 0 wraps it in an array over a. The
        // decrement follows the comparison, so the unsigned counter is never used below zero, and
        // no unbound parameter means no array.
        for (uint64_t i = unbound; i-- > 0;) {
            type_t size = process->parameters.getSymbol(static_cast<uint32_t>(i)).getType();
            t = type_t::createArray(t, size, srcspan_t());
        }
        // The callee now has the array type, so that the first subscript applies to an array and
        // not to a process set.
        callee.setType(t);
        expression_t e = callee;
        // Starts at 1 because `call[0]` is the callee. Each round uses the previous node as the
        // base and peels one level off t: with two parameters, P[a] is still an array and P[a][b]
        // is a process.
        for (size_t i = 1; i < call.size(); ++i) {
            // Arguments beyond the array levels (already reported) get no type.
            t = t.is(nodekind_t::ARRAY) ? t.getSub() : type_t();
            e = expression_t::createBinary(nodekind_t::ARRAY, e, call[i], position(), t);
        }
        pushExpression(e);
        return;
    }

    default:
        // The operands were removed before the switch, so this branch too must push one entry.
        handleError("$Function_expected");
        pushExpression(makeConstant(0));
        return;
    }
}

// The node takes the element type of its base. A base that is not an array gives an empty type and
// no error at this point.
void ExpressionBuilder::exprArray()
{
    std::vector<expression_t> operands = topExpressions(2, "exprArray");
    fragments.resize(fragments.size() - 2);
    type_t arrayType = operands[0].getType();
    type_t element = arrayType.is(nodekind_t::ARRAY) ? arrayType.getSub() : type_t();
    pushExpression(expression_t::createBinary(nodekind_t::ARRAY, operands[0], operands[1],
                                              position(), element));
}

// Replaces the top entry by an access to its member, in a way that depends on the entry's type.
// Where an error is only reported, the operand stays in place unchanged.
void ExpressionBuilder::exprDot(const char* name)
{
    expression_t& top = exprAt(0, "exprDot");
    // A copy, so that the operand can become a child of the node that overwrites its slot.
    expression_t e = top;
    type_t type = e.getType();

    if (type.is(nodekind_t::RECORD)) {
        // The node stores the field's position, not its name; -1 means that no field has this
        // name.
        const int32_t index = type.fieldIndex(name);
        if (index == -1) {
            formatError("%s $has_no_member_named %s", e.toMessageText(true).c_str(), name);
            return;
        }
        top = expression_t::createDot(e, index, position(),
                                      type.getSub(static_cast<uint32_t>(index)));
        return;
    }

    if (type.is(nodekind_t::PROCESS)) {
        const int32_t index = type.fieldIndex(name);
        if (index == -1) {
            formatError("%s $has_no_member_named %s", e.toMessageText(true).c_str(), name);
            return;
        }
        type_t field = type.getSub(static_cast<uint32_t>(index));
        // Reading a location through a process asks whether the process is there, so the result is
        // a truth value.
        if (field.is(nodekind_t::LOCATION)) {
            top = expression_t::createDot(e, index, position(),
                                          type_t::createLeaf(nodekind_t::BOOL, srcspan_t()));
            return;
        }
        symref_t symbol = e.getSymbol();
        // Without an instance and its template record there is nothing to translate, and the field
        // keeps its type as found.
        if (const instdecl_t* process = asInstance(symbol.getData());
            process != nullptr && process->templateRecord != nullptr) {
            // The member's type was written in the template; within the
            // process, its scalar sets belong to the process and its
            // parameters stand for the process's arguments.
            field = field.rename(process->templateRecord->symbol.getName() + "::",
                                 symbol.getName() + "::");
            // Each parameter in the type gives way to its argument: if N is 5 for this process, a
            // range up to N becomes a range up to 5.
            for (const auto& [parameter, argument] : process->argumentMap) {
                field = field.subst(parameter, argument);
            }
        }
        top = expression_t::createDot(e, index, position(), field);
        return;
    }

    if (type.is(nodekind_t::PROCESSVAR)) {
        // An expression without a symbol gives an empty name. This separates the two failures
        // below: an unknown variable, and an operand that is not a variable at all.
        const std::string variable =
            e.getSymbol().empty() ? std::string() : e.getSymbol().getName();
        auto it = dynamicScopes.find(variable);
        if (it == dynamicScopes.end()) {
            if (!variable.empty())
                throw TypeException(boost::format("$Unknown_identifier: %1%") % variable);
            // Without parentheses around its body, a quantifier over a
            // dynamic template is what the member access applies to.
            const nodekind_t kind = e.getKind();
            // A sum takes the type of its body, so a body that is just the process variable makes
            // the whole sum a PROCESSVAR. The size test guards `e[0]` and `e[1]`, the variable and
            // the template printed in the message.
            if ((kind == nodekind_t::SUM_DYNAMIC || kind == nodekind_t::FORALL_DYNAMIC ||
                 kind == nodekind_t::EXISTS_DYNAMIC || kind == nodekind_t::FOREACH_DYNAMIC) &&
                e.getSize() >= 2) {
                const char* word = kind == nodekind_t::SUM_DYNAMIC      ? "sum"
                                   : kind == nodekind_t::FORALL_DYNAMIC ? "forall"
                                   : kind == nodekind_t::EXISTS_DYNAMIC ? "exists"
                                                                        : "foreach";
                throw TypeException(
                    boost::format("The member %1% is read from the whole %2% expression: the "
                                  "body of a quantifier over a dynamic template goes in "
                                  "parentheses, as in %2% (%3% : %4%) (%3%.%1%)") %
                    name % word % e[0].toString() % e[1].toString());
            }
            throw TypeException(boost::format("The member %1% is read from an expression that "
                                              "is not the name of a dynamic process") %
                                name);
        }
        symref_t member;
        // The template's scope is on top only for this lookup. It is popped before the result is
        // tested, so the throw below leaves the scopes balanced.
        pushScope(it->second);
        const bool found = resolve(name, member);
        popScope();
        if (!found) {
            exprFalse(); // may grow the stack: top is not used after this
            throw TypeException(boost::format("$Unknown_identifier: %1%") % name);
        }
        expression_t m = expression_t::createIdentifier(member, position());
        type_t memberType = m.getType();
        // The same rule as for static processes: a location reads as BOOL, and other members keep
        // their type.
        type_t resultType = memberType.is(nodekind_t::LOCATION)
                                ? type_t::createLeaf(nodekind_t::BOOL, position())
                                : memberType;
        // The member comes first and the process expression second.
        top = expression_t::createNary(nodekind_t::DYNAMIC_EVAL, {m, e}, position(), resultType);
        return;
    }

    // Reached by operands that are neither a record, a process nor a process variable.
    formatError("%s $is_not_a_structure", e.toMessageText(true).c_str());
}

} // namespace VORN
