/*
 * Builds, copies, compares and inspects expression trees. An expression_t is a handle to a shared
 * node, and a null handle is the empty expression. Factories create a bare node, attach its
 * operands and then compute its depth from theirs, an order that must be kept. Copies and
 * substitutions clone nodes before changing them, so that other handles to the old tree see no
 * difference. How many operands a node reports comes from a table indexed by its kind, or from its
 * value field for counted kinds, and the recursive walks rely on that number.
 */
#include "modellib/expression.h"

#include <algorithm>

#include "base/exceptions.h"
#include <array>
#include <cstring>

namespace VORN {

// One node of a tree. Its value field serves several purposes depending on the kind: a constant's
// number, a sync direction, a field index or an operand count. A node therefore can hold only one
// of these.
struct expression_t::expression_data {
    srcspan_t position;
    nodekind_t kind = nodekind_t::UNKNOWN;
    // Read as a 32-bit integer (the first four bytes) or as a double.
    unsigned char value[8] = {};
    // Set for identifiers by createIdentifier; other factories leave it empty.
    symref_t symbol;
    type_t type;
    std::vector<expression_t> operands;
    // Height of the tree below this node, kept so that no tree can grow deep
    // enough to exhaust the stack of the recursive walks over it.
    uint32_t depth = 1;

    // The bytes are copied out with memcpy because reading them through a cast pointer would break
    // the aliasing rules.
    int32_t intView() const noexcept
    {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
    double doubleView() const noexcept
    {
        double v;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
    void setInt(int32_t v) noexcept
    {
        // Clears all eight bytes first, because an integer fills only four and the rest of an
        // earlier double would otherwise stay behind it.
        std::memset(value, 0, sizeof value);
        std::memcpy(value, &v, sizeof v);
    }
    void setDouble(double v) noexcept { std::memcpy(value, &v, sizeof v); }
};

namespace {

// Negative so that it cannot be mistaken for a real count, and small enough for the int8_t entries
// of the table.
constexpr int32_t NARY = -1;
// Sets the size of the arity table. A kind numbered above this one is treated by getSize as having
// no operands.
constexpr int32_t LAST_KIND = kindValue(nodekind_t::DYNAMIC_SUM_TYPE);

// Operand count of every kind; NARY marks the kinds that store their count
// in the value field.
constexpr std::array<int8_t, LAST_KIND + 1> makeArity()
{
    // A kind that is missing here reports no operands even if its node stores some, and walks that
    // go by getSize then pass over them. A new kind with operands needs an entry.
    std::array<int8_t, LAST_KIND + 1> a{}; // 0 unless listed below
    auto range = [&a](nodekind_t first, nodekind_t last, int8_t n) {
        // Ranges follow the numbering of the kinds, both ends included. A kind inserted between
        // two ends silently takes that range's count, so reordering the enumeration means checking
        // these lists. Where entries overlap, the later one wins.
        for (int32_t k = kindValue(first); k <= kindValue(last); ++k) a[k] = n;
    };
    auto one = [&range](nodekind_t kind, int8_t n) { range(kind, kind, n); };
    // One operand.
    one(nodekind_t::RATE, 1);
    one(nodekind_t::NOT, 1);
    range(nodekind_t::ABS, nodekind_t::FABS, 1);
    range(nodekind_t::EXP, nodekind_t::LOG1P, 1);
    range(nodekind_t::SQRT, nodekind_t::CBRT, 1);
    range(nodekind_t::SIN, nodekind_t::ATAN, 1);
    range(nodekind_t::SINH, nodekind_t::FINT, 1);
    range(nodekind_t::ILOGB, nodekind_t::LOGB, 1);
    range(nodekind_t::FPCLASSIFY, nodekind_t::RANDOM, 1);
    one(nodekind_t::RANDOM_POISSON, 1);
    range(nodekind_t::EF, nodekind_t::AG, 1);
    range(nodekind_t::AG_STAR, nodekind_t::EF_STAR, 1);
    one(nodekind_t::PROBA_UNARY, 1);
    one(nodekind_t::CONTROL, 1);
    one(nodekind_t::CONTROL_REACH, 1);
    one(nodekind_t::CONTROL_T_STAR0, 1);
    range(nodekind_t::IMPLEMENTATION, nodekind_t::SPECIFICATION, 1);
    one(nodekind_t::SCENARIO, 1);
    range(nodekind_t::POST_INCREMENT, nodekind_t::UNARY_MINUS, 1);
    one(nodekind_t::DOT, 1);
    one(nodekind_t::SYNC, 1);
    one(nodekind_t::MITL_FORMULA, 1);
    range(nodekind_t::MITL_NEXT, nodekind_t::MITL_ATOM, 1);
    one(nodekind_t::NUMOF, 1);
    // Two operands.
    range(nodekind_t::PLUS, nodekind_t::MAX, 2);
    range(nodekind_t::FRACTION, nodekind_t::REFINEMENT_GE, 2);
    one(nodekind_t::QUOTIENT, 2);
    range(nodekind_t::FORALL, nodekind_t::SUM, 2);
    one(nodekind_t::FMOD, 2);
    range(nodekind_t::FMAX, nodekind_t::FDIM, 2);
    one(nodekind_t::POW, 2);
    one(nodekind_t::HYPOT, 2);
    one(nodekind_t::ATAN2, 2);
    one(nodekind_t::LDEXP, 2);
    range(nodekind_t::NEXTAFTER, nodekind_t::COPYSIGN, 2);
    range(nodekind_t::RANDOM_ARCSINE, nodekind_t::RANDOM_NORMAL, 2);
    one(nodekind_t::RANDOM_WEIBULL, 2);
    range(nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT, 2);
    range(nodekind_t::LEADS_TO, nodekind_t::ALL_WEAK_UNTIL, 2);
    one(nodekind_t::ALL_BUCHI, 2);
    one(nodekind_t::SMC_CONTROL, 2);
    one(nodekind_t::CONTROL_T_STAR1, 2);
    range(nodekind_t::CONSISTENCY, nodekind_t::SPEC_IMPL_PAIR, 2);
    range(nodekind_t::SUP_QUERY, nodekind_t::INF_QUERY, 2);
    one(nodekind_t::SCENARIO_BOUNDS, 2);
    one(nodekind_t::ARRAY, 2);
    one(nodekind_t::COMMA, 2);
    range(nodekind_t::MITL_CONJ, nodekind_t::MITL_DISJ, 2);
    one(nodekind_t::DYNAMIC_EVAL, 2);
    // Three and more.
    one(nodekind_t::FMA, 3);
    one(nodekind_t::RANDOM_TRI, 3);
    one(nodekind_t::CONTROL_T_STAR2, 3);
    one(nodekind_t::CONTROL_PARTIAL, 3);
    one(nodekind_t::INLINE_IF, 3);
    range(nodekind_t::MITL_EXISTS, nodekind_t::MITL_FORALL, 3);
    range(nodekind_t::FORALL_DYNAMIC, nodekind_t::FOREACH_DYNAMIC, 3);
    range(nodekind_t::MITL_RELEASE, nodekind_t::MITL_UNTIL, 4);
    range(nodekind_t::PROBA_BOX_GE, nodekind_t::PROBA_DIAMOND, 5);
    one(nodekind_t::PROBA_EXP, 5);
    one(nodekind_t::PROBA_CMP, 8);
    // Counted.
    for (nodekind_t k : {nodekind_t::NARY_OR_LIST, nodekind_t::NARY_AND_LIST, nodekind_t::SIMULATE,
                         nodekind_t::SIMULATE_N, nodekind_t::COMPOSITION, nodekind_t::LIST,
                         nodekind_t::FUNCALL, nodekind_t::SPAWN})
        one(k, NARY);
    return a;
}

// Being constexpr, the table is computed while compiling, and an entry outside its bounds is then
// a compile error instead of a stray write.
constexpr auto ARITY = makeArity();

// Accessors asked of the empty expression are a caller's bug; report it
// instead of following a null pointer.
template <class R>
R& deref(const std::shared_ptr<R>& r)
{
    if (!r) throw Bug("access to a field of the empty expression");
    return *r;
}

bool isDoubleConstant(const expression_t& e)
{
    return e.getKind() == nodekind_t::CONSTANT && e.getType().is(nodekind_t::DOUBLE);
}

} // namespace

// ---- handle and accessors ------------------------------------------------------

bool expression_t::operator<(const expression_t& o) const noexcept
{
    // Orders by the address of the node and not by content, so two equal trees built separately
    // count as different keys and the order can change between runs.
    return record && o.record && std::less<const void*>()(record.get(), o.record.get());
}

nodekind_t expression_t::getKind() const { return deref(record).kind; }
srcspan_t expression_t::getPosition() const { return deref(record).position; }
type_t expression_t::getType() const { return deref(record).type; }
// Writes into the node itself, so other handles to the same node see the new type as well. Clone
// first where that is not wanted.
void expression_t::setType(const type_t& type) { deref(record).type = type; }

int32_t expression_t::getValue() const
{
    const int32_t v = deref(record).intView();
    // Only an INT keeps its number. For other types the result is a truth value: a stored 7 reads
    // as 7 with type INT and as 1 otherwise.
    if (record->type.is(nodekind_t::INT)) return v;
    return v != 0 ? 1 : 0;
}

double expression_t::getDoubleValue() const { return deref(record).doubleView(); }
int32_t expression_t::getIndex() const { return deref(record).intView(); }
int32_t expression_t::getSync() const { return deref(record).intView(); }

uint32_t expression_t::getSize() const noexcept
{
    if (!record) return 0;
    const int32_t k = kindValue(record->kind);
    // Guards the table lookup, since a kind outside 0 to LAST_KIND has no entry.
    if (k < 0 || k > LAST_KIND) return 0;
    const int32_t n = ARITY[k];
    if (n != NARY) return static_cast<uint32_t>(n);
    // Counted kinds keep their number of operands in the value field, where createNary puts it.
    // For a call this includes operand 0, the callee. A negative number reads as none.
    const int32_t stored = record->intView();
    return stored > 0 ? static_cast<uint32_t>(stored) : 0;
}

// Throws Bug on the empty expression and std::out_of_range for an index past the stored operands.
// Code that cannot rule these out uses operandOrNull.
expression_t& expression_t::operator[](uint32_t i) { return deref(record).operands.at(i); }
const expression_t& expression_t::operator[](uint32_t i) const
{
    return deref(record).operands.at(i);
}
const expression_t& expression_t::get(uint32_t i) const { return deref(record).operands.at(i); }

expression_t expression_t::getSub(uint32_t i) const { return operandOrNull(i); }

const expression_t& expression_t::operandOrNull(uint32_t i) const noexcept
{
    // Shared by all calls and alive until the program ends, so the reference returned for a
    // missing operand stays valid.
    static const expression_t none;
    if (!record || i >= record->operands.size()) return none;
    return record->operands[i];
}

symref_t expression_t::getSymbol() const
{
    if (!record) return symref_t();
    const nodekind_t kind = record->kind;
    if (kind == nodekind_t::IDENTIFIER) return record->symbol;
    // These kinds are about whatever their first operand names, so the search goes down on the
    // left. For a[i].f = 3 it passes the assignment, the dot and the array access and ends at the
    // identifier a.
    if (kindIn(kind, nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT) ||
        kind == nodekind_t::SCENARIO || kind == nodekind_t::ARRAY ||
        kind == nodekind_t::PRE_INCREMENT || kind == nodekind_t::PRE_DECREMENT ||
        kind == nodekind_t::DOT || kind == nodekind_t::SYNC || kind == nodekind_t::FUNCALL)
        return operandOrNull(0).getSymbol();
    // The result of a comma is its right operand, so (a, b) yields b. A conditional has two
    // candidate results, and the one at index 1 answers for both.
    if (kind == nodekind_t::INLINE_IF || kind == nodekind_t::COMMA)
        return operandOrNull(1).getSymbol();
    return symref_t();
}

bool expression_t::equal(const expression_t& other) const
{
    // The same node is equal to itself without a walk, which also covers two empty expressions.
    // After this, a single null handle means unequal.
    if (record == other.record) return true;
    if (!record || !other.record) return false;
    const uint32_t n = getSize();
    if (n != other.getSize()) return false;
    if (record->kind != other.record->kind || record->symbol != other.record->symbol) return false;
    // An integer constant is converted before comparing, so 2 equals 2.0. The kinds already match
    // here, hence both sides are constants even when only one is a double.
    if (isDoubleConstant(*this) || isDoubleConstant(other)) {
        // Numeric comparison: the integer view of a double is just the low
        // half of its bits, which would make 1.5 equal 2.5.
        const double a = isDoubleConstant(*this) ? getDoubleValue() : record->intView();
        const double b = isDoubleConstant(other) ? other.getDoubleValue() : other.record->intView();
        if (a != b) return false;
    } else if (record->intView() != other.record->intView()) {
        // For nodes that are not double constants the value field still matters: it tells apart
        // sync directions, field indices and operand counts. Types and positions are not compared.
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!operandOrNull(i).equal(other.operandOrNull(i))) return false;
    }
    return true;
}

// ---- factories -------------------------------------------------------------------

void expression_t::takeOperandDepth() noexcept
{
    // Looks one level down only, which is enough because each operand already knows its own depth.
    // A leaf has 1, a + b has 2 and (a + b) * c has 3. Empty operands are ignored.
    uint32_t deepest = 0;
    for (const expression_t& op : record->operands) {
        if (op.record && op.record->depth > deepest) deepest = op.record->depth;
    }
    // Stays at the largest value instead of wrapping to 0, which would make the deepest tree look
    // like the shallowest.
    record->depth = deepest == UINT32_MAX ? deepest : deepest + 1;
}

uint32_t expression_t::getDepth() const noexcept { return record ? record->depth : 0; }

expression_t expression_t::create(nodekind_t kind, srcspan_t position)
{
    // The node starts with depth 1, no type and no operands. A factory that adds operands must
    // call takeOperandDepth afterwards, or the node keeps counting as a leaf.
    auto r = std::make_shared<expression_data>();
    r->kind = kind;
    r->position = position;
    return expression_t(std::move(r));
}

expression_t expression_t::createConstant(int32_t value, srcspan_t position)
{
    expression_t e = create(nodekind_t::CONSTANT, position);
    e.record->setInt(value);
    e.record->type = type_t::createLeaf(nodekind_t::INT);
    return e;
}

expression_t expression_t::createDouble(double value, srcspan_t position)
{
    expression_t e = create(nodekind_t::CONSTANT, position);
    e.record->setDouble(value);
    e.record->type = type_t::createLeaf(nodekind_t::DOUBLE);
    return e;
}

expression_t expression_t::createExit(srcspan_t position)
{
    expression_t e = create(nodekind_t::EXIT, position);
    e.record->type = type_t::createLeaf(nodekind_t::VOID);
    return e;
}

expression_t expression_t::createDeadlock(srcspan_t position)
{
    expression_t e = create(nodekind_t::DEADLOCK, position);
    e.record->type = type_t::createLeaf(nodekind_t::CONSTRAINT);
    return e;
}

expression_t expression_t::createIdentifier(const symref_t& symbol, srcspan_t position)
{
    expression_t e = create(nodekind_t::IDENTIFIER, position);
    e.record->symbol = symbol;
    // An empty symbol has no type to ask for, so the node's type is left unset.
    if (!symbol.empty()) e.record->type = symbol.getType();
    return e;
}

expression_t expression_t::createSync(const expression_t& channel, int32_t direction,
                                      srcspan_t position)
{
    expression_t e = create(nodekind_t::SYNC, position);
    // The direction shares the value field and is read back with getSync. No type is set here.
    e.record->setInt(direction);
    e.record->operands.push_back(channel);
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createDot(const expression_t& operand, int32_t index, srcspan_t position,
                                     const type_t& type)
{
    expression_t e = create(nodekind_t::DOT, position);
    // The index of the selected field, read back with getIndex.
    e.record->setInt(index);
    e.record->operands.push_back(operand);
    e.record->type = type;
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createUnary(nodekind_t kind, const expression_t& operand,
                                       srcspan_t position, const type_t& type)
{
    expression_t e = create(kind, position);
    e.record->operands.push_back(operand);
    e.record->type = type;
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createBinary(nodekind_t kind, const expression_t& left,
                                        const expression_t& right, srcspan_t position,
                                        const type_t& type)
{
    expression_t e = create(kind, position);
    e.record->operands = {left, right};
    e.record->type = type;
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createTernary(nodekind_t kind, const expression_t& a,
                                         const expression_t& b, const expression_t& c,
                                         srcspan_t position, const type_t& type)
{
    expression_t e = create(kind, position);
    e.record->operands = {a, b, c};
    e.record->type = type;
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createNary(nodekind_t kind, const std::vector<expression_t>& operands,
                                      srcspan_t position, const type_t& type)
{
    expression_t e = create(kind, position);
    // getSize reads this number for the counted kinds, so it must equal the length of the operand
    // list. An empty list is stored as 0.
    e.record->setInt(static_cast<int32_t>(operands.size()));
    e.record->operands = operands;
    e.record->type = type;
    e.takeOperandDepth();
    return e;
}

// ---- copies and substitutions -------------------------------------------------------

expression_t expression_t::clone() const
{
    if (!record) return expression_t();
    // Copies this node alone: the copy's operand handles point at the same children. Replacing an
    // operand in the copy leaves the original intact, but changing a child in place shows in both.
    return expression_t(std::make_shared<expression_data>(*record));
}

expression_t expression_t::deepClone() const
{
    if (!record) return expression_t();
    expression_t e = clone();
    // A child that was shared by two parents becomes two separate copies, so the result shares no
    // node with the original.
    for (auto& op : e.record->operands) op = op.deepClone();
    return e;
}

expression_t expression_t::subst(const symref_t& from, const symref_t& to) const
{
    if (!record) return expression_t();
    expression_t e = clone();
    // Swaps the symbol but keeps type and position. The shape of the tree does not change either,
    // so the depth copied by clone remains right.
    if (e.record->symbol == from) e.record->symbol = to;
    for (auto& op : e.record->operands) op = op.subst(from, to);
    return e;
}

expression_t expression_t::substitute(const symref_t& symbol, const expression_t& expr) const
{
    if (!record) return expression_t();
    // The replacement goes in as it is, with its own position, and is not searched in turn.
    // Replacing x by x + 1 therefore ends after one step.
    if (record->kind == nodekind_t::IDENTIFIER && record->symbol == symbol) return expr;
    // The count given by the kind and the number of operands stored can differ; the smaller one
    // keeps the loop below within the vector.
    const uint32_t n = std::min<size_t>(getSize(), record->operands.size());
    // A leaf that is not the symbol can be shared instead of copied, since nothing in it changes.
    if (n == 0) return *this;
    expression_t e = clone();
    for (uint32_t i = 0; i < n; ++i)
        e.record->operands[i] = record->operands[i].substitute(symbol, expr);
    // The replacement may be deeper than the identifier it replaced: putting a * b for x in x + y
    // raises the depth from 2 to 3.
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::cloneRenamed(const scope_t& target, const scope_t& fallback) const
{
    if (!record) return expression_t();
    expression_t e = clone();
    if (!record->symbol.empty()) {
        const std::string name = record->symbol.getName();
        symref_t found;
        // Symbols are matched by name. The fallback is asked only when the target scope is empty
        // or does not know the name, so a name in both resolves to the target's symbol.
        if (!(target.empty() ? false : target.resolve(name, found)) && !fallback.empty())
            fallback.resolve(name, found);
        e.record->symbol = found;
    }
    for (auto& op : e.record->operands) op = op.cloneRenamed(target, fallback);
    return e;
}

// ---- tests --------------------------------------------------------------------------------

bool expression_t::isDynamic() const noexcept
{
    return record && kindIn(record->kind, nodekind_t::SPAWN, nodekind_t::SUM_DYNAMIC);
}

bool expression_t::hasDynamicPart() const
{
    const uint32_t n = getSize();
    for (uint32_t i = 0; i < n; ++i) {
        const expression_t& op = operandOrNull(i);
        // Checks the operands and what lies below them but not this node itself. For a lone spawn
        // without dynamic arguments the answer is false, and isDynamic is the test for the node.
        if (op.isDynamic() || op.hasDynamicPart()) return true;
    }
    return false;
}

bool expression_t::isTrue() const
{
    // An absent expression, such as a guard that was not written, restricts nothing and counts as
    // true.
    if (!record) return true;
    // An INT constant must be exactly 1, so 7 is not true here. For other integral types getValue
    // has already turned any nonzero number into 1.
    return record->kind == nodekind_t::CONSTANT && record->type.isIntegral() && getValue() == 1;
}

bool expression_t::usesClock() const
{
    if (!record) return false;
    // Judges by the types of the nodes alone. Unlike usesFP, it does not look into the body of a
    // called function.
    if (record->type.is(nodekind_t::CLOCK)) return true;
    const uint32_t n = getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (operandOrNull(i).usesClock()) return true;
    return false;
}

bool expression_t::usesFP() const
{
    if (!record) return false;
    if (record->type.is(nodekind_t::DOUBLE)) return true;
    // These kinds count as floating point whatever type the node has. The test depends on the
    // order of the enumeration.
    if (kindIn(record->kind, nodekind_t::FABS, nodekind_t::RANDOM_TRI)) return true;
    if (record->kind == nodekind_t::FUNCALL) {
        const symref_t callee = operandOrNull(0).getSymbol();
        if (!callee.empty() && callee.getType().is(nodekind_t::FUNCTION)) {
            const SymbolData* data = callee.getData();
            // A call needs the callee's body as well, since a function returning int may compute
            // with doubles inside. Recursion ends because funcdecl_t walks each body once per test
            // and answers false on a repeat. That false does no harm, as the results are joined by
            // "or" and the first walk reports what it finds.
            if (data && data->isA(SymbolDataKind::Function) && data->bodyUsesFP()) return true;
        }
        // The arguments are evaluated too: fall through to the operands.
    }
    const uint32_t n = getSize();
    for (uint32_t i = 0; i < n; ++i)
        if (operandOrNull(i).usesFP()) return true;
    return false;
}

} // namespace VORN
