#pragma once

#include <climits>
#include <cstdint>

namespace VORN {

// One numbering for expression nodes and type nodes. The values are fixed:
// code tests kinds as intervals (dynamic constructs 205-210, floating-point
// built-ins 35-94, assignments 95-105, type kinds 158-195, statistical
// queries 116-124), the printer finds built-in names at value - 34, and the
// grammar passes these numbers to the builders as they stand.
enum class nodekind_t : int32_t {
    // Operators
    PLUS = 0,
    MINUS = 1,
    MULT = 2,
    DIV = 3,
    MOD = 4,
    BIT_AND = 5,
    BIT_OR = 6,
    BIT_XOR = 7,
    BIT_LSHIFT = 8,
    BIT_RSHIFT = 9,
    AND = 10,
    OR = 11,
    XOR = 12,
    MIN = 13,
    MAX = 14,
    RATE = 15,     // clock rate; also a type kind
    FRACTION = 16, // also a type kind
    LT = 17,
    LE = 18,
    EQ = 19,
    NEQ = 20,
    GE = 21,
    GT = 22,
    SIMULATION_LE = 23,
    SIMULATION_GE = 24,
    REFINEMENT_LE = 25,
    REFINEMENT_GE = 26,
    NARY_OR_LIST = 27,
    NARY_AND_LIST = 28,
    QUOTIENT = 29,
    NOT = 30,

    // Quantifiers
    FORALL = 31,
    EXISTS = 32,
    SUM = 33,

    // Built-in functions
    ABS = 34,
    FABS = 35,
    FMOD = 36,
    FMA = 37,
    FMAX = 38,
    FMIN = 39,
    FDIM = 40,
    EXP = 41,
    EXP2 = 42,
    EXPM1 = 43,
    LN = 44,
    LOG = 45,
    LOG10 = 46,
    LOG2 = 47,
    LOG1P = 48,
    POW = 49,
    SQRT = 50,
    CBRT = 51,
    HYPOT = 52,
    SIN = 53,
    COS = 54,
    TAN = 55,
    ASIN = 56,
    ACOS = 57,
    ATAN = 58,
    ATAN2 = 59,
    SINH = 60,
    COSH = 61,
    TANH = 62,
    ASINH = 63,
    ACOSH = 64,
    ATANH = 65,
    ERF = 66,
    ERFC = 67,
    TGAMMA = 68,
    LGAMMA = 69,
    CEIL = 70,
    FLOOR = 71,
    TRUNC = 72,
    ROUND = 73,
    FINT = 74,
    LDEXP = 75,
    ILOGB = 76,
    LOGB = 77,
    NEXTAFTER = 78,
    COPYSIGN = 79,
    FPCLASSIFY = 80,
    ISFINITE = 81,
    ISINF = 82,
    ISNAN = 83,
    ISNORMAL = 84,
    SIGNBIT = 85,
    ISUNORDERED = 86,
    RANDOM = 87,
    RANDOM_ARCSINE = 88,
    RANDOM_BETA = 89,
    RANDOM_GAMMA = 90,
    RANDOM_NORMAL = 91,
    RANDOM_POISSON = 92,
    RANDOM_WEIBULL = 93,
    RANDOM_TRI = 94,

    // Assignments
    ASSIGN = 95,
    ASSIGN_PLUS = 96,
    ASSIGN_MINUS = 97,
    ASSIGN_DIV = 98,
    ASSIGN_MOD = 99,
    ASSIGN_MULT = 100,
    ASSIGN_AND = 101,
    ASSIGN_OR = 102,
    ASSIGN_XOR = 103,
    ASSIGN_LSHIFT = 104,
    ASSIGN_RSHIFT = 105,

    // Query forms
    EF = 106,
    EG = 107,
    AF = 108,
    AG = 109,
    LEADS_TO = 110,
    ALL_UNTIL = 111,
    ALL_WEAK_UNTIL = 112,
    AG_STAR = 113,
    EF_STAR = 114,
    ALL_BUCHI = 115,
    PROBA_UNARY = 116, // one-operand statistical form of the parser; no text
    PROBA_BOX_GE = 117,
    PROBA_DIAMOND_GE = 118,
    PROBA_BOX = 119,
    PROBA_DIAMOND = 120,
    PROBA_CMP = 121,
    PROBA_EXP = 122,
    SIMULATE = 123,
    SIMULATE_N = 124,
    BOX = 125,     // path-quantifier marker handed to the builders, never a node
    DIAMOND = 126, // likewise
    CONTROL = 127,
    SMC_CONTROL = 128,
    CONTROL_REACH = 129,
    CONTROL_T_STAR2 = 130,
    CONTROL_T_STAR1 = 131,
    CONTROL_T_STAR0 = 132,
    CONTROL_PARTIAL = 133,
    CONSISTENCY = 134,
    SPEC_IMPL_PAIR = 135,
    IMPLEMENTATION = 136,
    SPECIFICATION = 137,
    COMPOSITION = 138,
    SUP_QUERY = 139,
    INF_QUERY = 140,

    // Scenarios
    SCENARIO = 141,
    SCENARIO_BOUNDS = 142,

    // Terms
    IDENTIFIER = 143,
    CONSTANT = 144, // also the type kind of the const prefix
    ARRAY = 145,    // subscript; also the array type kind
    POST_INCREMENT = 146,
    PRE_INCREMENT = 147,
    POST_DECREMENT = 148,
    PRE_DECREMENT = 149,
    UNARY_MINUS = 150,
    LIST = 151,
    DOT = 152,
    INLINE_IF = 153,
    COMMA = 154,
    SYNC = 155,
    DEADLOCK = 156,
    FUNCALL = 157,

    // Type kinds
    UNKNOWN = 158,
    VOID = 159,
    CLOCK = 160,
    INT = 161,
    DOUBLE = 162,
    BOOL = 163,
    SCALAR = 164,
    LOCATION = 165,
    CHANNEL = 166,
    COST = 167,
    INVARIANT = 168,
    RATE_INVARIANT = 169,
    GUARD = 170,
    DIFF = 171,
    CONSTRAINT = 172,
    FORMULA = 173,
    BRANCHPOINT = 174,
    PROBABILITY = 175,
    TI_GRAPH = 176,
    INSTANCE_LINE = 177,
    MESSAGE = 178,
    CONDITION = 179,
    UPDATE = 180,
    RANGE = 181,
    LABEL = 182,
    RECORD = 183,
    REF = 184,
    URGENT = 185,
    COMMITTED = 186,
    BROADCAST = 187,
    HYBRID = 188,
    TYPEDEF = 189,
    PROCESS = 190,
    PROCESS_SET = 191,
    INSTANCE = 192,
    META = 193,
    FUNCTION = 194,
    LSC_INSTANCE = 195,

    // MITL
    MITL_FORMULA = 196,
    MITL_RELEASE = 197,
    MITL_UNTIL = 198,
    MITL_CONJ = 199,
    MITL_DISJ = 200,
    MITL_NEXT = 201,
    MITL_ATOM = 202,
    MITL_EXISTS = 203,
    MITL_FORALL = 204,

    // Dynamic processes
    SPAWN = 205,
    EXIT = 206,
    NUMOF = 207,
    FORALL_DYNAMIC = 208,
    EXISTS_DYNAMIC = 209,
    SUM_DYNAMIC = 210,
    FOREACH_DYNAMIC = 211,
    DYNAMIC_EVAL = 212,
    PROCESSVAR = 213, // used as a type kind

    // The type checker's type of some sums over dynamic instances; a type
    // kind only. Other parts of the system call it CONSTRAINT_SUM.
    DYNAMIC_SUM_TYPE = 214,
};

// The number of a kind, for the interval tests and tables keyed by kind.
constexpr int32_t kindValue(nodekind_t kind) noexcept { return static_cast<int32_t>(kind); }

// Whether kind lies in the closed interval [first, last].
constexpr bool kindIn(nodekind_t kind, nodekind_t first, nodekind_t last) noexcept
{
    return kindValue(first) <= kindValue(kind) && kindValue(kind) <= kindValue(last);
}

// A source span in the document's position numbering. The default span,
// (0, INT_MAX), stands for "no source position".
struct srcspan_t {
    int32_t start = 0;
    int32_t end = INT_MAX;

    constexpr srcspan_t() noexcept = default;
    constexpr srcspan_t(int32_t start, int32_t end) noexcept : start(start), end(end) {}
    constexpr bool operator==(const srcspan_t&) const noexcept = default;
};

} // namespace VORN
