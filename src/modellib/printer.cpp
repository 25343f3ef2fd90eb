// The model text of expressions: concrete syntax with parentheses inserted
// from the precedence table.

#include <array>
#include <climits>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "base/exceptions.h"
#include "modellib/expression.h"

namespace VORN {

namespace {

// Marks kinds without an entry. It has to differ from every real precedence, and those go down to
// -1, so neither 0 nor -1 could serve.
constexpr int32_t NO_PRECEDENCE = INT_MIN;
// Sizes the table and is the upper limit that getPrecedence accepts, so a kind numbered above this
// one is rejected until the constant is moved.
constexpr int32_t LAST_KIND = kindValue(nodekind_t::DYNAMIC_SUM_TYPE);

// Builds the table at compile time, indexed by kind value. A higher number binds tighter. Since
// the function runs in a constant expression, a range that ran past the end of the array would
// stop the build instead of writing out of bounds.
constexpr std::array<int32_t, LAST_KIND + 1> makePrecedence()
{
    std::array<int32_t, LAST_KIND + 1> p{};
    for (auto& v : p) v = NO_PRECEDENCE;
    // Both ends are included and the kinds between them follow the enumeration order. A kind
    // inserted into the middle of a range silently takes over that range's precedence, and a later
    // call overwrites an earlier one for the same kind.
    auto range = [&p](nodekind_t first, nodekind_t last, int32_t v) {
        for (int32_t k = kindValue(first); k <= kindValue(last); ++k) p[k] = v;
    };
    auto one = [&range](nodekind_t kind, int32_t v) { range(kind, kind, v); };
    range(nodekind_t::IDENTIFIER, nodekind_t::CONSTANT, 110);
    range(nodekind_t::DEADLOCK, nodekind_t::FUNCALL, 110);
    one(nodekind_t::RATE, 100);
    range(nodekind_t::ABS, nodekind_t::RANDOM_TRI, 100);
    range(nodekind_t::ARRAY, nodekind_t::PRE_DECREMENT, 100);
    one(nodekind_t::DOT, 100);
    one(nodekind_t::NOT, 90);
    one(nodekind_t::UNARY_MINUS, 90);
    range(nodekind_t::MULT, nodekind_t::MOD, 80);
    // Additive operators sit below the multiplicative 80, so a sum inside a product gets
    // parentheses, as in "(a + b) * c", while a product inside a sum does not.
    range(nodekind_t::PLUS, nodekind_t::MINUS, 70);
    range(nodekind_t::BIT_LSHIFT, nodekind_t::BIT_RSHIFT, 60);
    one(nodekind_t::SPEC_IMPL_PAIR, 60);
    range(nodekind_t::MIN, nodekind_t::MAX, 55);
    range(nodekind_t::LT, nodekind_t::LE, 50);
    range(nodekind_t::GE, nodekind_t::REFINEMENT_GE, 50);
    one(nodekind_t::SIMULATE, 50);
    // Equality is looser than the ordering comparisons at 50, so a comparison on either side of an
    // equality prints bare: "a < b == c" stands for (a < b) == c.
    range(nodekind_t::EQ, nodekind_t::NEQ, 40);
    one(nodekind_t::BIT_AND, 37);
    one(nodekind_t::BIT_XOR, 35);
    one(nodekind_t::BIT_OR, 30);
    one(nodekind_t::AND, 25);
    one(nodekind_t::OR, 22);
    one(nodekind_t::XOR, 20);
    one(nodekind_t::INLINE_IF, 15);
    // One below the conditional, whose text also uses " : ". A fraction inside a conditional
    // therefore always gets parentheses and the two colons can't be confused.
    one(nodekind_t::FRACTION, 14);
    range(nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT, 10);
    // Quantifiers are looser than the ordinary operators, because their body runs on to the right
    // without a closing mark. As the left operand of "&&" (25) a quantifier at 8 is wrapped whole,
    // which keeps the rest of the conjunction out of its body.
    range(nodekind_t::FORALL, nodekind_t::SUM, 8);
    range(nodekind_t::NARY_OR_LIST, nodekind_t::QUOTIENT, 7);
    range(nodekind_t::ALL_UNTIL, nodekind_t::ALL_WEAK_UNTIL, 7);
    one(nodekind_t::ALL_BUCHI, 7);
    one(nodekind_t::CONSISTENCY, 7);
    range(nodekind_t::IMPLEMENTATION, nodekind_t::COMPOSITION, 7);
    range(nodekind_t::EF, nodekind_t::AG, 6);
    range(nodekind_t::AG_STAR, nodekind_t::EF_STAR, 6);
    one(nodekind_t::LEADS_TO, 5);
    range(nodekind_t::SCENARIO, nodekind_t::SCENARIO_BOUNDS, 5);
    one(nodekind_t::COMMA, 4);
    range(nodekind_t::PROBA_BOX_GE, nodekind_t::PROBA_DIAMOND, 3);
    one(nodekind_t::PROBA_EXP, 3);
    range(nodekind_t::CONTROL, nodekind_t::CONTROL_PARTIAL, 3);
    range(nodekind_t::SUP_QUERY, nodekind_t::INF_QUERY, 3);
    one(nodekind_t::SYNC, 0);
    // Negative values are real precedences here, so a test such as "precedence < 0" can't be used
    // to find kinds without one.
    one(nodekind_t::LIST, -1);
    range(nodekind_t::MITL_FORMULA, nodekind_t::MITL_EXISTS, -1);
    range(nodekind_t::SPAWN, nodekind_t::PROCESSVAR, -1);
    return p;
}

constexpr auto PRECEDENCE = makePrecedence();

// Indexed by kind value minus that of ABS, so the names must stand in exactly the order of the
// enumeration from ABS to RANDOM_TRI.
const char* const BUILTIN_NAMES[] = {"abs",
                                     "fabs",
                                     "fmod",
                                     "fma",
                                     "fmax",
                                     "fmin",
                                     "fdim",
                                     "exp",
                                     "exp2",
                                     "expm1",
                                     "ln",
                                     "log",
                                     "log10",
                                     "log2",
                                     "log1p",
                                     "pow",
                                     "sqrt",
                                     "cbrt",
                                     "hypot",
                                     "sin",
                                     "cos",
                                     "tan",
                                     "asin",
                                     "acos",
                                     "atan",
                                     "atan2",
                                     "sinh",
                                     "cosh",
                                     "tanh",
                                     "asinh",
                                     "acosh",
                                     "atanh",
                                     "erf",
                                     "erfc",
                                     "tgamma",
                                     "lgamma",
                                     "ceil",
                                     "floor",
                                     "trunc",
                                     "round",
                                     "fint",
                                     "ldexp",
                                     "ilogb",
                                     "logb",
                                     "nextafter",
                                     "copysign",
                                     "fpclassify",
                                     "isfinite",
                                     "isinf",
                                     "isnan",
                                     "isnormal",
                                     "signbit",
                                     "isunordered",
                                     "random",
                                     "random_arcsine",
                                     "random_beta",
                                     "random_gamma",
                                     "random_normal",
                                     "random_poisson",
                                     "random_weibull",
                                     "random_tri"};
// Catches a name that was dropped or added, and also a forgotten comma, which would join two
// neighbouring literals into one. It can't notice two names that changed places, so the order has
// to be checked by hand.
static_assert(sizeof BUILTIN_NAMES / sizeof BUILTIN_NAMES[0] == 61);

// The infix text of the binary operators printed by the common rule, or
// null for kinds that have a form of their own.
const char* infixText(nodekind_t kind)
{
    // Each text carries its own spaces, because the common rule puts nothing else between the
    // operands. ASSIGN is left out since its text depends on the syntax style, and XOR since it
    // brackets its operands itself.
    switch (kind) {
    case nodekind_t::PLUS: return " + ";
    case nodekind_t::MINUS: return " - ";
    case nodekind_t::MULT: return " * ";
    case nodekind_t::DIV: return " / ";
    case nodekind_t::MOD: return " % ";
    case nodekind_t::BIT_AND: return " & ";
    case nodekind_t::BIT_OR: return " | ";
    case nodekind_t::BIT_XOR: return " ^ ";
    case nodekind_t::BIT_LSHIFT: return " << ";
    case nodekind_t::BIT_RSHIFT: return " >> ";
    case nodekind_t::AND: return " && ";
    case nodekind_t::OR: return " || ";
    case nodekind_t::MIN: return " <? ";
    case nodekind_t::MAX: return " >? ";
    case nodekind_t::FRACTION: return " : ";
    case nodekind_t::LT: return " < ";
    case nodekind_t::LE: return " <= ";
    case nodekind_t::EQ: return " == ";
    case nodekind_t::NEQ: return " != ";
    case nodekind_t::GE: return " >= ";
    case nodekind_t::GT: return " > ";
    case nodekind_t::QUOTIENT: return " \\ ";
    case nodekind_t::ASSIGN_PLUS: return " += ";
    case nodekind_t::ASSIGN_MINUS: return " -= ";
    case nodekind_t::ASSIGN_DIV: return " /= ";
    case nodekind_t::ASSIGN_MOD: return " %= ";
    case nodekind_t::ASSIGN_MULT: return " *= ";
    case nodekind_t::ASSIGN_AND: return " &= ";
    case nodekind_t::ASSIGN_OR: return " |= ";
    case nodekind_t::ASSIGN_XOR: return " ^= ";
    case nodekind_t::ASSIGN_LSHIFT: return " <<= ";
    case nodekind_t::ASSIGN_RSHIFT: return " >>= ";
    default: return nullptr;
    }
}

// Fixed notation with six decimals and no exponent: 0.5 becomes "0.500000". The stack buffer
// serves ordinary values, and only longer texts need a second formatting pass.
std::string formatDouble(double value)
{
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    // snprintf returns the length without the terminator, so a result of 64 already means the text
    // was cut off and the comparison must be strict. For example, 1e60 needs 61 digits, a point
    // and 6 decimals, 68 characters in all, and takes the long way.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
    // Large magnitudes print several hundred digits.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The string was made one longer than the text because snprintf also writes a terminator; the
    // resize afterwards drops that extra character.
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace

int32_t expression_t::getPrecedence() const
{
    // The range tests come before the table access in the condition below, so a kind value outside
    // the table throws and is never used as an index.
    const int32_t k = kindValue(getKind());
    // Every expression a model or query can hold has a precedence.
    if (k < 0 || k > LAST_KIND || PRECEDENCE[k] == NO_PRECEDENCE) throw Bug("Strange expression");
    return PRECEDENCE[k];
}

// Process set accesses keep their subscript form here, as in "P[1][2]", because the INSTANCE_CALLS
// style is not set. An empty expression gives an empty string.
std::string expression_t::toString(bool oldSyntax) const
{
    std::string text;
    if (!record) return text;
    text.reserve(16);
    print(text, oldSyntax ? OLD_SYNTAX : 0);
    return text;
}

// Differs from toString only in the INSTANCE_CALLS style, which turns "P[1][2]" into "P(1,2)" when
// the access is typed as a process.
std::string expression_t::toMessageText(bool oldSyntax) const
{
    std::string text;
    if (!record) return text;
    text.reserve(16);
    print(text, INSTANCE_CALLS | (oldSyntax ? OLD_SYNTAX : 0));
    return text;
}

std::ostream& operator<<(std::ostream& os, const expression_t& expr)
{
    return os << expr.toString(false);
}

// Writes what stands before the limit of a bounded query; the caller prints the limit itself right
// after it. With a limit of 10, a non-constant operand x leads to "x<=10", the constant 0 to
// "#<=10", and another constant or an empty expression to "<=10".
void expression_t::printBoundPrefix(std::string& out) const
{
    if (record && getKind() != nodekind_t::CONSTANT) {
        print(out, 0);
    } else if (record && getValue() == 0) {
        out += "#";
    }
    out += "<=";
}

// Appends to out and recurses through the operands, handing the same style down. An expression
// prints itself without outer parentheses; whether it needs them is decided by its parent, which
// knows the limit. If a kind is rejected by an exception, out keeps the text appended up to then.
void expression_t::print(std::string& out, unsigned style) const
{
    if (!record) return;
    // Looked up before anything is written, so a kind without a precedence throws here and adds no
    // text of its own.
    const int32_t p = getPrecedence();
    const nodekind_t kind = getKind();
    const uint32_t n = getSize();
    const bool oldSyntax = (style & OLD_SYNTAX) != 0;
    auto op = [this](uint32_t i) -> const expression_t& { return operandOrNull(i); };
    auto put = [&out, style](const expression_t& e) { e.print(out, style); };
    // Operand wrapped in parentheses when its precedence is below the limit
    // (or equal to it, for right operands).
    auto wrapBelow = [&](const expression_t& e, int32_t limit) {
        // An empty operand skips the precedence lookup and goes to put, which adds nothing for it.
        if (!e.empty() && e.getPrecedence() < limit) {
            out += '(';
            put(e);
            out += ')';
        } else {
            put(e);
        }
    };
    // Precedences are whole numbers, so "at most limit" is the same as "below limit + 1".
    auto wrapUpTo = [&](const expression_t& e, int32_t limit) { wrapBelow(e, limit + 1); };
    // Treats operators as left associative. For (a - b) - c the left operand has 70, not below 70,
    // and prints bare: "a - b - c". For a - (b - c) the right operand is tested against 71 and is
    // wrapped, without which the text would mean something else.
    auto binary = [&](const char* text) {
        wrapBelow(op(0), p);
        out += text;
        wrapUpTo(op(1), p);
    };
    // An empty operand counts as 0, so optional numbers in a query can be tested without a check
    // at each use.
    auto valueOf = [&](uint32_t i) { return op(i).empty() ? 0 : op(i).getValue(); };

    // Has to come before the switch, which has no cases for these kinds; without it they would end
    // in the default branch and throw.
    if (const char* text = infixText(kind)) {
        binary(text);
        return;
    }
    // Arguments need no precedence test, since the commas and the closing parenthesis delimit
    // them. They are joined by a bare comma, as in "pow(x,2)", whereas a FUNCALL puts a space
    // after it.
    if (kindIn(kind, nodekind_t::ABS, nodekind_t::RANDOM_TRI)) {
        out += BUILTIN_NAMES[kindValue(kind) - kindValue(nodekind_t::ABS)];
        out += '(';
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) out += ',';
            put(op(i));
        }
        out += ')';
        return;
    }

    // A kind that is added to the precedence table also needs an infix text or a case here,
    // otherwise printing it throws.
    switch (kind) {
    case nodekind_t::ASSIGN: binary(oldSyntax ? " := " : " = "); break;
    case nodekind_t::XOR:
        // Both operands are bracketed whatever their precedence, so even plain names print as "(a)
        // xor (b)".
        out += '(';
        put(op(0));
        out += ") xor (";
        put(op(1));
        out += ')';
        break;
    case nodekind_t::RATE:
        put(op(0));
        out += '\'';
        break;
    case nodekind_t::NOT:
        out += '!';
        // Equal precedence is not wrapped, so a double negation prints as "!!a", while a
        // conjunction (25 against 90) becomes "!(a && b)".
        wrapBelow(op(0), p);
        break;
    case nodekind_t::UNARY_MINUS:
        out += '-';
        wrapBelow(op(0), p);
        break;
    case nodekind_t::NARY_OR_LIST:
    case nodekind_t::NARY_AND_LIST:
        // The list brings its own parentheses, even for a single operand, and its operands are
        // printed without any being added.
        out += '(';
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) out += kind == nodekind_t::NARY_OR_LIST ? " || " : " && ";
            put(op(i));
        }
        out += ')';
        break;
    case nodekind_t::FORALL:
    case nodekind_t::EXISTS:
    case nodekind_t::SUM: {
        out += kind == nodekind_t::FORALL   ? "forall ("
               : kind == nodekind_t::EXISTS ? "exists ("
                                            : "sum (";
        // Operand 0 stands for the bound variable: its name and type are read from its symbol, not
        // printed through put. Without a symbol the name is left out and the text of a default
        // type is used.
        const symref_t var = op(0).getSymbol();
        if (!var.empty()) out += var.getName();
        out += ':';
        out += var.empty() ? type_t().toString() : var.getType().toString();
        out += ") ";
        put(op(1));
        break;
    }
    case nodekind_t::SIMULATION_LE:
        out += "simulation: ";
        put(op(0));
        out += " <= {";
        put(op(1));
        out += '}';
        break;
    case nodekind_t::SIMULATION_GE:
        out += "simulation: {";
        put(op(0));
        out += "} >= ";
        put(op(1));
        break;
    case nodekind_t::REFINEMENT_LE:
        out += "refinement: ";
        put(op(0));
        out += " <= ";
        put(op(1));
        break;
    case nodekind_t::REFINEMENT_GE:
        out += "refinement: {";
        put(op(0));
        out += "} >= ";
        put(op(1));
        break;
    case nodekind_t::EF:
        out += "E<> ";
        put(op(0));
        break;
    case nodekind_t::EG:
        out += "E[] ";
        put(op(0));
        break;
    case nodekind_t::AF:
        out += "A<> ";
        put(op(0));
        break;
    case nodekind_t::AG:
        out += "A[] ";
        put(op(0));
        break;
    case nodekind_t::LEADS_TO:
        put(op(0));
        out += " --> ";
        put(op(1));
        break;
    case nodekind_t::ALL_UNTIL:
    case nodekind_t::ALL_WEAK_UNTIL:
        out += "A[";
        put(op(0));
        out += kind == nodekind_t::ALL_UNTIL ? " U " : " W ";
        put(op(1));
        out += "] ";
        break;
    case nodekind_t::AG_STAR:
        out += "A[]* ";
        put(op(0));
        break;
    case nodekind_t::EF_STAR:
        out += "E<>* ";
        put(op(0));
        break;
    case nodekind_t::ALL_BUCHI:
        out += "A[] ((";
        put(op(0));
        out += ") and A<> ";
        put(op(1));
        out += ") ";
        break;
    case nodekind_t::PROBA_BOX_GE:
    case nodekind_t::PROBA_DIAMOND_GE:
    case nodekind_t::PROBA_BOX:
    case nodekind_t::PROBA_DIAMOND: {
        // Operand 0 is the optional number after the semicolon, 1 and 2 form the bound, 3 is the
        // formula, and 4, read only by the two GE kinds, is the probability. Operands 0, x, 10, p
        // give "Pr[x<=10](<> p) ?"; with 100 as operand 0 the text becomes "Pr[x<=10; 100](<> p)
        // ?".
        const bool box = kind == nodekind_t::PROBA_BOX_GE || kind == nodekind_t::PROBA_BOX;
        out += "Pr[";
        op(1).printBoundPrefix(out);
        put(op(2));
        if (valueOf(0) > 0) {
            out += "; ";
            put(op(0));
        }
        out += box ? "]([] " : "](<> ";
        put(op(3));
        if (kind == nodekind_t::PROBA_BOX_GE || kind == nodekind_t::PROBA_DIAMOND_GE) {
            out += ") >= ";
            out += formatDouble(op(4).empty() ? 0.0 : op(4).getDoubleValue());
        } else {
            out += ") ?";
        }
        break;
    }
    case nodekind_t::PROBA_EXP:
        // Operand 0 is printed after the bound even when it is 0, unlike in the probability
        // queries above. Operand 3 only selects the word: with 100, the constant 1, 10, 1 and e
        // the text is "E[<=10; 100] (max: e)".
        out += "E[";
        op(1).printBoundPrefix(out);
        put(op(2));
        out += "; ";
        put(op(0));
        out += "] (";
        out += valueOf(3) != 0 ? "max: " : "min: ";
        put(op(4));
        out += ')';
        break;
    case nodekind_t::SIMULATE:
        out += "simulate[";
        put(op(0));
        out += "x ";
        op(1).printBoundPrefix(out);
        put(op(2));
        out += "]{";
        // The first three operands are the count and the bound, so the observed expressions start
        // at 3. For a count of 5, the constant 1, a limit of 10 and the expressions a and b this
        // gives "simulate[5x <=10]{a, b}".
        for (uint32_t i = 3; i < n; ++i) {
            if (i > 3) out += ", ";
            put(op(i));
        }
        out += '}';
        break;
    case nodekind_t::CONTROL:
        out += "control: ";
        put(op(0));
        break;
    case nodekind_t::SMC_CONTROL:
        out += "{ ";
        put(op(0));
        out += "} control: ";
        put(op(1));
        break;
    case nodekind_t::CONTROL_REACH:
        out += "E<> control: ";
        put(op(0));
        break;
    case nodekind_t::CONTROL_T_STAR2:
        out += "control_t*(";
        put(op(0));
        out += ',';
        put(op(1));
        out += "): ";
        put(op(2));
        break;
    case nodekind_t::CONTROL_T_STAR1:
        out += "control_t*(";
        put(op(0));
        out += "): ";
        put(op(1));
        break;
    case nodekind_t::CONTROL_T_STAR0:
        out += "control_t*: ";
        put(op(0));
        break;
    case nodekind_t::CONTROL_PARTIAL:
        out += "control[";
        op(0).printBoundPrefix(out);
        put(op(1));
        out += "]: ";
        put(op(2));
        break;
    case nodekind_t::CONSISTENCY: {
        out += "consistency: ";
        put(op(0));
        const expression_t& rest = op(1);
        // A second operand of the form "A[] true" is left out, so the text is just "consistency:
        // S"; any other one follows after " : ". Each level is tested for being empty before its
        // kind is read.
        const bool trivial = !rest.empty() && rest.getKind() == nodekind_t::AG &&
                             !rest.operandOrNull(0).empty() &&
                             rest.operandOrNull(0).getKind() == nodekind_t::CONSTANT &&
                             rest.operandOrNull(0).getValue() == 1;
        if (!trivial) {
            out += " : ";
            put(rest);
        }
        break;
    }
    case nodekind_t::SPEC_IMPL_PAIR:
        out += '{';
        put(op(0));
        out += "}{";
        put(op(1));
        out += '}';
        break;
    case nodekind_t::IMPLEMENTATION:
        out += "implementation: ";
        put(op(0));
        break;
    case nodekind_t::SPECIFICATION:
        out += "specification: ";
        put(op(0));
        break;
    case nodekind_t::COMPOSITION:
        out += '(';
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) out += " + ";
            put(op(i));
        }
        out += ')';
        break;
    case nodekind_t::SUP_QUERY:
    case nodekind_t::INF_QUERY:
        out += kind == nodekind_t::SUP_QUERY ? "sup{" : "inf{";
        put(op(0));
        out += "}: ";
        put(op(1));
        break;
    case nodekind_t::IDENTIFIER:
        // An identifier without a symbol has no name to print.
        if (!getSymbol().empty()) out += getSymbol().getName();
        break;
    case nodekind_t::CONSTANT:
        // Doubles keep their decimals, so 2.0 prints as "2.000000" and stays distinct from the
        // integer 2. A constant that is neither double nor int prints as a truth value, with any
        // nonzero index giving "true".
        if (getType().is(nodekind_t::DOUBLE)) {
            out += formatDouble(getDoubleValue());
        } else if (getType().is(nodekind_t::INT)) {
            out += std::to_string(getIndex());
        } else {
            out += getIndex() != 0 ? "true" : "false";
        }
        break;
    case nodekind_t::ARRAY: {
        // A call of a process set is built as one subscript per argument,
        // the first argument innermost, and typed as the process it selects.
        if ((style & INSTANCE_CALLS) != 0 && getType().is(nodekind_t::PROCESS)) {
            std::vector<const expression_t*> arguments;
            const expression_t* base = this;
            // Walks from the outermost subscript inwards, so the arguments are collected last to
            // first. For P(1,2), built as (P[1])[2], the vector holds 2, 1, and the reverse loop
            // below restores the order.
            while (!base->empty() && base->getKind() == nodekind_t::ARRAY) {
                arguments.push_back(&base->operandOrNull(1));
                base = &base->operandOrNull(0);
            }
            // Only a plain name at the bottom of the chain can be written as a call. Otherwise
            // nothing has been written yet, and control goes on to the ordinary subscript form
            // below.
            if (!base->empty() && base->getKind() == nodekind_t::IDENTIFIER) {
                put(*base);
                out += '(';
                for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
                    if (it != arguments.rbegin()) out += ',';
                    put(**it);
                }
                out += ')';
                // Leaves the switch, since the loop above is already closed; without it the
                // subscript form would be added after the call.
                break;
            }
        }
        // A chain such as "a[i][j]" prints bare because both levels have 100, while a looser base
        // is wrapped: "(a + b)[i]". The index needs no test, as the square brackets enclose it.
        wrapBelow(op(0), p);
        out += '[';
        put(op(1));
        out += ']';
        break;
    }
    case nodekind_t::POST_INCREMENT:
    case nodekind_t::POST_DECREMENT:
        wrapBelow(op(0), p);
        out += kind == nodekind_t::POST_INCREMENT ? "++" : "--";
        break;
    case nodekind_t::PRE_INCREMENT:
    case nodekind_t::PRE_DECREMENT:
        out += kind == nodekind_t::PRE_INCREMENT ? "++" : "--";
        wrapBelow(op(0), p);
        break;
    case nodekind_t::LIST:
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) out += ", ";
            put(op(i));
        }
        break;
    case nodekind_t::DOT: {
        const expression_t& base = op(0);
        // Without a base there is no type to take the field name from, so nothing is printed, not
        // even the dot.
        if (base.empty()) break;
        const type_t type = base.getType();
        // The node stores only the field's index; its name has to be looked up in the type of the
        // base.
        const std::string label = type.fieldLabel(static_cast<uint32_t>(getIndex()));
        // Processes and structs always name their fields; other types
        // (instances, process sets) print whatever field name they carry.
        if (type.is(nodekind_t::PROCESS) || type.is(nodekind_t::RECORD) || !label.empty()) {
            wrapBelow(base, p);
            out += '.';
            out += label;
        }
        break;
    }
    case nodekind_t::INLINE_IF:
        // The limit 15 repeats the INLINE_IF entry of the table, and the two must change together.
        // All three operands are wrapped at equal precedence, so nested conditionals are always
        // explicit: "a ? (b ? c : d) : e".
        wrapUpTo(op(0), 15);
        out += " ? ";
        wrapUpTo(op(1), 15);
        out += " : ";
        wrapUpTo(op(2), 15);
        break;
    case nodekind_t::COMMA:
        put(op(0));
        out += ", ";
        put(op(1));
        break;
    case nodekind_t::SYNC:
        put(op(0));
        // Index 0 marks the receiving side and 1 the sending side; with any other index the
        // channel is printed alone.
        if (getIndex() == 0)
            out += '?';
        else if (getIndex() == 1)
            out += '!';
        break;
    case nodekind_t::DEADLOCK: out += "deadlock"; break;
    case nodekind_t::FUNCALL:
        // Operand 0 is the called function, so the arguments start at 1 and a call without
        // arguments prints as "f()".
        put(op(0));
        out += '(';
        for (uint32_t i = 1; i < n; ++i) {
            if (i > 1) out += ", ";
            put(op(i));
        }
        out += ')';
        break;
    case nodekind_t::MITL_FORMULA:
        out += "MITL: ";
        put(op(0));
        break;
    case nodekind_t::MITL_RELEASE:
    case nodekind_t::MITL_UNTIL:
        put(op(0));
        out += "U[";
        put(op(1));
        out += ';';
        put(op(2));
        out += ']';
        put(op(3));
        break;
    case nodekind_t::MITL_CONJ:
        put(op(0));
        out += "/\\";
        put(op(1));
        break;
    case nodekind_t::MITL_DISJ:
        put(op(0));
        out += "\\/";
        put(op(1));
        break;
    case nodekind_t::MITL_NEXT:
        out += "X(";
        put(op(0));
        out += ')';
        break;
    // These nodes leave no trace in the text; they print just as their operand does.
    case nodekind_t::MITL_ATOM:
    case nodekind_t::PROCESSVAR: put(op(0)); break;
    case nodekind_t::MITL_EXISTS:
    case nodekind_t::EXISTS_DYNAMIC:
    case nodekind_t::FORALL_DYNAMIC:
    case nodekind_t::SUM_DYNAMIC:
    case nodekind_t::FOREACH_DYNAMIC:
        // Operands 0 and 1 are the variable and what it ranges over, 2 is the body. For p, T and e
        // a FORALL_DYNAMIC prints "forall (p : T )( e)". The last branch covers both MITL_EXISTS
        // and EXISTS_DYNAMIC.
        out += kind == nodekind_t::FORALL_DYNAMIC    ? "forall ("
               : kind == nodekind_t::SUM_DYNAMIC     ? "sum ("
               : kind == nodekind_t::FOREACH_DYNAMIC ? "foreach ("
                                                     : "exists (";
        put(op(0));
        out += " : ";
        put(op(1));
        out += " )( ";
        put(op(2));
        out += ')';
        break;
    case nodekind_t::SPAWN: out += "SPAWN"; break;
    case nodekind_t::EXIT: out += "EXIT"; break;
    case nodekind_t::NUMOF:
        out += "numof(";
        put(op(0));
        out += ')';
        break;
    case nodekind_t::DYNAMIC_EVAL:
        // The operands are stored the other way round from the text: operand 1 goes before the dot
        // and operand 0 after it.
        put(op(1));
        out += '.';
        put(op(0));
        break;
    default:
        // Kinds with a precedence but no text: the scenario references,
        // which a query may hold.
        throw ClientError("Strange exception");
    }
}

} // namespace VORN
