// Model text of hand-built expressions: one table covering every form of the
// printer, with the exact texts (blanks and parentheses included).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "doc_fixture.h"
#include "base/exceptions.h"
#include "modellib/expression.h"

using namespace VORN;
using K = nodekind_t;

namespace {

// A small global scope with the names the table uses.
class Names {
public:
    Names()
    {
        type_t intT = type_t::createLeaf(K::INT);
        for (const char* n : {"a", "b", "c", "d", "i", "j", "x", "y", "n"})
            scope.addSymbol(n, intT);
        for (const char* n : {"p", "q"}) scope.addSymbol(n, type_t::createLeaf(K::BOOL));
        scope.addSymbol("ch", type_t::createLeaf(K::CHANNEL));
        // f takes two parameters, yet the table also prints it with none and with one: the printer
        // writes the operands it finds and does not check them against the type.
        scope.addSymbol("f", type_t::createFunction(intT, {intT, intT}, {"u", "v"}));
        // The bounds 0 and 3 are here so that the quantifier cases show how a ranged type is
        // written after the variable.
        scope.addSymbol("k", type_t::createRange(intT, expression_t::createConstant(0),
                                                 expression_t::createConstant(3)));
        // Members are chosen by position, and the printer fetches the name from the type: index 1
        // gives "snd" here and "level" for the process P below.
        scope.addSymbol("s",
                        type_t::createRecord({intT, type_t::createLeaf(K::BOOL)}, {"fst", "snd"}));
        scope_t params = scope_t::createRoot();
        params.addSymbol("id", intT);
        params.addSymbol("level", intT);
        scope.addSymbol("P", type_t::createProcess(params));
    }

    // An unknown name throws, because an identifier with an empty symbol would print as "" and a
    // typing slip in the table would then look like a printer failure.
    expression_t operator()(const char* name) const
    {
        symref_t s;
        if (!scope.resolve(name, s)) throw std::logic_error(name);
        return expression_t::createIdentifier(s);
    }

    // This initialiser runs before the body of the constructor, so the scope is ready when the
    // names are added.
    scope_t scope = scope_t::createRoot();
};

using docfix::bin;
using docfix::num;
using docfix::un;

// createConstant makes an int, which would print as 1 or 0. Only the change of type makes the
// printer write true or false.
expression_t boolean(bool v)
{
    expression_t e = expression_t::createConstant(v ? 1 : 0);
    e.setType(type_t::createLeaf(K::BOOL));
    return e;
}
expression_t tri(K k, const expression_t& a, const expression_t& b, const expression_t& c)
{
    return expression_t::createTernary(k, a, b, c);
}
expression_t nary(K k, std::vector<expression_t> ops) { return expression_t::createNary(k, ops); }

// One row of the table. The text is compared character by character, so blanks at its end count as
// well.
struct PrintCase {
    const char* name;
    expression_t expr;
    const char* text;
};

// Builds the table of trees and their exact texts. The local scope holder is gone by the time the
// rows are printed, so the table also relies on expressions keeping their symbols usable after the
// scope they came from. A new printable form needs a row here.
std::vector<PrintCase> printCases()
{
    Names v;
    // Shared leaves for the rows. One node may appear in many trees, which is harmless as long as
    // no row changes an operand or a type in place.
    auto a = v("a"), b = v("b"), c = v("c"), d = v("d"), i = v("i"), j = v("j"), x = v("x"),
         y = v("y"), p = v("p"), q = v("q");
    // An operand gets parentheses if it binds more loosely than its parent, or equally but on the
    // right: a - b - c against a - (b - c), and likewise a = (b = c). Comparisons bind tighter
    // than ==, hence a < (b == c). In statistical rows the operands are runs, bound kind, bound,
    // formula and probability. {1000, x, 5, p, 0.9} gives "Pr[x<=5; 1000]([] p) >= 0.900000";
    // bound kind 1 prints nothing before <=, 0 prints #, and runs of 0 or -1 are left out. For
    // PROBA_EXP the fourth operand picks max with 1 and min with 0.
    return {
        // Arithmetic and the parenthesis rules.
        {"plus", bin(K::PLUS, a, b), "a + b"},
        {"left assoc minus", bin(K::MINUS, bin(K::MINUS, a, b), c), "a - b - c"},
        {"right nested minus", bin(K::MINUS, a, bin(K::MINUS, b, c)), "a - (b - c)"},
        {"mult over plus", bin(K::MULT, a, bin(K::PLUS, b, c)), "a * (b + c)"},
        {"plus over mult", bin(K::PLUS, bin(K::MULT, a, b), c), "a * b + c"},
        {"left plus under mult", bin(K::MULT, bin(K::PLUS, a, b), c), "(a + b) * c"},
        {"div", bin(K::DIV, a, bin(K::MULT, b, c)), "a / (b * c)"},
        {"mod", bin(K::MOD, a, b), "a % b"},
        // Bit operators.
        {"bit and in or", bin(K::BIT_OR, bin(K::BIT_AND, a, b), c), "a & b | c"},
        {"bit or in and", bin(K::BIT_AND, a, bin(K::BIT_OR, b, c)), "a & (b | c)"},
        {"bit xor", bin(K::BIT_XOR, a, b), "a ^ b"},
        {"shifts", bin(K::BIT_RSHIFT, bin(K::BIT_LSHIFT, a, b), c), "a << b >> c"},
        {"shift of sum", bin(K::BIT_LSHIFT, bin(K::PLUS, a, b), c), "a + b << c"},
        // Logic.
        {"and over or", bin(K::AND, p, bin(K::OR, q, p)), "p && (q || p)"},
        {"or over and", bin(K::OR, bin(K::AND, p, q), p), "p && q || p"},
        {"xor", bin(K::XOR, p, bin(K::AND, p, q)), "(p) xor (p && q)"},
        {"not of and", un(K::NOT, bin(K::AND, p, q)), "!(p && q)"},
        {"not", un(K::NOT, p), "!p"},
        {"unary minus", un(K::UNARY_MINUS, x), "-x"},
        {"unary minus of sum", un(K::UNARY_MINUS, bin(K::PLUS, x, y)), "-(x + y)"},
        {"nary or", nary(K::NARY_OR_LIST, {p, q, bin(K::LT, a, b)}), "(p || q || a < b)"},
        {"nary and", nary(K::NARY_AND_LIST, {p, q}), "(p && q)"},
        // Minimum, maximum, rate, fraction, quotient.
        {"min", bin(K::MIN, a, b), "a <? b"},
        {"max", bin(K::MAX, a, bin(K::MIN, b, c)), "a >? (b <? c)"},
        {"rate", un(K::RATE, x), "x'"},
        {"fraction", bin(K::FRACTION, a, b), "a : b"},
        {"quotient", bin(K::QUOTIENT, a, b), "a \\ b"},
        // Comparisons.
        {"lt", bin(K::LT, a, b), "a < b"},
        {"le", bin(K::LE, a, b), "a <= b"},
        {"ge", bin(K::GE, a, b), "a >= b"},
        {"gt", bin(K::GT, a, b), "a > b"},
        {"neq", bin(K::NEQ, a, b), "a != b"},
        {"eq of comparisons", bin(K::EQ, bin(K::LT, a, b), bin(K::LT, c, d)), "a < b == c < d"},
        {"comparison of eq", bin(K::LT, a, bin(K::EQ, b, c)), "a < (b == c)"},
        {"sum compared", bin(K::LE, bin(K::PLUS, a, b), c), "a + b <= c"},
        {"simulation le", bin(K::SIMULATION_LE, a, b), "simulation: a <= {b}"},
        {"simulation ge", bin(K::SIMULATION_GE, a, b), "simulation: {a} >= b"},
        {"refinement le", bin(K::REFINEMENT_LE, a, b), "refinement: a <= b"},
        {"refinement ge", bin(K::REFINEMENT_GE, a, b), "refinement: {a} >= b"},
        // Built-in functions of one, two and three operands.
        {"abs", un(K::ABS, bin(K::MINUS, a, b)), "abs(a - b)"},
        {"sqrt", un(K::SQRT, x), "sqrt(x)"},
        {"isunordered", un(K::ISUNORDERED, x), "isunordered(x)"},
        {"random", un(K::RANDOM, num(5)), "random(5)"},
        {"random poisson", un(K::RANDOM_POISSON, x), "random_poisson(x)"},
        {"fmod", bin(K::FMOD, a, b), "fmod(a,b)"},
        {"atan2", bin(K::ATAN2, a, b), "atan2(a,b)"},
        {"random normal", bin(K::RANDOM_NORMAL, a, b), "random_normal(a,b)"},
        {"fma", tri(K::FMA, a, b, c), "fma(a,b,c)"},
        {"random tri", tri(K::RANDOM_TRI, a, b, c), "random_tri(a,b,c)"},
        // Assignments.
        {"assign", bin(K::ASSIGN, a, bin(K::PLUS, b, c)), "a = b + c"},
        {"assign chain", bin(K::ASSIGN, a, bin(K::ASSIGN, b, c)), "a = (b = c)"},
        {"assign plus", bin(K::ASSIGN_PLUS, a, b), "a += b"},
        {"assign minus", bin(K::ASSIGN_MINUS, a, b), "a -= b"},
        {"assign div", bin(K::ASSIGN_DIV, a, b), "a /= b"},
        {"assign mod", bin(K::ASSIGN_MOD, a, b), "a %= b"},
        {"assign mult", bin(K::ASSIGN_MULT, a, b), "a *= b"},
        {"assign and", bin(K::ASSIGN_AND, a, b), "a &= b"},
        {"assign or", bin(K::ASSIGN_OR, a, b), "a |= b"},
        {"assign xor", bin(K::ASSIGN_XOR, a, b), "a ^= b"},
        {"assign lshift", bin(K::ASSIGN_LSHIFT, a, b), "a <<= b"},
        {"assign rshift", bin(K::ASSIGN_RSHIFT, a, b), "a >>= b"},
        {"assign of conditional", bin(K::ASSIGN, a, tri(K::INLINE_IF, p, b, c)), "a = p ? b : c"},
        // Conditionals.
        {"conditional", tri(K::INLINE_IF, p, a, b), "p ? a : b"},
        {"conditional with assignment", tri(K::INLINE_IF, p, bin(K::ASSIGN, x, num(1)), y),
         "p ? (x = 1) : y"},
        {"nested conditional", tri(K::INLINE_IF, p, a, tri(K::INLINE_IF, q, b, c)),
         "p ? a : (q ? b : c)"},
        {"fraction in conditional", tri(K::INLINE_IF, p, bin(K::FRACTION, a, b), c),
         "p ? (a : b) : c"},
        {"comparison in conditional", tri(K::INLINE_IF, bin(K::LT, a, b), a, b), "a < b ? a : b"},
        // Quantifiers print their variable with its type's debug text.
        {"forall", bin(K::FORALL, v("k"), bin(K::GT, bin(K::ARRAY, a, v("k")), num(0))),
         "forall (k:(range (int) \"0\" \"3\")) a[k] > 0"},
        {"exists", bin(K::EXISTS, v("k"), p), "exists (k:(range (int) \"0\" \"3\")) p"},
        {"sum", bin(K::SUM, v("i"), i), "sum (i:(int)) i"},
        {"quantifier in and", bin(K::AND, p, bin(K::FORALL, v("i"), q)),
         "p && (forall (i:(int)) q)"},
        // Calls.
        {"call without arguments", nary(K::FUNCALL, {v("f")}), "f()"},
        {"call", nary(K::FUNCALL, {v("f"), a, bin(K::PLUS, b, c)}), "f(a, b + c)"},
        {"call in sum", bin(K::PLUS, nary(K::FUNCALL, {v("f"), a}), b), "f(a) + b"},
        // Terms.
        {"integer", num(5), "5"},
        {"negative integer", num(-3), "-3"},
        {"double", expression_t::createDouble(0.5), "0.500000"},
        {"large double", expression_t::createDouble(1e20), "100000000000000000000.000000"},
        {"true", boolean(true), "true"},
        {"false", boolean(false), "false"},
        {"identifier without symbol", expression_t::createIdentifier(symref_t()), ""},
        {"subscript", bin(K::ARRAY, a, i), "a[i]"},
        {"two subscripts", bin(K::ARRAY, bin(K::ARRAY, a, i), j), "a[i][j]"},
        {"subscript of sum", bin(K::ARRAY, bin(K::PLUS, a, b), i), "(a + b)[i]"},
        {"post increment", un(K::POST_INCREMENT, x), "x++"},
        {"pre increment", un(K::PRE_INCREMENT, bin(K::ARRAY, a, i)), "++a[i]"},
        {"post decrement", un(K::POST_DECREMENT, x), "x--"},
        {"pre decrement", un(K::PRE_DECREMENT, x), "--x"},
        {"increment of negation", un(K::POST_INCREMENT, un(K::UNARY_MINUS, x)), "(-x)++"},
        {"comma", bin(K::COMMA, bin(K::ASSIGN, a, num(1)), bin(K::ASSIGN, b, num(2))),
         "a = 1, b = 2"},
        {"comma in sum", bin(K::PLUS, a, bin(K::COMMA, b, c)), "a + (b, c)"},
        {"list", nary(K::LIST, {a, b, c}), "a, b, c"},
        {"list in sum", bin(K::PLUS, a, nary(K::LIST, {b, c})), "a + (b, c)"},
        {"struct member",
         expression_t::createDot(v("s"), 1, srcspan_t(), type_t::createLeaf(K::BOOL)), "s.snd"},
        {"process member", expression_t::createDot(v("P"), 1), "P.level"},
        {"member of untyped base", expression_t::createDot(a, 0), ""},
        {"send", expression_t::createSync(v("ch"), 1), "ch!"},
        {"receive", expression_t::createSync(bin(K::ARRAY, v("ch"), i), 0), "ch[i]?"},
        {"csp sync", expression_t::createSync(v("ch"), 2), "ch"},
        {"deadlock", expression_t::createDeadlock(), "deadlock"},
        // Temporal queries.
        {"ef", un(K::EF, bin(K::OR, p, q)), "E<> p || q"},
        {"eg", un(K::EG, p), "E[] p"},
        {"af", un(K::AF, p), "A<> p"},
        {"ag", un(K::AG, bin(K::AND, p, un(K::NOT, expression_t::createDeadlock()))),
         "A[] p && !deadlock"},
        {"leads to", bin(K::LEADS_TO, p, q), "p --> q"},
        {"until", bin(K::ALL_UNTIL, p, q), "A[p U q] "},
        {"weak until", bin(K::ALL_WEAK_UNTIL, p, q), "A[p W q] "},
        {"ag star", un(K::AG_STAR, p), "A[]* p"},
        {"ef star", un(K::EF_STAR, p), "E<>* p"},
        {"buchi", bin(K::ALL_BUCHI, p, q), "A[] ((p) and A<> q) "},
        {"sup", bin(K::SUP_QUERY, boolean(true), nary(K::LIST, {a, b})), "sup{true}: a, b"},
        {"inf", bin(K::INF_QUERY, p, a), "inf{p}: a"},
        // Statistical queries: runs, bound kind, bound, formula, probability.
        {"probability of eventually",
         nary(K::PROBA_DIAMOND, {num(-1), num(1), num(100), p, num(0)}), "Pr[<=100](<> p) ?"},
        {"probability with step bound",
         nary(K::PROBA_DIAMOND, {num(0), num(0), num(20), p, num(0)}), "Pr[#<=20](<> p) ?"},
        {"probability of always", nary(K::PROBA_BOX, {num(0), num(1), num(10), p, num(0)}),
         "Pr[<=10]([] p) ?"},
        {"probability of always at least",
         nary(K::PROBA_BOX_GE, {num(1000), x, num(5), p, expression_t::createDouble(0.9)}),
         "Pr[x<=5; 1000]([] p) >= 0.900000"},
        {"probability of eventually at least",
         nary(K::PROBA_DIAMOND_GE, {num(0), num(1), num(7), q, expression_t::createDouble(0.25)}),
         "Pr[<=7](<> q) >= 0.250000"},
        {"expected maximum", nary(K::PROBA_EXP, {num(200), num(1), num(50), num(1), c}),
         "E[<=50; 200] (max: c)"},
        {"expected minimum",
         nary(K::PROBA_EXP, {num(10), num(0), num(5), num(0), bin(K::PLUS, a, b)}),
         "E[#<=5; 10] (min: a + b)"},
        {"simulate", nary(K::SIMULATE, {num(10), num(1), num(100), a, b}),
         "simulate[10x <=100]{a, b}"},
        {"simulate nothing", nary(K::SIMULATE, {num(10), num(1), num(100)}),
         "simulate[10x <=100]{}"},
        // Controller synthesis and refinement queries.
        {"control", un(K::CONTROL, un(K::AG, p)), "control: A[] p"},
        {"smc control", bin(K::SMC_CONTROL, a, p), "{ a} control: p"},
        {"control reach", un(K::CONTROL_REACH, p), "E<> control: p"},
        {"control t star 2", tri(K::CONTROL_T_STAR2, a, b, p), "control_t*(a,b): p"},
        {"control t star 1", bin(K::CONTROL_T_STAR1, a, p), "control_t*(a): p"},
        {"control t star 0", un(K::CONTROL_T_STAR0, p), "control_t*: p"},
        {"partial control", tri(K::CONTROL_PARTIAL, num(1), num(10), p), "control[<=10]: p"},
        {"consistency trivial", bin(K::CONSISTENCY, a, un(K::AG, num(1))), "consistency: a"},
        {"consistency", bin(K::CONSISTENCY, a, un(K::EF, p)), "consistency: a : E<> p"},
        {"spec impl pair", bin(K::SPEC_IMPL_PAIR, a, b), "{a}{b}"},
        {"implementation", un(K::IMPLEMENTATION, a), "implementation: a"},
        {"specification", un(K::SPECIFICATION, a), "specification: a"},
        {"composition", nary(K::COMPOSITION, {a, b, c}), "(a + b + c)"},
        // MITL.
        {"mitl until",
         un(K::MITL_FORMULA,
            nary(K::MITL_UNTIL, {un(K::MITL_ATOM, p), num(0), num(10), un(K::MITL_ATOM, q)})),
         "MITL: pU[0;10]q"},
        {"mitl release", nary(K::MITL_RELEASE, {p, num(2), num(4), q}), "pU[2;4]q"},
        {"mitl conjunction", bin(K::MITL_CONJ, un(K::MITL_ATOM, p), un(K::MITL_ATOM, q)), "p/\\q"},
        {"mitl disjunction", bin(K::MITL_DISJ, p, q), "p\\/q"},
        {"mitl next", un(K::MITL_NEXT, un(K::MITL_ATOM, p)), "X(p)"},
        {"mitl exists", tri(K::MITL_EXISTS, i, a, p), "exists (i : a )( p)"},
        {"mitl atom in and", bin(K::AND, p, un(K::MITL_ATOM, q)), "p && (q)"},
        // Dynamic processes.
        {"spawn", nary(K::SPAWN, {v("P"), a}), "SPAWN"},
        {"exit", expression_t::createExit(), "EXIT"},
        {"numof", un(K::NUMOF, v("P")), "numof(P)"},
        {"forall dynamic", tri(K::FORALL_DYNAMIC, i, v("P"), p), "forall (i : P )( p)"},
        {"exists dynamic", tri(K::EXISTS_DYNAMIC, i, v("P"), p), "exists (i : P )( p)"},
        {"sum dynamic", tri(K::SUM_DYNAMIC, i, v("P"), a), "sum (i : P )( a)"},
        {"foreach dynamic", tri(K::FOREACH_DYNAMIC, i, v("P"), a), "foreach (i : P )( a)"},
        {"dynamic eval", bin(K::DYNAMIC_EVAL, x, i), "i.x"},
        {"process variable", un(K::PROCESSVAR, i), "i"},
    };
}

} // namespace

// Prints each row with the default syntax. A mismatch does not end the loop, so one run reports
// all the rows that differ, and the trace gives the name of the row.
TEST(CorePrinter, EveryFormHasItsExactText)
{
    for (const auto& c : printCases()) {
        SCOPED_TRACE(c.name);
        // The right side is a std::string, so the characters are compared and not the addresses.
        EXPECT_EQ(c.text, c.expr.toString());
    }
}

TEST(CorePrinter, StreamAndOldSyntax)
{
    Names v;
    // The tree holds a plain and a compound assignment, to show that the old syntax changes only
    // the plain one: = becomes := while += stays as it is.
    expression_t e = bin(K::ASSIGN, v("a"), bin(K::ASSIGN_PLUS, v("b"), num(1)));
    EXPECT_EQ("a = (b += 1)", e.toString());
    EXPECT_EQ("a := (b += 1)", e.toString(true));
    std::ostringstream os;
    // Streaming has no way to pass the flag, so it gives the same text as toString() without an
    // argument.
    os << e;
    EXPECT_EQ("a = (b += 1)", os.str());
    // The flag reaches nested assignments, but never the bound of a query.
    expression_t nested = tri(K::INLINE_IF, v("p"), bin(K::ASSIGN, v("x"), num(1)), v("y"));
    // The assignment is a parenthesised operand of the conditional, so the flag has to be handed
    // down to the operands to turn it into x := 1.
    EXPECT_EQ("p ? (x := 1) : y", nested.toString(true));
    // An empty expression prints as nothing and does not throw, unlike getKind on the same value.
    EXPECT_EQ("", expression_t().toString());
}

// Some kinds can be built but not printed. toString must throw for them and not return a partial
// text, and the class of the exception tells a fault in the program (Bug) from something a user's
// query may contain (ClientError). Giving one of these kinds a text means moving its row to
// printCases.
TEST(CorePrinter, KindsWithoutTextThrow)
{
    Names v;
    auto p = v("p");
    // The message in a row also decides which exception class is expected. The two wordings are
    // close, "Strange expression" and "Strange exception", so they must be copied exactly. The
    // nested row shows that a failure in an operand is passed on through the operator around it.
    struct Case {
        const char* name;
        expression_t expr;
        const char* message;
    } cases[] = {
        {"type kind", expression_t::create(K::INT), "Strange expression"},
        {"unary statistical form", un(K::PROBA_UNARY, p), "Strange expression"},
        {"probability comparison", nary(K::PROBA_CMP, {p, p, p, p, p, p, p, p}),
         "Strange expression"},
        {"simulate with a count", nary(K::SIMULATE_N, {num(1), num(1), num(1)}),
         "Strange expression"},
        {"path marker", expression_t::create(K::BOX), "Strange expression"},
        {"mitl forall", tri(K::MITL_FORALL, p, p, p), "Strange expression"},
        {"constraint sum type", expression_t::create(K::DYNAMIC_SUM_TYPE), "Strange expression"},
        {"nested inside an operator", bin(K::AND, p, expression_t::create(K::CLOCK)),
         "Strange expression"},
        {"scenario", un(K::SCENARIO, p), "Strange exception"},
        {"scenario bounds", bin(K::SCENARIO_BOUNDS, p, p), "Strange exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception is caught here and not tested with EXPECT_THROW, because both its message
        // and its class are checked.
        try {
            (void)c.expr.toString();
            // Reached only if toString returned. It records a failure and lets the loop go on to
            // the next row.
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // Both sides are C strings, for which EXPECT_EQ would compare the pointers, so the
            // comparison by content is needed.
            EXPECT_STREQ(c.message, e.what());
            // A kind the printer has no precedence for is the program's
            // fault; a scenario reference is one a query may hold.
            const bool bug = std::string(c.message) == "Strange expression";
            // A dynamic_cast on a pointer gives null when the class does not fit, so each line is
            // a yes or no test. Checking both classes also rejects an exception that is neither of
            // the two, or both at once.
            EXPECT_EQ(dynamic_cast<const Bug*>(&e) != nullptr, bug);
            EXPECT_EQ(dynamic_cast<const ClientError*>(&e) != nullptr, !bug);
        }
    }
    // The lookup of the precedence throws by itself, even for a node without operands, so the
    // failure does not depend on walking the tree.
    EXPECT_THROW(expression_t::create(K::PROBA_CMP).getPrecedence(), Bug);
}
