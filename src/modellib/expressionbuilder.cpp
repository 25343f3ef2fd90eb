#include "modellib/expressionbuilder.h"

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/system.h"

namespace VORN {

ExpressionBuilder::ExpressionBuilder(TimedAutomataSystem& system) : system(&system)
{
    // The global scope becomes the bottom entry here. Since popScope refuses to remove the last
    // entry, currentScope can take the back of the stack without a check of its own.
    scopes.push_back(system.getGlobals().declarationScope);
}

// Members go in reverse order of declaration: the dynamic scope map, the
// scope stack, the type stack, then the expression stack.
ExpressionBuilder::~ExpressionBuilder() = default;

// ---------------------------------------------------------------------------
// Checked stack access

void ExpressionBuilder::internalError(const char* what, const char* op)
{
    // The two parts are joined into one text: typePop on an empty type stack gives "Internal
    // error: too few types on the stack in typePop".
    throw TypeException(boost::format("Internal error: %1% in %2%") % what % op);
}

void ExpressionBuilder::requireExpressions(size_t n, const char* op) const
{
    if (fragments.size() < n) internalError("too few expressions on the stack", op);
}

void ExpressionBuilder::requireTypes(size_t n, const char* op) const
{
    if (typeFragments.size() < n) internalError("too few types on the stack", op);
}

expression_t& ExpressionBuilder::exprAt(size_t depth, const char* op)
{
    requireExpressions(depth + 1, op);
    // Counts back from the end: with three entries, depth 0 is index 2 and depth 2 is index 0. The
    // result refers into the vector, so a later push or pop can invalidate it; copy the handle
    // first if it must outlive one.
    return fragments[fragments.size() - 1 - depth];
}

type_t& ExpressionBuilder::typeAt(size_t depth, const char* op)
{
    requireTypes(depth + 1, op);
    return typeFragments[typeFragments.size() - 1 - depth];
}

expression_t ExpressionBuilder::popExpression(const char* op)
{
    requireExpressions(1, op);
    // The handle is copied before pop_back destroys the entry, so the node stays alive for the
    // caller.
    expression_t e = fragments.back();
    fragments.pop_back();
    return e;
}

type_t ExpressionBuilder::popType(const char* op)
{
    requireTypes(1, op);
    type_t t = typeFragments.back();
    typeFragments.pop_back();
    return t;
}

std::vector<expression_t> ExpressionBuilder::topExpressions(size_t n, const char* op) const
{
    requireExpressions(n, op);
    // With a, b, c on the stack and n = 2 this gives b, c. The check above keeps the start of the
    // range from falling before the beginning of the vector.
    return std::vector<expression_t>(fragments.end() - n, fragments.end());
}

// ---------------------------------------------------------------------------
// Shared operations

bool ExpressionBuilder::resolve(const std::string& name, symref_t& out) const
{
    return currentScope().resolve(name, out);
}

void ExpressionBuilder::popExpressions(uint32_t n)
{
    // Without this check the unsigned subtraction below would wrap round for too large an n and
    // ask for an enormous stack.
    requireExpressions(n, "popExpressions");
    fragments.resize(fragments.size() - n);
}

void ExpressionBuilder::pushScope(const scope_t& scope) { scopes.push_back(scope); }

void ExpressionBuilder::popScope()
{
    if (scopes.size() <= 1) internalError("no scope left to close", "popScope");
    scopes.pop_back();
}

scope_t ExpressionBuilder::currentScope() const { return scopes.back(); }

void ExpressionBuilder::pushChildScope() { pushScope(scope_t::createChild(currentScope())); }

srcspan_t ExpressionBuilder::position() const
{
    return srcspan_t(static_cast<int32_t>(spanStart), static_cast<int32_t>(spanEnd));
}

expression_t ExpressionBuilder::makeConstant(int32_t value) const
{
    return expression_t::createConstant(value, position());
}

expression_t ExpressionBuilder::makeDouble(double value) const
{
    return expression_t::createDouble(value, position());
}

bool ExpressionBuilder::isMitl(const expression_t& e)
{
    // The empty test must come first, because getKind may not be called on the null handle.
    return !e.empty() && kindIn(e.getKind(), nodekind_t::MITL_FORMULA, nodekind_t::MITL_FORALL);
}

expression_t ExpressionBuilder::makeMitlAtom(const expression_t& e)
{
    return expression_t::createUnary(nodekind_t::MITL_ATOM, e, srcspan_t());
}

type_t ExpressionBuilder::applyPrefix(int32_t prefix, const type_t& type) const
{
    switch (prefix) {
    case PREFIX_CONST: return type_t::createPrefix(type, nodekind_t::CONSTANT, position());
    case PREFIX_URGENT: return type_t::createPrefix(type, nodekind_t::URGENT, position());
    case PREFIX_BROADCAST: return type_t::createPrefix(type, nodekind_t::BROADCAST, position());
    case PREFIX_URGENT_BROADCAST:
        // URGENT is applied first and so ends up inside, with BROADCAST as the outermost node.
        // Code that peels the prefixes off meets them in that order.
        return type_t::createPrefix(type_t::createPrefix(type, nodekind_t::URGENT, position()),
                                    nodekind_t::BROADCAST, position());
    case PREFIX_META: return type_t::createPrefix(type, nodekind_t::META, position());
    case PREFIX_HYBRID: return type_t::createPrefix(type, nodekind_t::HYBRID, position());
    default: return type;
    }
}

void ExpressionBuilder::bindDynamicTemplate(tmpldecl_t& templ, const std::string& name)
{
    if (!templ.isDefined) throw TypeException("Template referenced before used");
    // Assignment replaces an earlier binding of the same name, so an inner variable that reuses a
    // name hides the outer one, and erasing it does not bring the outer one back.
    dynamicScopes[name] = templ.declarationScope;
}

void ExpressionBuilder::eraseDynamicScope(const std::string& name) { dynamicScopes.erase(name); }

void ExpressionBuilder::collectTransitiveReads(std::set<symref_t>& target, const expression_t& expr)
{
    // A worklist of symbols still to be followed. If the expression reads N, whose initialiser is
    // M + 1, the first round adds N to target and queues M, and the second adds M.
    std::set<symref_t> work;
    expr.gatherReads(work, false);
    while (!work.empty()) {
        symref_t symbol = *work.begin();
        work.erase(work.begin());
        // A symbol already in target is not followed again. This ends the loop even if
        // initialisers refer to each other, but it also means that symbols present in target
        // before the call do not get their initialisers searched.
        if (!target.insert(symbol).second) continue;
        // The null symbol may enter target, but it has no data to look at, so it must be skipped
        // before getData.
        if (symbol.empty()) continue;
        if (const vardecl_t* variable = asVariable(symbol.getData())) {
            variable->initialiser.gatherReads(work, false);
        }
    }
}

bool ExpressionBuilder::isPropertyBuilder() { return false; }

// ---------------------------------------------------------------------------
// Positions and diagnostics

void ExpressionBuilder::addPosition(uint32_t position, int32_t offset, int32_t line,
                                    const std::string& path)
{
    system->addPosition(position, offset, line, path);
}

void ExpressionBuilder::addSourceText(uint32_t position, const char* text)
{
    system->addSourceText(position, text);
}

void ExpressionBuilder::handleError(const std::string& message)
{
    system->addError(position(), message, "");
}

bool ExpressionBuilder::givesUp() const { return system->getOmittedErrors() > 0; }

void ExpressionBuilder::handleWarning(const std::string& message)
{
    system->addWarning(position(), message, "");
}

bool ExpressionBuilder::isType(const char* name)
{
    symref_t symbol;
    // The lookup has to succeed before the type is asked for, as symbol is still the null symbol
    // otherwise. An unknown name is simply not a type.
    return resolve(name, symbol) && symbol.getType().getKind() == nodekind_t::TYPEDEF;
}

// ---------------------------------------------------------------------------
// Types

void ExpressionBuilder::typeDuplicate() { pushType(typeAt(0, "typeDuplicate")); }

void ExpressionBuilder::typePop() { popType("typePop"); }

void ExpressionBuilder::typeBool(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createLeaf(nodekind_t::BOOL, position())));
}

void ExpressionBuilder::typeInt(int32_t prefix)
{
    type_t base = type_t::createLeaf(nodekind_t::INT, position());
    // A plain or meta int holds 16 bits unless bounded explicitly; only a
    // constant keeps the full range, so that its value decides.
    if (prefix != PREFIX_CONST) {
        // The range is built before the prefix is applied, so a meta int is a META node around the
        // range and not the reverse.
        base = type_t::createRange(base, makeConstant(-32768), makeConstant(32767), position());
    }
    pushType(applyPrefix(prefix, base));
}

void ExpressionBuilder::typeDouble(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createLeaf(nodekind_t::DOUBLE, position())));
}

void ExpressionBuilder::typeBoundedInt(int32_t prefix)
{
    // Both bounds are checked for at once. Checking only in the pops would let a stack of one
    // expression lose it before the second pop failed.
    requireExpressions(2, "typeBoundedInt");
    // The upper bound was pushed last, so it comes off first.
    expression_t upper = popExpression("typeBoundedInt");
    expression_t lower = popExpression("typeBoundedInt");
    type_t range = type_t::createRange(type_t::createLeaf(nodekind_t::INT, position()), lower,
                                       upper, position());
    pushType(applyPrefix(prefix, range));
}

void ExpressionBuilder::typeChannel(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createLeaf(nodekind_t::CHANNEL, position())));
}

void ExpressionBuilder::typeClock(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createLeaf(nodekind_t::CLOCK, position())));
}

void ExpressionBuilder::typeVoid() { pushType(type_t::createLeaf(nodekind_t::VOID, position())); }

void ExpressionBuilder::typeScalar(int32_t prefix)
{
    // Checked before the constant 1 is pushed; otherwise that constant would itself count as an
    // operand and an absent size would be noticed only later.
    requireExpressions(1, "typeScalar");
    // Turns the size on the stack into the highest element by subtracting 1: a size of 5 gives the
    // range 0 to 4. The callbacks are reused so that the subtraction is built like one read from
    // the text.
    exprNar(1);
    exprBinary(nodekind_t::MINUS);
    // Copied as a handle, not kept as a reference, because the entry is popped two lines further
    // on.
    expression_t upper = exprAt(0, "typeScalar");
    expression_t lower = makeConstant(0);
    popExpression("typeScalar");

    type_t type = type_t::createRange(type_t::createLeaf(nodekind_t::SCALAR, position()), lower,
                                      upper, position());
    type = applyPrefix(prefix, type);
    // Every scalar set is a type of its own, told apart by its label.
    type = type_t::createLabel(type, "#scalarset" + std::to_string(scalarCount++), position());
    // Inside a template the type gets a second, outer label: the first scalar set, in a template
    // P, is labelled "#scalarset0" and then "P::".
    if (currentTemplate != nullptr) {
        type = type_t::createLabel(type, currentTemplate->symbol.getName() + "::", position());
        // The size must be known when the template is instantiated.
        collectTransitiveReads(currentTemplate->restrictedSymbols, upper);
    }
    pushType(type);
}

void ExpressionBuilder::typeName(int32_t prefix, const char* name)
{
    symref_t symbol;
    if (resolve(name, symbol) && symbol.getType().getKind() == nodekind_t::TYPEDEF) {
        // The first child of a TYPEDEF node is the type it names. That type is wrapped in a label
        // with the typedef's name, and the prefix goes outside the label.
        type_t defined = symbol.getType().get(0);
        pushType(applyPrefix(prefix, type_t::createLabel(defined, symbol.getName(), position())));
        return;
    }
    // Keep the type stack balanced for the callbacks that follow.
    pushType(type_t::createLeaf(nodekind_t::VOID, srcspan_t()));
    throw TypeException("$Identifier_is_undeclared_or_not_a_type_name");
}

// ---------------------------------------------------------------------------
// Literals and identifiers

namespace {

// A left-associative chain such as 1+1+...+1 nests one level per term without
// growing the parser's stack, and printing, checking, copying and freeing the
// tree recurse once per level. Real models stay far below this bound.
constexpr uint32_t MAX_EXPRESSION_DEPTH = 2000;

} // namespace

void ExpressionBuilder::pushExpression(const expression_t& e)
{
    // A tree of height 2000 is still accepted and one of 2001 is not. The replacement goes through
    // this method again as a leaf of height 1, so it always passes and the recursion stops there.
    if (e.getDepth() <= MAX_EXPRESSION_DEPTH) {
        fragments.push_back(e);
        return;
    }
    // The stand-in keeps the stack balanced for the callbacks that follow.
    exprFalse();
    throw TypeException("Expression is nested too deeply");
}

void ExpressionBuilder::exprFalse()
{
    expression_t e = makeConstant(0);
    // The type is what tells false from the integer 0, as both are built from the same constant.
    e.setType(type_t::createLeaf(nodekind_t::BOOL, srcspan_t()));
    pushExpression(e);
}

void ExpressionBuilder::exprTrue()
{
    expression_t e = makeConstant(1);
    e.setType(type_t::createLeaf(nodekind_t::BOOL, srcspan_t()));
    pushExpression(e);
}

void ExpressionBuilder::exprDouble(double value)
{
    // At its text, like an integer literal: an error may point at it.
    expression_t e = makeDouble(value);
    e.setType(type_t::createLeaf(nodekind_t::DOUBLE, srcspan_t()));
    pushExpression(e);
}

void ExpressionBuilder::exprId(const char* name)
{
    symref_t symbol;
    if (resolve(name, symbol)) {
        // The node refers to the resolved symbol and not to the name, so scopes opened or closed
        // later do not change what it denotes.
        pushExpression(expression_t::createIdentifier(symbol, position()));
        return;
    }
    // The constant false stands in for the identifier, so the expression
    // around it can still be built.
    exprFalse();
    throw TypeException(boost::format("$Unknown_identifier: %1%") % name);
}

void ExpressionBuilder::exprNar(int32_t value) { pushExpression(makeConstant(value)); }

} // namespace VORN
