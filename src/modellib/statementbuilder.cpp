// Type and declaration callbacks of the statement builder.

#include "modellib/statementbuilder.h"

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/statement.h"
#include "modellib/system.h"

namespace VORN {

StatementBuilder::StatementBuilder(TimedAutomataSystem& system)
    : ExpressionBuilder(system), params(scope_t::createRoot())
{
    // Null means that no template is open; typeArrayOfType tests this before it records restricted
    // symbols.
    currentTemplate = nullptr;
}

StatementBuilder::~StatementBuilder()
{
    // The bottom block is the open function's body and belongs to its record.
    for (size_t i = blocks.size(); i > 1; --i) delete blocks[i - 1];
    // With three open blocks the loop deletes entries 2 and 1 and leaves entry 0; clearing then
    // only drops the raw pointers.
    blocks.clear();
}

// ---------------------------------------------------------------------------
// Declaration rules

bool StatementBuilder::hasConstantPart(const type_t& type)
{
    // Searches the type tree for a constant at any depth. A record needs all its fields checked,
    // while other kinds are followed through child 0 only; a type without children ends the search
    // with false.
    switch (type.getKind()) {
    case nodekind_t::CONSTANT: return true;
    case nodekind_t::RECORD:
        for (uint32_t i = 0; i < type.size(); ++i) {
            if (hasConstantPart(type.get(i))) return true;
        }
        return false;
    default: return type.size() > 0 && hasConstantPart(type.get(0));
    }
}

bool StatementBuilder::hasOnlyLeavesOf(const type_t& type, int category)
{
    // Wrappers are removed at every level of the recursion, so they do not hide an array or record
    // inside.
    type_t t = type.unwrap();
    switch (t.getKind()) {
    case nodekind_t::ARRAY:
        // An array over a scalar set cannot be initialised element by
        // element: its elements have no order.
        if (t.getArraySize().is(nodekind_t::SCALAR)) return false;
        return hasOnlyLeavesOf(t.getSub(), category);
    case nodekind_t::RECORD:
        // One unsuitable field rejects the whole record; a record without fields passes for every
        // category.
        for (uint32_t i = 0; i < t.size(); ++i) {
            if (!hasOnlyLeavesOf(t.get(i), category)) return false;
        }
        return true;
    default:
        // The categories are 0 for integral types, 1 for clocks and 2 for doubles; any other
        // number matches no leaf.
        switch (category) {
        case 0: return t.isIntegral();
        case 1: return t.is(nodekind_t::CLOCK);
        case 2: return t.is(nodekind_t::DOUBLE);
        default: return false;
        }
    }
}

bool StatementBuilder::isInitialisableType(const type_t& type)
{
    // One category must fit all leaves, so a record is refused if each of its fields fits a
    // different one.
    return hasOnlyLeavesOf(type, 0) || hasOnlyLeavesOf(type, 1) || hasOnlyLeavesOf(type, 2);
}

void StatementBuilder::collectTransitiveReads(std::set<symref_t>& target, const type_t& type)
{
    if (type.getKind() == nodekind_t::RANGE) {
        // The bounds of a range are expressions, unlike the child types walked below, so they are
        // fetched separately and go to the overload for expressions.
        auto [lower, upper] = type.getRange();
        collectTransitiveReads(target, lower);
        collectTransitiveReads(target, upper);
        if (type.size() > 0) collectTransitiveReads(target, type.get(0));
        return;
    }
    for (uint32_t i = 0; i < type.size(); ++i) collectTransitiveReads(target, type.get(i));
}

// ---------------------------------------------------------------------------
// Types

void StatementBuilder::typeArrayOfSize(uint32_t n)
{
    // Check everything first, so that a failure leaves the stacks untouched.
    requireExpressions(1, "typeArrayOfSize");
    // Needs the element type at depth n and everything above it, hence n + 1 types.
    requireTypes(static_cast<size_t>(n) + 1, "typeArrayOfSize");
    if (n >= static_cast<uint32_t>(INT32_MAX))
        internalError("array depth out of range", "typeArrayOfSize");
    // The index type of int a[N] is the range 0 to N - 1.
    expression_t size = popExpression("typeArrayOfSize");
    // Builds the bounds on the expression stack: 0 first, then size - 1. For int a[5] with n = 0
    // the stack holds 0, 5, 1 before the subtraction and 0, 5 - 1 after it, ready to be taken as
    // lower and upper bound.
    exprNar(0);
    pushExpression(size);
    exprNar(1);
    exprBinary(nodekind_t::MINUS);
    typeBoundedInt(PREFIX_NONE);
    // The index type now lies on top of the type stack, so the element type has moved one deeper,
    // from n to n + 1. The limit on n keeps this sum within int32_t.
    typeArrayOfType(static_cast<int32_t>(n + 1));
}

void StatementBuilder::typeArrayOfType(int32_t n)
{
    // The depth is counted with the index type still on top at 0, so the element is at 1 or
    // deeper.
    if (n < 1) internalError("array element depth out of range", "typeArrayOfType");
    requireTypes(static_cast<size_t>(n) + 1, "typeArrayOfType");
    type_t index = popType("typeArrayOfType");
    // Popping the index moves the element up to n - 1. The reference lets the array type replace
    // it in place, and types above it on the stack stay where they are.
    type_t& element = typeAt(static_cast<size_t>(n) - 1, "typeArrayOfType");
    element = type_t::createArray(element, index, position());

    if (currentTemplate != nullptr) {
        // The array's size must be known when the template is instantiated.
        collectTransitiveReads(currentTemplate->restrictedSymbols, index);
    }
    // The index must be a range and also an int or a scalar. The array type is already on the
    // stack when the error is reported.
    if ((!index.is(nodekind_t::INT) && !index.is(nodekind_t::SCALAR)) ||
        !index.is(nodekind_t::RANGE)) {
        handleError("$Array_must_be_defined_over_an_integer_range_or_a_scalar_set");
    }
}

void StatementBuilder::structField(const char* name)
{
    type_t type = popType("structField");
    if (type.is(nodekind_t::CONSTANT)) handleError("$Constant_fields_not_allowed_in_struct");
    // The field is recorded even after an error, so that the count later given to typeStruct still
    // matches the pending fields.
    fields.push_back(type);
    fieldNames.push_back(name);

    // The check looks at the element type, so an array field is judged by what it holds.
    type_t element = type.elementType();
    if (!element.is(nodekind_t::RECORD) && !element.is(nodekind_t::SCALAR) &&
        !element.isIntegral()) {
        handleError("$Invalid_type_in_structure");
    }
}

void StatementBuilder::typeStruct(int32_t prefix, uint32_t n)
{
    if (fields.size() < n) internalError("too few pending structure fields", "typeStruct");
    // Takes only the last n fields, which lets structures nest. In struct { int a; struct { int b;
    // int c; } d; } the inner call takes b and c and leaves a pending; the outer one then takes a
    // and d.
    std::vector<type_t> types(fields.end() - n, fields.end());
    std::vector<std::string> names(fieldNames.end() - n, fieldNames.end());
    fields.resize(fields.size() - n);
    fieldNames.resize(fieldNames.size() - n);
    pushType(applyPrefix(prefix, type_t::createRecord(types, names, position())));
}

void StatementBuilder::declTypeDef(const char* name)
{
    requireTypes(1, "declTypeDef");
    // Looked up before the new symbol is added, as afterwards the name would be found in any case.
    const bool duplicate = currentScope().getIndexOf(std::string(name)) != -1;
    type_t definition = type_t::createTypeDef(name, typeAt(0, "declTypeDef"), position());
    // Popped before the throw, so a duplicate name does not leave its type on the stack.
    popType("declTypeDef");
    if (duplicate) throw TypeException(boost::format("$Duplicate_definition_of %1%") % name);
    currentScope().addSymbol(name, definition, nullptr);
}

// ---------------------------------------------------------------------------
// Declarations

void StatementBuilder::declVar(const char* name, bool hasInitialiser)
{
    // Both stacks are checked before anything is popped, so a missing type does not cost the
    // initialiser.
    requireExpressions(hasInitialiser ? 1 : 0, "declVar");
    requireTypes(1, "declVar");
    expression_t initialiser = hasInitialiser ? popExpression("declVar") : expression_t();
    type_t type = popType("declVar");

    if (hasInitialiser) {
        if (!isInitialisableType(type)) handleError("$Cannot_have_initialiser");
    } else if (hasConstantPart(type)) {
        handleError("$Constants_must_have_an_initialiser");
    }
    // Inside a function the type must be initialisable even if no initialiser is given.
    if (currentFun != nullptr && !isInitialisableType(type)) {
        handleError("$Type_is_not_allowed_in_functions");
    }
    addVariable(type, name, initialiser);
}

void StatementBuilder::declFieldInit(const char* name)
{
    expression_t& element = exprAt(0, "declFieldInit");
    // The field name travels as a label around the element's type until declInitialieserList takes
    // it off again.
    element.setType(type_t::createLabel(element.getType(), name, position()));
}

void StatementBuilder::declInitialieserList(uint32_t num)
{
    std::vector<expression_t> elements = topExpressions(num, "declInitialieserList");
    // The stack must hold at least num expressions, as the unsigned subtraction would wrap
    // otherwise.
    fragments.resize(fragments.size() - num);

    std::vector<type_t> types;
    std::vector<std::string> names;
    types.reserve(elements.size());
    names.reserve(elements.size());
    for (expression_t& element : elements) {
        // declFieldInit has labelled the element with its field name (empty
        // for a bare value); the label is replaced by the plain type.
        type_t labelled = element.getType();
        // Types and names grow in step, one entry per element: for {a: 1, 2} the names are "a" and
        // the empty string.
        if (labelled.getKind() == nodekind_t::LABEL) {
            types.push_back(labelled.get(0));
            names.push_back(labelled.getLabel(0));
        } else {
            types.push_back(labelled);
            names.emplace_back();
        }
        // Removes the label from the element itself too; the names live on only in the record type
        // of the list.
        element.setType(types.back());
    }
    pushExpression(expression_t::createNary(nodekind_t::LIST, elements, position(),
                                            type_t::createRecord(types, names, position())));
}

void StatementBuilder::declParameter(const char* name, bool reference)
{
    type_t type = popType("declParameter");
    // The REF prefix goes around the whole parameter type, including any prefix it already has.
    if (reference) type = type_t::createPrefix(type, nodekind_t::REF, srcspan_t());
    params.addSymbol(name, type, nullptr);
}

} // namespace VORN
