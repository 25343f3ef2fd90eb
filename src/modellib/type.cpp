/*
 * Builds type trees, answers questions about them and prints them. A type_t is a handle on a
 * shared node, and by convention child 0 holds the wrapped, element, base or result type, so most
 * questions are answered by going down child 0. The factories fill a node while it is still fresh;
 * after that nodes are only read, and getSub, rename and subst make new nodes instead of changing
 * shared ones. Equality compares node identity, so two trees of the same shape built separately
 * are unequal. Reading a null handle or a child that does not exist gives an empty value, which
 * lets calls be chained without checks.
 */
#include "modellib/type.h"

#include <ostream>

#include <boost/format.hpp>

namespace VORN {

// A labelled member of a compound type. Not in the anonymous namespace: the
// record of type_t, which has linkage, holds a vector of them.
struct type_child_t {
    // Empty where the child has no name, as for the parts of arrays and ranges or a function's
    // result.
    std::string label;
    // type_t can be a member here although type_data is still incomplete, because it holds only a
    // shared_ptr to it.
    type_t type;
};

namespace {

// RANGE is left out on purpose of the callers: stripWrappers must stop at a range, while unwrap
// adds that kind itself.
bool isWrapperKind(nodekind_t kind) noexcept
{
    return type_t::isPrefix(kind) || kind == nodekind_t::REF || kind == nodekind_t::LABEL;
}

// For these kinds isConstant and isNonConstant both answer false, whatever the children are.
bool hasNoConstantParts(nodekind_t kind) noexcept
{
    return kind == nodekind_t::PROCESS || kind == nodekind_t::INSTANCE ||
           kind == nodekind_t::FUNCTION || kind == nodekind_t::LSC_INSTANCE;
}

// Fallback for kinds without a word: a kind of value 900 would print as type(900), so different
// kinds stay distinguishable.
std::string unknownKindWord(nodekind_t kind)
{
    return (boost::format("type(%1%)") % kindValue(kind)).str();
}

// Words for toString. They are not interchangeable with those of declarationWord: CHANNEL is
// "channel" here and "chan" there.
std::string debugWord(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::RATE: return "rate";
    case nodekind_t::FRACTION: return "fraction";
    case nodekind_t::CONSTANT: return "const";
    case nodekind_t::ARRAY: return "array";
    case nodekind_t::UNKNOWN: return "unknown";
    case nodekind_t::VOID: return "void";
    case nodekind_t::CLOCK: return "clock";
    case nodekind_t::INT: return "int";
    case nodekind_t::DOUBLE: return "double";
    case nodekind_t::BOOL: return "bool";
    case nodekind_t::SCALAR: return "scalar";
    case nodekind_t::LOCATION: return "location";
    case nodekind_t::CHANNEL: return "channel";
    case nodekind_t::COST: return "cost";
    case nodekind_t::INVARIANT: return "invariant";
    case nodekind_t::GUARD: return "guard";
    case nodekind_t::DIFF: return "diff";
    case nodekind_t::CONSTRAINT: return "constraint";
    case nodekind_t::FORMULA: return "formula";
    case nodekind_t::BRANCHPOINT: return "branchpoint";
    case nodekind_t::TI_GRAPH: return "TIgraph";
    case nodekind_t::INSTANCE_LINE: return "instance line";
    case nodekind_t::MESSAGE: return "message";
    case nodekind_t::CONDITION: return "condition";
    case nodekind_t::UPDATE: return "update";
    case nodekind_t::RANGE: return "range";
    case nodekind_t::LABEL: return "label";
    case nodekind_t::RECORD: return "struct";
    case nodekind_t::REF: return "ref";
    case nodekind_t::URGENT: return "urgent";
    case nodekind_t::COMMITTED: return "committed";
    case nodekind_t::BROADCAST: return "broadcast";
    case nodekind_t::TYPEDEF: return "def";
    case nodekind_t::PROCESS: return "process";
    case nodekind_t::INSTANCE: return "instance";
    case nodekind_t::FUNCTION: return "function";
    case nodekind_t::LSC_INSTANCE: return "LSC instance";
    case nodekind_t::PROCESSVAR: return "PROCESSVAR";
    default: return unknownKindWord(kind);
    }
}

// Words for the default case of declarationText. ARRAY, RANGE, LABEL and TYPEDEF have no entry
// because that method handles them before it gets here.
std::string declarationWord(nodekind_t kind)
{
    switch (kind) {
    case nodekind_t::RATE: return "rate";
    case nodekind_t::CONSTANT: return "const";
    case nodekind_t::UNKNOWN: return "unknown";
    case nodekind_t::VOID: return "void";
    case nodekind_t::CLOCK: return "clock";
    case nodekind_t::INT: return "int";
    case nodekind_t::DOUBLE: return "double";
    case nodekind_t::BOOL: return "bool";
    case nodekind_t::SCALAR: return "scalar";
    case nodekind_t::CHANNEL: return "chan";
    case nodekind_t::COST: return "cost";
    case nodekind_t::INVARIANT: return "invariant";
    case nodekind_t::GUARD: return "guard";
    case nodekind_t::DIFF: return "diff";
    case nodekind_t::CONSTRAINT: return "constraint";
    case nodekind_t::FORMULA: return "formula";
    case nodekind_t::RECORD: return "struct";
    case nodekind_t::REF: return "ref";
    case nodekind_t::URGENT: return "urgent";
    case nodekind_t::COMMITTED: return "committed";
    case nodekind_t::BROADCAST: return "broadcast";
    case nodekind_t::PROCESS: return "process";
    case nodekind_t::INSTANCE: return "instance";
    case nodekind_t::FUNCTION: return "function";
    default: return unknownKindWord(kind);
    }
}

} // namespace

struct type_t::type_data {
    nodekind_t kind = nodekind_t::UNKNOWN;
    srcspan_t position;
    // Set only on the two bound leaves that createRange makes. Both text methods treat a node with
    // an expression as such a leaf and ignore its kind.
    expression_t expression;
    // The order is fixed by kind: element and size for an array; base, lower and upper for a
    // range; result and then parameters for a function.
    std::vector<type_child_t> children;
};

// ---- plain accessors ----------------------------------------------------------

nodekind_t type_t::getKind() const noexcept { return record ? record->kind : nodekind_t::UNKNOWN; }

// True for a null handle and also for the bound leaves of a range, which are real nodes of kind
// UNKNOWN.
bool type_t::isUnknown() const noexcept { return getKind() == nodekind_t::UNKNOWN; }

srcspan_t type_t::getPosition() const noexcept { return record ? record->position : srcspan_t(); }

expression_t type_t::getExpression() const { return record ? record->expression : expression_t(); }

uint32_t type_t::size() const noexcept
{
    return record ? static_cast<uint32_t>(record->children.size()) : 0;
}

// An index past the end gives a null handle. A null record has size 0, so the test also keeps it
// from being dereferenced.
type_t type_t::get(uint32_t i) const { return i < size() ? record->children[i].type : type_t(); }

std::string type_t::getLabel(uint32_t i) const
{
    return i < size() ? record->children[i].label : std::string();
}

// The answer depends on the numeric order of the kinds, so the place of a new kind in nodekind_t
// decides whether it counts as a prefix. The first matching test wins, and whatever reaches the
// last line is a prefix only from MITL_FORMULA upwards.
bool type_t::isPrefix(nodekind_t kind) noexcept
{
    using enum nodekind_t;
    if (kindIn(kind, PLUS, MAX)) return true;
    if (kindIn(kind, RATE, FRACTION)) return false;
    if (kindIn(kind, LT, CONSTANT)) return true;
    if (kind == ARRAY) return false;
    if (kindIn(kind, POST_INCREMENT, FUNCALL)) return true;
    if (kind == PROBABILITY || kind == META) return true;
    if (kindIn(kind, URGENT, HYBRID)) return true; // urgent, committed, broadcast, hybrid
    return kindValue(kind) >= kindValue(MITL_FORMULA);
}

bool type_t::isPrefix() const noexcept { return isPrefix(getKind()); }

// ---- kind tests -----------------------------------------------------------------

bool type_t::is(nodekind_t kind) const noexcept
{
    // These two kinds match nothing but themselves, so their children are not looked at.
    const nodekind_t own = getKind();
    if (own == nodekind_t::PROCESSVAR || own == nodekind_t::DYNAMIC_SUM_TYPE) return own == kind;
    // The node's own kind is tested before going down, so for "const int" both is(CONSTANT) and
    // is(INT) hold. An array ends the descent: an array of int is not INT.
    if (own == kind) return true;
    if (size() == 0) return false;
    const type_t& child = record->children[0].type;
    if (own == nodekind_t::LABEL) return child.is(kind);
    if (isPrefix(own) || own == nodekind_t::RANGE || own == nodekind_t::REF) return child.is(kind);
    return false;
}

bool type_t::isIntegral() const noexcept
{
    return is(nodekind_t::INT) || is(nodekind_t::BOOL) || is(nodekind_t::PROCESSVAR);
}

// These four tests form a chain in which each accepts everything the one before it accepts. An int
// therefore passes as invariant, guard, constraint and formula, while a GUARD is not an invariant.
bool type_t::isInvariant() const noexcept { return is(nodekind_t::INVARIANT) || isIntegral(); }
bool type_t::isGuard() const noexcept { return is(nodekind_t::GUARD) || isInvariant(); }
bool type_t::isConstraint() const noexcept { return is(nodekind_t::CONSTRAINT) || isGuard(); }
bool type_t::isFormula() const noexcept { return is(nodekind_t::FORMULA) || isConstraint(); }

// Narrower than isIntegral on the integer side: a plain bool is not accepted.
bool type_t::isProbability() const noexcept
{
    return is(nodekind_t::PROBABILITY) || is(nodekind_t::INT);
}

// Looks for CONSTANT along child 0, so an array of "const int" is constant too. A struct is
// constant only if all its fields are; one without fields passes.
bool type_t::isConstant() const noexcept
{
    const nodekind_t kind = getKind();
    if (hasNoConstantParts(kind)) return false;
    if (kind == nodekind_t::RECORD) {
        for (const auto& c : record->children)
            if (!c.type.isConstant()) return false;
        return true;
    }
    if (kind == nodekind_t::CONSTANT) return true;
    return size() > 0 && record->children[0].type.isConstant();
}

// Not the negation of isConstant: a struct with one "const int" and one "int" field fails both
// tests. Use the one whose positive answer is needed.
bool type_t::isNonConstant() const noexcept
{
    const nodekind_t kind = getKind();
    if (kind == nodekind_t::CONSTANT || hasNoConstantParts(kind)) return false;
    if (kind == nodekind_t::RECORD) {
        for (const auto& c : record->children)
            if (!c.type.isNonConstant()) return false;
        return true;
    }
    // A node without children is non-constant, and so is a null handle.
    return size() == 0 || record->children[0].type.isNonConstant();
}

// ---- accessors through wrappers -----------------------------------------------------

type_t type_t::stripWrappers(std::vector<nodekind_t>* prefixes) const
{
    type_t t = *this;
    // The size test stops at a wrapper kind that was created without a child, where child 0 could
    // not be read.
    while (t.size() > 0 && isWrapperKind(t.getKind())) {
        if (prefixes && isPrefix(t.getKind())) prefixes->push_back(t.getKind());
        t = t.record->children[0].type;
    }
    return t;
}

// Goes through the list backwards because each step adds a layer on the outside. For {CONSTANT,
// URGENT} it wraps in urgent first and const last, which restores const as the outermost. The new
// nodes carry an empty position.
type_t type_t::wrapIn(const std::vector<nodekind_t>& prefixes) const
{
    type_t t = *this;
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
        t = createPrefix(t, *it, srcspan_t());
    return t;
}

// The kind of the node reached is not checked. An array gives its size type and an int a null
// handle, but a range gives its lower bound leaf, so callers should know they hold an array.
type_t type_t::getArraySize() const { return stripWrappers(nullptr).get(1); }

// Counts all children of the node reached, so a function with 2 parameters gives 3, because its
// result is child 0.
uint32_t type_t::fieldCount() const noexcept { return stripWrappers(nullptr).size(); }

std::string type_t::fieldLabel(uint32_t i) const { return stripWrappers(nullptr).getLabel(i); }

type_t type_t::getSub() const { return getSub(0); }

// Carries the prefixes over to the part: for a const array of int, getSub(0) is "const int". With
// any prefix on the way the nodes are fresh, so two such calls give handles that compare unequal.
type_t type_t::getSub(uint32_t i) const
{
    std::vector<nodekind_t> prefixes;
    type_t reached = stripWrappers(&prefixes);
    if (i >= reached.size()) return type_t();
    return reached.get(i).wrapIn(prefixes);
}

// Unlike getSub, this loses the prefixes for good, so constness has to be tested before
// unwrapping. It stops at arrays and type definitions.
type_t type_t::unwrap() const
{
    type_t t = *this;
    while (t.size() > 0 && (isWrapperKind(t.getKind()) || t.getKind() == nodekind_t::RANGE))
        t = t.record->children[0].type;
    return t;
}

// With duplicate labels the first one wins. For a function the positions include the result, so
// the first parameter is at 1.
int32_t type_t::fieldIndex(const std::string& name) const
{
    type_t t = unwrap();
    for (uint32_t i = 0; i < t.size(); ++i)
        if (t.record->children[i].label == name) return static_cast<int32_t>(i);
    return -1;
}

type_t type_t::elementType() const
{
    // Each array level is unwrapped again, since an element type may have prefixes or labels of
    // its own before the next array.
    type_t t = unwrap();
    while (t.getKind() == nodekind_t::ARRAY && t.size() > 0) t = t.get(0).unwrap();
    return t;
}

std::pair<expression_t, expression_t> type_t::getRange() const
{
    type_t t = *this;
    // Child 0 is followed through every kind, arrays included. An array of int[0,3] thus gives 0
    // and 3, the range of its elements; for the index range, call getArraySize first. The loop
    // ends because get(0) of a leaf is a null handle.
    while (t.record) {
        if (t.getKind() == nodekind_t::RANGE)
            return {t.get(1).getExpression(), t.get(2).getExpression()};
        t = t.get(0);
    }
    return {};
}

// ---- factories --------------------------------------------------------------------------

type_t type_t::create(nodekind_t kind, srcspan_t position, uint32_t n)
{
    auto r = std::make_shared<type_data>();
    r->kind = kind;
    r->position = position;
    // The new children are null handles with empty labels; a caller that asks for n of them has to
    // fill them in.
    r->children.resize(n);
    return type_t(std::move(r));
}

type_t type_t::createLeaf(nodekind_t kind, srcspan_t position) { return create(kind, position, 0); }

type_t type_t::createPrefix(const type_t& child, nodekind_t kind, srcspan_t position)
{
    type_t t = create(kind, position, 1);
    t.record->children[0].type = child;
    return t;
}

type_t type_t::createPrefix(nodekind_t kind, const type_t& child, srcspan_t position)
{
    return createPrefix(child, kind, position);
}

// The name is stored on the child entry of the LABEL node, where getLabel(0) and rename look for
// it.
type_t type_t::createLabel(const type_t& child, const std::string& name, srcspan_t position)
{
    type_t t = create(nodekind_t::LABEL, position, 1);
    t.record->children[0] = {name, child};
    return t;
}

// Same layout as a label, but rename leaves this name alone because the node is not of kind LABEL.
type_t type_t::createTypeDef(const std::string& name, const type_t& child, srcspan_t position)
{
    type_t t = create(nodekind_t::TYPEDEF, position, 1);
    t.record->children[0] = {name, child};
    return t;
}

type_t type_t::createArray(const type_t& element, const type_t& size, srcspan_t position)
{
    type_t t = create(nodekind_t::ARRAY, position, 2);
    t.record->children[0].type = element;
    t.record->children[1].type = size;
    return t;
}

type_t type_t::createRange(const type_t& base, const expression_t& lower, const expression_t& upper,
                           srcspan_t position)
{
    type_t t = create(nodekind_t::RANGE, position, 3);
    // Children must be types, so each bound travels as the expression of an UNKNOWN leaf, and
    // getRange takes it out again. Writing through record is fine only because both leaves are
    // fresh and nobody else holds them yet.
    type_t lo = createLeaf(nodekind_t::UNKNOWN, position);
    type_t hi = createLeaf(nodekind_t::UNKNOWN, position);
    lo.record->expression = lower;
    hi.record->expression = upper;
    t.record->children[0].type = base;
    t.record->children[1].type = lo;
    t.record->children[2].type = hi;
    return t;
}

type_t type_t::createRecord(const std::vector<type_t>& types,
                            const std::vector<std::string>& labels, srcspan_t position)
{
    type_t t = create(nodekind_t::RECORD, position, static_cast<uint32_t>(types.size()));
    for (size_t i = 0; i < types.size(); ++i) {
        // The number of types decides the number of fields: a missing label becomes empty and
        // surplus labels are ignored.
        t.record->children[i] = {i < labels.size() ? labels[i] : std::string(), types[i]};
    }
    return t;
}

type_t type_t::createFunction(const type_t& result, const std::vector<type_t>& types,
                              const std::vector<std::string>& labels, srcspan_t position)
{
    type_t t = create(nodekind_t::FUNCTION, position, static_cast<uint32_t>(types.size() + 1));
    t.record->children[0].type = result;
    for (size_t i = 0; i < types.size(); ++i) {
        // Parameters are shifted by one to leave child 0 to the result, so labels[0] belongs to
        // child 1.
        t.record->children[i + 1] = {i < labels.size() ? labels[i] : std::string(), types[i]};
    }
    return t;
}

namespace {
// Takes a snapshot: symbols added to the scope later do not show up in the type. An empty symbol
// still gets a blank entry, so child i keeps matching symbol i.
std::vector<type_child_t> childrenOfScope(const scope_t& scope)
{
    std::vector<type_child_t> children;
    if (scope.empty()) return children;
    const uint32_t n = scope.getSize();
    children.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        symref_t s = scope.getSymbol(i);
        if (s.empty())
            children.push_back({});
        else
            children.push_back({s.getName(), s.getType()});
    }
    return children;
}
} // namespace

type_t type_t::createProcess(const scope_t& scope, srcspan_t position)
{
    type_t t = create(nodekind_t::PROCESS, position);
    t.record->children = childrenOfScope(scope);
    return t;
}

// The number of children made here is what SystemBuilder::takeArguments compares with the number
// of arguments.
type_t type_t::createInstance(const scope_t& scope, srcspan_t position)
{
    type_t t = create(nodekind_t::INSTANCE, position);
    t.record->children = childrenOfScope(scope);
    return t;
}

type_t type_t::createLscInstance(const scope_t& scope, srcspan_t position)
{
    type_t t = create(nodekind_t::LSC_INSTANCE, position);
    t.record->children = childrenOfScope(scope);
    return t;
}

type_t type_t::createProcessSet(const type_t& type, srcspan_t position)
{
    type_t t = create(nodekind_t::PROCESS_SET, position);
    // The set takes over the child list itself instead of wrapping the type, so get(i) works as on
    // the original. A null type gives a set without children.
    if (type.record) t.record->children = type.record->children;
    return t;
}

// ---- deep copies ---------------------------------------------------------------------------

type_t type_t::rename(const std::string& from, const std::string& to) const
{
    if (!record) return type_t();
    // Copying the record copies only the child handles; the loop then replaces each with its own
    // copy, so the original tree stays as it was. Every node is rebuilt, so the result compares
    // unequal to the original even if no label matched.
    auto r = std::make_shared<type_data>(*record);
    for (auto& c : r->children) {
        c.type = c.type.rename(from, to);
        // Only LABEL nodes are renamed. A struct field or type definition with the same name keeps
        // it.
        if (r->kind == nodekind_t::LABEL && c.label == from) c.label = to;
    }
    return type_t(std::move(r));
}

type_t type_t::subst(const symref_t& symbol, const expression_t& expr) const
{
    if (!record) return type_t();
    auto r = std::make_shared<type_data>(*record);
    // Only bound leaves have an expression. Substituting 4 for N in int[0,N] rebuilds the tree
    // with 4 as the upper bound, while labels and positions are kept.
    if (!r->expression.empty()) r->expression = r->expression.substitute(symbol, expr);
    for (auto& c : r->children) c.type = c.type.subst(symbol, expr);
    return type_t(std::move(r));
}

// ---- text ----------------------------------------------------------------------------------

std::string type_t::toString() const
{
    if (!record) return "unknown";
    // A bound leaf prints as its quoted expression alone, so int[0,3] reads (range (int) "0" "3").
    if (!record->expression.empty()) return "\"" + record->expression.toString() + "\"";
    std::string text = "(" + debugWord(record->kind);
    for (const auto& c : record->children) {
        text += ' ';
        if (!c.label.empty()) text += c.label + ":";
        text += c.type.toString();
    }
    return text + ")";
}

namespace {

std::string arraySizeText(const type_t& array)
{
    // Arrays of size N are stored over the index range [0, N - 1]; the
    // declared size is the left operand of the upper bound.
    expression_t upper = array.getArraySize().getRange().second;
    // A size type without a range gives no text, and the caller then prints empty brackets.
    if (upper.empty()) return "";
    const expression_t one = upper.getSub(1);
    // An upper bound of N - 1 prints as N, the size as it was declared.
    if (upper.getKind() == nodekind_t::MINUS && !one.empty() &&
        one.getKind() == nodekind_t::CONSTANT && one.getValue() == 1)
        return upper.getSub(0).toString();
    // A constant upper bound of 3 prints as 4. Widening to 64 bits before the addition keeps
    // 2147483647 from overflowing.
    if (upper.getKind() == nodekind_t::CONSTANT && upper.getType().is(nodekind_t::INT))
        return std::to_string(static_cast<int64_t>(upper.getValue()) + 1);
    return upper.toString() + " + 1";
}

// Tells whether the bounds can be left out, so that an int over -32768 to 32767 prints as plain
// "int". The empty tests come first because the values are read after them.
bool isDefaultIntRange(const expression_t& lower, const expression_t& upper)
{
    return !lower.empty() && !upper.empty() && lower.getValue() == -32768 &&
           upper.getValue() == 32767;
}

} // namespace

std::string type_t::declarationText() const
{
    if (!record) return "unknown";
    // Bounds print nothing by themselves; the range and array cases put their text in place.
    if (!record->expression.empty()) return "";
    switch (record->kind) {
    case nodekind_t::ARRAY: return get(0).declarationText() + "[" + arraySizeText(*this) + "]";
    case nodekind_t::RANGE: {
        std::string text = get(0).declarationText();
        const expression_t lower = get(1).getExpression();
        const expression_t upper = get(2).getExpression();
        if (!isDefaultIntRange(lower, upper))
            text += "[" + lower.toString() + "," + upper.toString() + "]";
        return text;
    }
    // Prints the name and not the type behind it, so a named type stays short inside a larger
    // declaration.
    case nodekind_t::LABEL: return getLabel(0);
    case nodekind_t::TYPEDEF: return "typedef " + get(0).declarationText() + " " + getLabel(0);
    // Covers prefixes and compound types alike: the word, then each child, as in "const int" or
    // "struct x:int".
    default: {
        std::string text = declarationWord(record->kind);
        for (const auto& c : record->children) {
            text += ' ';
            if (!c.label.empty()) text += c.label + ":";
            text += c.type.declarationText();
        }
        return text;
    }
    }
}

// Streams the debug text, not the declaration text.
std::ostream& operator<<(std::ostream& os, const type_t& type) { return os << type.toString(); }

} // namespace VORN
