#include "modellib/expression.h"

#include <algorithm>

#include "base/exceptions.h"
#include <array>
#include <cstring>

namespace VORN {

struct expression_t::expression_data {
    srcspan_t position;
    nodekind_t kind = nodekind_t::UNKNOWN;
    // Read as a 32-bit integer (the first four bytes) or as a double.
    unsigned char value[8] = {};
    symref_t symbol;
    type_t type;
    std::vector<expression_t> operands;
    // Height of the tree below this node, kept so that no tree can grow deep
    // enough to exhaust the stack of the recursive walks over it.
    uint32_t depth = 1;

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
        std::memset(value, 0, sizeof value);
        std::memcpy(value, &v, sizeof v);
    }
    void setDouble(double v) noexcept { std::memcpy(value, &v, sizeof v); }
};

namespace {

constexpr int32_t NARY = -1;
constexpr int32_t LAST_KIND = kindValue(nodekind_t::DYNAMIC_SUM_TYPE);

// Operand count of every kind; NARY marks the kinds that store their count
// in the value field.
constexpr std::array<int8_t, LAST_KIND + 1> makeArity()
{
    std::array<int8_t, LAST_KIND + 1> a{}; // 0 unless listed below
    auto set = [&a](int first, int last, int8_t n) {
        for (int k = first; k <= last; ++k) a[k] = n;
    };
    // One operand.
    set(15, 15, 1);
    set(30, 30, 1);
    set(34, 35, 1);
    set(41, 48, 1);
    set(50, 51, 1);
    set(53, 58, 1);
    set(60, 74, 1);
    set(76, 77, 1);
    set(80, 87, 1);
    set(92, 92, 1);
    set(106, 109, 1);
    set(113, 114, 1);
    set(116, 116, 1);
    set(127, 127, 1);
    set(129, 129, 1);
    set(132, 132, 1);
    set(136, 137, 1);
    set(141, 141, 1);
    set(146, 150, 1);
    set(152, 152, 1);
    set(155, 155, 1);
    set(196, 196, 1);
    set(201, 202, 1);
    set(207, 207, 1);
    // Two operands.
    set(0, 14, 2);
    set(16, 26, 2);
    set(29, 29, 2);
    set(31, 33, 2);
    set(36, 36, 2);
    set(38, 40, 2);
    set(49, 49, 2);
    set(52, 52, 2);
    set(59, 59, 2);
    set(75, 75, 2);
    set(78, 79, 2);
    set(88, 91, 2);
    set(93, 93, 2);
    set(95, 105, 2);
    set(110, 112, 2);
    set(115, 115, 2);
    set(128, 128, 2);
    set(131, 131, 2);
    set(134, 135, 2);
    set(139, 140, 2);
    set(142, 142, 2);
    set(145, 145, 2);
    set(154, 154, 2);
    set(199, 200, 2);
    set(212, 212, 2);
    // Three and more.
    set(37, 37, 3);
    set(94, 94, 3);
    set(130, 130, 3);
    set(133, 133, 3);
    set(153, 153, 3);
    set(203, 204, 3);
    set(208, 211, 3);
    set(197, 198, 4);
    set(117, 120, 5);
    set(122, 122, 5);
    set(121, 121, 8);
    // Counted.
    for (int k : {27, 28, 123, 124, 138, 151, 157, 205}) a[k] = NARY;
    return a;
}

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
    return record && o.record && std::less<const void*>()(record.get(), o.record.get());
}

nodekind_t expression_t::getKind() const { return deref(record).kind; }
srcspan_t expression_t::getPosition() const { return deref(record).position; }
type_t expression_t::getType() const { return deref(record).type; }
void expression_t::setType(const type_t& type) { deref(record).type = type; }

int32_t expression_t::getValue() const
{
    const int32_t v = deref(record).intView();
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
    if (k < 0 || k > LAST_KIND) return 0;
    const int32_t n = ARITY[k];
    if (n != NARY) return static_cast<uint32_t>(n);
    const int32_t stored = record->intView();
    return stored > 0 ? static_cast<uint32_t>(stored) : 0;
}

expression_t& expression_t::operator[](uint32_t i) { return deref(record).operands.at(i); }
const expression_t& expression_t::operator[](uint32_t i) const
{
    return deref(record).operands.at(i);
}
const expression_t& expression_t::get(uint32_t i) const { return deref(record).operands.at(i); }

expression_t expression_t::getSub(uint32_t i) const { return operandOrNull(i); }

const expression_t& expression_t::operandOrNull(uint32_t i) const noexcept
{
    static const expression_t none;
    if (!record || i >= record->operands.size()) return none;
    return record->operands[i];
}

symref_t expression_t::getSymbol() const
{
    if (!record) return symref_t();
    const nodekind_t kind = record->kind;
    if (kind == nodekind_t::IDENTIFIER) return record->symbol;
    if (kindIn(kind, nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT) ||
        kind == nodekind_t::SCENARIO || kind == nodekind_t::ARRAY ||
        kind == nodekind_t::PRE_INCREMENT || kind == nodekind_t::PRE_DECREMENT ||
        kind == nodekind_t::DOT || kind == nodekind_t::SYNC || kind == nodekind_t::FUNCALL)
        return operandOrNull(0).getSymbol();
    if (kind == nodekind_t::INLINE_IF || kind == nodekind_t::COMMA)
        return operandOrNull(1).getSymbol();
    return symref_t();
}

bool expression_t::equal(const expression_t& other) const
{
    if (record == other.record) return true;
    if (!record || !other.record) return false;
    const uint32_t n = getSize();
    if (n != other.getSize()) return false;
    if (record->kind != other.record->kind || record->symbol != other.record->symbol) return false;
    if (isDoubleConstant(*this) || isDoubleConstant(other)) {
        // Numeric comparison: the integer view of a double is just the low
        // half of its bits, which would make 1.5 equal 2.5.
        const double a = isDoubleConstant(*this) ? getDoubleValue() : record->intView();
        const double b = isDoubleConstant(other) ? other.getDoubleValue() : other.record->intView();
        if (a != b) return false;
    } else if (record->intView() != other.record->intView()) {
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
    uint32_t deepest = 0;
    for (const expression_t& op : record->operands) {
        if (op.record && op.record->depth > deepest) deepest = op.record->depth;
    }
    record->depth = deepest == UINT32_MAX ? deepest : deepest + 1;
}

uint32_t expression_t::getDepth() const noexcept { return record ? record->depth : 0; }

expression_t expression_t::create(nodekind_t kind, srcspan_t position)
{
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
    if (!symbol.empty()) e.record->type = symbol.getType();
    return e;
}

expression_t expression_t::createSync(const expression_t& channel, int32_t direction,
                                      srcspan_t position)
{
    expression_t e = create(nodekind_t::SYNC, position);
    e.record->setInt(direction);
    e.record->operands.push_back(channel);
    e.takeOperandDepth();
    return e;
}

expression_t expression_t::createDot(const expression_t& operand, int32_t index, srcspan_t position,
                                     const type_t& type)
{
    expression_t e = create(nodekind_t::DOT, position);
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
    return expression_t(std::make_shared<expression_data>(*record));
}

expression_t expression_t::deepClone() const
{
    if (!record) return expression_t();
    expression_t e = clone();
    for (auto& op : e.record->operands) op = op.deepClone();
    return e;
}

expression_t expression_t::subst(const symref_t& from, const symref_t& to) const
{
    if (!record) return expression_t();
    expression_t e = clone();
    if (e.record->symbol == from) e.record->symbol = to;
    for (auto& op : e.record->operands) op = op.subst(from, to);
    return e;
}

expression_t expression_t::substitute(const symref_t& symbol, const expression_t& expr) const
{
    if (!record) return expression_t();
    if (record->kind == nodekind_t::IDENTIFIER && record->symbol == symbol) return expr;
    const uint32_t n = std::min<size_t>(getSize(), record->operands.size());
    if (n == 0) return *this;
    expression_t e = clone();
    for (uint32_t i = 0; i < n; ++i)
        e.record->operands[i] = record->operands[i].substitute(symbol, expr);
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
        if (op.isDynamic() || op.hasDynamicPart()) return true;
    }
    return false;
}

bool expression_t::isTrue() const
{
    if (!record) return true;
    return record->kind == nodekind_t::CONSTANT && record->type.isIntegral() && getValue() == 1;
}

bool expression_t::usesClock() const
{
    if (!record) return false;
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
    if (kindIn(record->kind, nodekind_t::FABS, nodekind_t::RANDOM_TRI)) return true;
    if (record->kind == nodekind_t::FUNCALL) {
        const symref_t callee = operandOrNull(0).getSymbol();
        if (!callee.empty() && callee.getType().is(nodekind_t::FUNCTION)) {
            const SymbolData* data = callee.getData();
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
