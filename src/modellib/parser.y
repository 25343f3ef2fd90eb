/* Grammar of the modelling language (and, through the same start symbol, of
 * every label and query text). The parser builds nothing itself: each
 * reduction reports its construct to the current builder, operands first.
 *
 * A text is parsed from one of several entry points: the parser entry sets a
 * start token, which the lexer returns before the first real token, and the
 * start symbol Kelmir has one alternative per start token.
 *
 * Every builder operation is preceded by setPosition with the span of its
 * construct. A TypeException thrown by a builder operation is reported at
 * that span and skips the rest of the action; anything else passes through.
 */

%code requires {
#include <cstdint>
#include <string>

namespace VORN {

// Span of a token or a grammar symbol: end is just after the last character.
struct ParserSpan {
    uint32_t start;
    uint32_t end;
};

// The semantic value of every token and grammar symbol.
struct ParserValue {
    std::string text;      // identifiers, at most 4000 characters
    int32_t number = 0;    // T_NAT, counts, kinds, prefixes, flags
    double floating = 0;   // T_FLOATING
};

}  // namespace VORN

#define VORN_LTYPE VORN::ParserSpan
#define VORN_LTYPE_IS_DECLARED 1
}

%code {
#include <climits>
#include <cstring>

#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/nodekind.h"
#include "modellib/parser_state.h"

int vorn_lex();
static void vorn_error(const char* message);

// The stacks hold 200 entries and never grow.
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

// A symbol spans its first to its last symbol; an empty one is the empty
// span at the end of the symbol before it.
#define YYLLOC_DEFAULT(Current, Rhs, N)                          \
    do {                                                         \
        if (N) {                                                 \
            (Current).start = YYRHSLOC(Rhs, 1).start;            \
            (Current).end = YYRHSLOC(Rhs, N).end;                \
        } else {                                                 \
            (Current).start = (Current).end = YYRHSLOC(Rhs, 0).end; \
        }                                                        \
    } while (0)

using VORN::nodekind_t;
using VORN::ParserSpan;

namespace {

VORN::ParserBuilder& builder()
{
    return *VORN::parser_state::builder;
}

void at(const ParserSpan& span)
{
    builder().setPosition(span.start, span.end);
}

ParserSpan range(const ParserSpan& first, const ParserSpan& last)
{
    return ParserSpan{first.start, last.end};
}

ParserSpan after(const ParserSpan& span)
{
    return ParserSpan{span.end, span.end};
}

ParserSpan fromEnd(const ParserSpan& first, const ParserSpan& last)
{
    return ParserSpan{first.end, last.end};
}

// A time interval [lower, upper] of an MITL formula must not be reversed:
// its error points at the interval.
void checkInterval(int32_t lower, int32_t upper, const ParserSpan& interval)
{
    if (upper >= lower) return;
    at(interval);
    VORN::parser_state::reportError("$Upper_bound_must_be_larger_than_lower_bound");
}

nodekind_t kind(int32_t value)
{
    return static_cast<nodekind_t>(value);
}

int32_t code(nodekind_t value)
{
    return static_cast<int32_t>(value);
}

// Number of index types pending on the type stack while array suffixes are
// reduced (right to left).
int32_t arrayDimensions = 0;

// Source of the most recent complete edge that named one; edges written
// without a source use it. It is kept from one parse to the next.
std::string lastEdgeSource;

}  // namespace

// Runs the builder calls of one action. A TypeException ends the action and
// becomes an error at the span that the action set last.
#define BUILD(...)                                               \
    do {                                                         \
        try {                                                    \
            __VA_ARGS__                                          \
        } catch (const VORN::TypeException& e) {                 \
            VORN::parser_state::reportError(e.what());           \
        }                                                        \
    } while (0)

#define B builder()
}

%define api.prefix {vorn_}
%define api.value.type {VORN::ParserValue}
%define parse.error custom
%locations
%defines

/* Every token, in the order in which expected tokens are listed. */
%token
    T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR
    T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT T_EXCLAM T_INCREMENT T_DECREMENT
    T_PLUS T_MINUS T_MULT T_DIV T_MOD T_OR T_XOR T_LSHIFT T_RSHIFT T_BOOL_AND
    T_BOOL_OR T_KW_AND T_KW_OR T_KW_XOR T_KW_IMPLY T_KW_NOT T_SUP T_INF T_ABS
    T_FABS T_FMOD T_FMA T_FMAX T_FMIN T_FDIM T_EXP T_EXP2 T_EXPM1 T_LN T_LOG
    T_LOG10 T_LOG2 T_LOG1P T_POW T_SQRT T_CBRT T_HYPOT T_SIN T_COS T_TAN T_ASIN
    T_ACOS T_ATAN T_ATAN2 T_SINH T_COSH T_TANH T_ASINH T_ACOSH T_ATANH T_ERF
    T_ERFC T_TGAMMA T_LGAMMA T_CEIL T_FLOOR T_TRUNC T_ROUND T_FINT T_LDEXP
    T_ILOGB T_LOGB T_NEXTAFTER T_COPYSIGN T_FPCLASSIFY T_ISFINITE T_ISINF
    T_ISNAN T_ISNORMAL T_SIGNBIT T_ISUNORDERED T_RANDOM T_RANDOM_ARCSINE
    T_RANDOM_BETA T_RANDOM_GAMMA T_RANDOM_NORMAL T_RANDOM_POISSON T_RANDOM_TRI
    T_RANDOM_WEIBULL T_FORALL T_EXISTS T_FOREACH T_SUM T_LT T_LEQ T_EQ T_NEQ
    T_GEQ T_GT T_FOR T_WHILE T_DO T_IF T_ELSE T_DEFAULT T_RETURN T_ASSERT
    T_PRIORITY T_TYPEDEF T_STRUCT T_CONST T_OLDCONST T_URGENT T_BROADCAST
    T_TRUE T_FALSE T_META T_SYSTEM T_PROCESS T_STATE T_BRANCHPOINT T_COMMIT
    T_INIT T_TRANS T_SELECT T_GUARD T_SYNC T_ASSIGN T_PROBABILITY T_BEFORE
    T_AFTER T_PROGRESS T_ARROW T_UNCONTROL_ARROW T_IO T_QUERY T_DEADLOCK T_EF
    T_EG T_AF T_AG T_LEADSTO T_EF_PLUS T_AG_PLUS T_EF_MULT T_AG_MULT T_SCENARIO
    T_SIMULATE T_GANTT T_PMAX T_PROBA T_DIAMOND T_BOX T_HASH T_ERROR T_ID
    T_TYPENAME T_NAT T_FLOATING T_POS_NEG_MAX T_BOOL T_INT T_CHAN T_CLOCK
    T_VOID T_SCALAR T_DOUBLE T_NEW_DECLARATION T_NEW_INST T_NEW_SYSTEM
    T_NEW_PARAMETERS T_NEW_INVARIANT T_NEW_GUARD T_NEW_SYNC T_NEW_ASSIGN
    T_NEW_SELECT T_EXPONENTIALRATE T_OLD_DECLARATION T_OLD_INST
    T_OLD_PARAMETERS T_OLD_INVARIANT T_OLD_GUARD T_OLD_ASSIGN T_PROPERTY
    T_INSTANCELINE T_MESSAGE T_UPDATE T_CONDITION T_MITL_AND T_MITL_OR
    T_MITL_NEXT T_DYNAMIC T_HYBRID T_SPAWN T_EXIT T_NUMOF
    'A' 'U' 'W' 'R' '?' ':' '&' T_MIN T_MAX '(' ')' '[' ']' '.' '\'' ';' ','
    '{' '}' 'E' '\n' '\\'

%type <text> T_ID T_TYPENAME Id NonTypeId
%type <number> T_NAT
%type <floating> T_FLOATING
%type <number> TypePrefix VarInit ParameterList FieldInitList FieldDeclList
%type <number> FieldDecl FieldDeclIdList ArgList UnaryOp AssignOp
%type <number> BuiltinFunction1 BuiltinFunction2 BuiltinFunction3
%type <number> OptionalInstanceParameterList SyncExprList
%type <number> NonEmptyExpressionList PathType CmpGLE

/* Precedence, loosest first. QUANTIFIER and DYNAMIC_BODY only name levels. */
%precedence QUANTIFIER
%right T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR
       T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT '?' ':'
%left T_BOOL_OR T_KW_OR T_KW_XOR T_KW_IMPLY
%left T_BOOL_AND T_KW_AND
%left T_OR
%left T_XOR
%left '&'
%left T_EQ T_NEQ
%left T_LT T_LEQ T_GT T_GEQ
%left T_MIN T_MAX
%left T_LSHIFT T_RSHIFT
%left T_PLUS T_MINUS
%left T_MULT T_DIV T_MOD
%right T_EXCLAM T_INCREMENT T_DECREMENT
%precedence '(' '[' '.' '\''
%precedence DYNAMIC_BODY

/* The else after a loop whose body is an unmatched if: shifting binds it to
 * the nearest if, as everywhere else. At the start of a query, "A [" and
 * "E [" open the until forms and the expectation query: shifting the bracket
 * wins over reading A or E as the name of an array. */
%expect 3

%start Kelmir

%%

/* Start symbol: one alternative per part of a model document. */
Kelmir:
    T_NEW_DECLARATION Declarations
  | T_OLD_DECLARATION OldDeclaration
  | T_NEW_INST Declarations
  | T_OLD_INST Instantiations
  | T_NEW_SYSTEM XTA
  | T_NEW_PARAMETERS ParameterList
  | T_OLD_PARAMETERS OldProcParamList
  | T_NEW_INVARIANT Expression
  | T_OLD_INVARIANT OldInvariant
  | T_EXPONENTIALRATE ExpRate
  | T_NEW_SELECT SelectList
  | T_NEW_GUARD Expression      { BUILD(at(@2); B.procGuard();); }
  | T_OLD_GUARD OldGuardList    { BUILD(at(@2); B.procGuard();); }
  | T_NEW_SYNC SyncExpr
  | T_NEW_ASSIGN ExprList       { BUILD(at(@2); B.procUpdate();); }
  | T_OLD_ASSIGN ExprList       { BUILD(at(@2); B.procUpdate();); }
  | T_PROBABILITY Expression    { BUILD(at(@2); B.procProb();); }
  | T_INSTANCELINE InstanceLineExpression
  | T_MESSAGE MessExpr
  | T_UPDATE ExprList           { BUILD(at(@2); B.procLscUpdate();); }
  | T_CONDITION Expression      { BUILD(at(@2); B.procCondition();); }
  | T_PROPERTY PropertyList
  ;

/* ---------------------------------------------------------------------
 * Whole texts, the system line and its sections
 */

XTA:
    Declarations System QueryList
  ;

System:
    SysDecl IODecl Progress GanttDecl
  ;

SysDecl:
    T_SYSTEM ProcessList ';'    { BUILD(at(@1); B.processListEnd();); }
  | T_SYSTEM error ';'          { BUILD(at(@1); B.processListEnd();); }
  ;

ProcessList:
    NonTypeId                           { BUILD(at(@$); B.process($1.c_str());); }
  | ProcessList ',' NonTypeId           { BUILD(at(@3); B.process($3.c_str());); }
  | ProcessList ProcLessThan NonTypeId  { BUILD(at(@3); B.process($3.c_str());); }
  ;

ProcLessThan:
    T_LT                        { BUILD(at(@$); B.incProcPriority();); }
  ;

QueryList:
    %empty
  | QueryList Query
  ;

/* A query block of a whole text holds one property, lexed as model text. */
Query:
    T_QUERY '{' Property '}'
  | T_QUERY '{' error '}'
  ;

/* Channel priorities */

PriorityDecl:
    T_CHAN T_PRIORITY ChannelList ';'
  | T_CHAN T_PRIORITY error ';'
  ;

ChannelList:
    ChanElement                         { BUILD(at(@$); B.beginChanPriority();); }
  | ChannelList ',' ChanElement         { BUILD(at(@$); B.addChanPriority(',');); }
  | ChannelList T_LT ChanElement        { BUILD(at(@$); B.addChanPriority('<');); }
  ;

ChanElement:
    ChanExpression
  | T_DEFAULT                           { BUILD(at(@$); B.defaultChanPriority();); }
  ;

ChanExpression:
    NonTypeId                           { BUILD(at(@$); B.exprId($1.c_str());); }
  | ChanExpression '[' Expression ']'   { BUILD(at(@$); B.exprArray();); }
  ;

/* IO declarations, progress measures and Gantt charts */

IODecl:
    %empty
  | IODecl T_IO NonTypeId OptionalInstanceParameterList '{' SyncExprList '}' {
        BUILD(at(@$); B.declIO($3.c_str(), $4, $6););
    }
  ;

SyncExprList:
    IOSyncExpr                          { $$ = 1; }
  | SyncExprList ',' IOSyncExpr         { $$ = $1 + 1; }
  ;

IOSyncExpr:
    ChanExpression                      { BUILD(at(@$); B.exprSync(VORN::SYNC_NONE);); }
  | ChanExpression T_EXCLAM             { BUILD(at(@$); B.exprSync(VORN::SYNC_SEND);); }
  | ChanExpression error T_EXCLAM       { BUILD(at(range(@1, @2)); B.exprSync(VORN::SYNC_SEND);); }
  | ChanExpression '?'                  { BUILD(at(@$); B.exprSync(VORN::SYNC_RECEIVE);); }
  | ChanExpression error '?'            { BUILD(at(range(@1, @2)); B.exprSync(VORN::SYNC_RECEIVE);); }
  ;

Progress:
    %empty
  | T_PROGRESS '{' ProgressMeasureList '}'
  ;

ProgressMeasureList:
    %empty
  | ProgressMeasureList Expression ':' Expression ';' {
        BUILD(at(range(@2, @4)); B.declProgress(true););
    }
  | ProgressMeasureList Expression ';' {
        BUILD(at(@2); B.declProgress(false););
    }
  ;

GanttDecl:
    %empty
  | T_GANTT '{' GanttDef '}'
  ;

GanttDef:
    %empty
  | GanttDef NonTypeId { BUILD(at(@2); B.ganttDeclStart($2.c_str());); }
    GanttArgs ':' GanttExprList ';' {
        BUILD(at(range(@2, @6)); B.ganttDeclEnd(););
    }
  ;

GanttArgs:
    %empty
  | '(' GanttDeclSelect ')'
  ;

GanttDeclSelect:
    Id ':' Type                         { BUILD(at(@$); B.ganttDeclSelect($1.c_str());); }
  | GanttDeclSelect ',' Id ':' Type     { BUILD(at(range(@3, @5)); B.ganttDeclSelect($3.c_str());); }
  ;

GanttExprList:
    GanttExpr
  | GanttExprList ',' GanttExpr
  ;

GanttExpr:
    Expression T_ARROW Expression {
        BUILD(at(@$); B.ganttStart(); at(@$); B.ganttEntryEnd(););
    }
  | T_FOR { BUILD(at(@1); B.ganttStart();); }
    '(' GanttEntrySelect ')' Expression T_ARROW Expression {
        BUILD(at(range(@1, @7)); B.ganttEntryEnd(););
    }
  ;

GanttEntrySelect:
    Id ':' Type                         { BUILD(at(@$); B.ganttEntrySelect($1.c_str());); }
  | GanttEntrySelect ',' Id ':' Type    { BUILD(at(range(@3, @5)); B.ganttEntrySelect($3.c_str());); }
  ;

/* Instantiations */

Instantiations:
    %empty
  | Instantiations Instantiation
  | error ';'
  ;

Instantiation:
    NonTypeId OptionalInstanceParameterList T_ASSIGNMENT NonTypeId '(' {
        BUILD(at(range(@1, @4));
              B.instantiationBegin($1.c_str(), static_cast<size_t>($2), $4.c_str()););
    }
    ArgList ')' ';' {
        BUILD(at(@$);
              B.instantiationEnd($1.c_str(), static_cast<size_t>($2), $4.c_str(),
                                 static_cast<size_t>($7)););
    }
  ;

OptionalInstanceParameterList:
    %empty                      { $$ = 0; }
  | '(' ')'                     { $$ = 0; }
  | '(' ParameterList ')'       { $$ = $2; }
  ;

/* ---------------------------------------------------------------------
 * Templates in the textual format
 */

ProcDecl:
    T_PROCESS Id OptionalParameterList '{' {
        BUILD(at(range(@1, @4)); B.procBegin($2.c_str(), true, std::string(), std::string()););
    }
    ProcBody '}' {
        BUILD(at(range(@6, @7)); B.procEnd(););
    }
  ;

ProcBody:
    ProcLocalDeclList States LocFlags Init Transitions
  | ProcLocalDeclList States Branchpoints LocFlags Init Transitions
  | %empty
  ;

ProcLocalDeclList:
    %empty
  | ProcLocalDeclList FunctionDecl
  | ProcLocalDeclList VariableDecl
  | ProcLocalDeclList TypeDecl
  ;

States:
    T_STATE StateDeclList ';'
  | T_STATE error ';'
  ;

StateDeclList:
    StateDecl
  | StateDeclList ',' StateDecl
  ;

StateDecl:
    NonTypeId                                   { BUILD(at(@$); B.procState($1.c_str(), false, false);); }
  | NonTypeId '{' ';' ExpRate '}'               { BUILD(at(@$); B.procState($1.c_str(), false, true);); }
  | NonTypeId '{' Expression '}'                { BUILD(at(@$); B.procState($1.c_str(), true, false);); }
  | NonTypeId '{' Expression ';' ExpRate '}'    { BUILD(at(@$); B.procState($1.c_str(), true, true);); }
  | NonTypeId '{' error '}'                     { BUILD(at(@$); B.procState($1.c_str(), false, false);); }
  ;

ExpRate:
    Expression
  | Expression ':' Expression   { BUILD(at(@$); B.exprBinary(nodekind_t::FRACTION);); }
  ;

Branchpoints:
    T_BRANCHPOINT BranchpointDeclList ';'
  | T_BRANCHPOINT error ';'
  ;

BranchpointDeclList:
    BranchpointDecl
  | BranchpointDeclList ',' BranchpointDecl
  ;

BranchpointDecl:
    NonTypeId                   { BUILD(at(@$); B.procBranchpoint($1.c_str());); }
  ;

LocFlags:
    %empty
  | LocFlags Commit
  | LocFlags Urgent
  ;

Commit:
    T_COMMIT CStateList ';'
  | T_COMMIT error ';'
  ;

Urgent:
    T_URGENT UStateList ';'
  | T_URGENT error ';'
  ;

CStateList:
    NonTypeId                   { BUILD(at(@$); B.procStateCommit($1.c_str());); }
  | CStateList ',' NonTypeId    { BUILD(at(@$); B.procStateCommit($3.c_str());); }
  ;

UStateList:
    NonTypeId                   { BUILD(at(@$); B.procStateUrgent($1.c_str());); }
  | UStateList ',' NonTypeId    { BUILD(at(@$); B.procStateUrgent($3.c_str());); }
  ;

Init:
    T_INIT NonTypeId ';'        { BUILD(at(@$); B.procStateInit($2.c_str());); }
  | error ';'
  ;

Transitions:
    %empty
  | T_TRANS TransitionList ';'
  | T_TRANS error ';'
  ;

TransitionList:
    Transition
  | TransitionList ',' TransitionOpt
  ;

Transition:
    NonTypeId T_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @3)); B.procEdgeBegin($1.c_str(), $3.c_str(), true, ""););
    }
    Select Guard Sync Assign Probability '}' {
        lastEdgeSource = $1;
        BUILD(at(range(@1, @9)); B.procEdgeEnd($1.c_str(), $3.c_str()););
    }
  | NonTypeId T_UNCONTROL_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @3)); B.procEdgeBegin($1.c_str(), $3.c_str(), false, ""););
    }
    Select Guard Sync Assign Probability '}' {
        lastEdgeSource = $1;
        BUILD(at(range(@1, @9)); B.procEdgeEnd($1.c_str(), $3.c_str()););
    }
  ;

TransitionOpt:
    T_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @2)); B.procEdgeBegin(lastEdgeSource.c_str(), $2.c_str(), true, ""););
    }
    Select Guard Sync Assign '}' {
        BUILD(at(range(@1, @7)); B.procEdgeEnd(lastEdgeSource.c_str(), $2.c_str()););
    }
  | T_UNCONTROL_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @2)); B.procEdgeBegin(lastEdgeSource.c_str(), $2.c_str(), false, ""););
    }
    Select Guard Sync Assign '}' {
        BUILD(at(range(@1, @7)); B.procEdgeEnd(lastEdgeSource.c_str(), $2.c_str()););
    }
  | Transition
  ;

Select:
    %empty
  | T_SELECT SelectList ';'
  ;

SelectList:
    Id ':' Type                         { BUILD(at(@$); B.procSelect($1.c_str());); }
  | SelectList ',' Id ':' Type          { BUILD(at(range(@3, @5)); B.procSelect($3.c_str());); }
  ;

Guard:
    %empty
  | T_GUARD Expression ';'              { BUILD(at(@2); B.procGuard();); }
  | T_GUARD Expression error ';'        { BUILD(at(range(@2, @3)); B.procGuard();); }
  | T_GUARD error ';'
  ;

Sync:
    %empty
  | T_SYNC SyncExpr ';'
  | T_SYNC error ';'
  ;

SyncExpr:
    Expression                          { BUILD(at(@$); B.procSync(VORN::SYNC_NONE);); }
  | Expression T_EXCLAM                 { BUILD(at(@$); B.procSync(VORN::SYNC_SEND);); }
  | Expression error T_EXCLAM           { BUILD(at(range(@1, @2)); B.procSync(VORN::SYNC_SEND);); }
  | Expression '?'                      { BUILD(at(@$); B.procSync(VORN::SYNC_RECEIVE);); }
  | Expression error '?'                { BUILD(at(range(@1, @2)); B.procSync(VORN::SYNC_RECEIVE);); }
  ;

Assign:
    %empty
  | T_ASSIGN ExprList ';'               { BUILD(at(@2); B.procUpdate();); }
  | T_ASSIGN error ';'
  ;

Probability:
    %empty
  | T_PROBABILITY Expression ';'        { BUILD(at(@2); B.procProb();); }
  | T_PROBABILITY error ';'
  ;

/* Scenario labels */

InstanceLineExpression:
    NonTypeId                           { BUILD(at(@$); B.instanceName($1.c_str(), false);); }
  | NonTypeId '(' { BUILD(at(@1); B.instanceNameBegin($1.c_str());); } ArgList ')' {
        BUILD(at(@$); B.instancNameEnd($1.c_str(), static_cast<size_t>($4)););
    }
  ;

MessExpr:
    Expression                          { BUILD(at(@$); B.procMessage(VORN::SYNC_RECEIVE);); }
  | Expression error                    { BUILD(at(@1); B.procMessage(VORN::SYNC_RECEIVE);); }
  ;

/* ---------------------------------------------------------------------
 * Queries: one per line of a query text. Every complete query ends in a
 * property call; the property builder classifies it by the kind of the
 * expression on top of its stack.
 */

PropertyList:
    PropertyList2 Property
  ;

PropertyList2:
    %empty
  | PropertyList2 Property '\n'
  ;

Property:
    %empty
  | PropertyExpr
  | SupPrefix NonEmptyExpressionList {
        BUILD(at(@$); B.exprNary(nodekind_t::LIST, static_cast<uint32_t>($2));
              at(@$); B.exprBinary(nodekind_t::SUP_QUERY);
              at(@$); B.property(););
    }
  | InfPrefix NonEmptyExpressionList {
        BUILD(at(@$); B.exprNary(nodekind_t::LIST, static_cast<uint32_t>($2));
              at(@$); B.exprBinary(nodekind_t::INF_QUERY);
              at(@$); B.property(););
    }
  ;

/* Without a condition, sup and inf range over every reachable state. */
SupPrefix:
    T_SUP ':'                           { BUILD(at(@$); B.exprTrue();); }
  | T_SUP '{' Expression '}' ':'
  ;

InfPrefix:
    T_INF ':'                           { BUILD(at(@$); B.exprTrue();); }
  | T_INF '{' Expression '}' ':'
  ;

NonEmptyExpressionList:
    Expression                          { $$ = 1; }
  | NonEmptyExpressionList ',' Expression { $$ = $1 + 1; }
  ;

/* Symbolic properties. A[] (p && A<> q) is the one way to nest a temporal
 * operator; whether that nesting is allowed is the type checker's call. */
SubProperty:
    T_AF Expression                     { BUILD(at(@$); B.exprUnary(nodekind_t::AF);); }
  | T_AG '(' Expression BoolOrKWAnd T_AF Expression ')' {
        BUILD(at(range(@5, @6)); B.exprUnary(nodekind_t::AF);
              at(range(@3, @6)); B.exprBinary(nodekind_t::AND);
              at(@$); B.exprUnary(nodekind_t::AG););
    }
  | T_AG Expression                     { BUILD(at(@$); B.exprUnary(nodekind_t::AG);); }
  | T_EF Expression                     { BUILD(at(@$); B.exprUnary(nodekind_t::EF);); }
  | T_EG Expression                     { BUILD(at(@$); B.exprUnary(nodekind_t::EG);); }
  | Expression T_LEADSTO Expression     { BUILD(at(@$); B.exprBinary(nodekind_t::LEADS_TO);); }
  | 'A' '[' Expression 'U' Expression ']' {
        BUILD(at(@$); B.exprBinary(nodekind_t::ALL_UNTIL););
    }
  | 'A' '[' Expression 'W' Expression ']' {
        BUILD(at(@$); B.exprBinary(nodekind_t::ALL_WEAK_UNTIL););
    }
  ;

BoolOrKWAnd:
    T_KW_AND
  | T_BOOL_AND
  ;

PropertyExpr:
    SubProperty                         { BUILD(at(@$); B.property();); }
  | T_AG_MULT Expression {
        BUILD(at(@$); B.exprUnary(nodekind_t::AG_STAR); at(@$); B.property(););
    }
  | T_EF_MULT Expression {
        BUILD(at(@$); B.exprUnary(nodekind_t::EF_STAR); at(@$); B.property(););
    }
  | T_PMAX Expression {
        BUILD(at(@$); B.exprUnary(nodekind_t::PROBA_UNARY); at(@$); B.property(););
    }
  | T_SCENARIO ':' NonTypeId {
        BUILD(at(@$); B.scenario($3.c_str());
              at(@$); B.exprScenario($3.c_str());
              at(@$); B.property(););
    }
  /* Statistical queries. SMCBounds leaves the kind of bound, the bound and
   * the run count on the expression stack. */
  | T_PROBA SMCBounds '(' PathType Expression ')' {
        BUILD(at(@6); B.exprTrue();
              at(@$); B.exprProbaQuantitative($4);
              at(@$); B.property(););
    }
  | T_PROBA SMCBounds '(' PathType Expression ')' CmpGLE T_FLOATING {
        BUILD(at(@$); B.exprProbaQualitative($4, $7, $8);
              at(@$); B.property(););
    }
  | T_PROBA SMCBounds '(' Expression 'U' Expression ')' {
        BUILD(at(@$); B.exprProbaQuantitative(code(nodekind_t::ALL_UNTIL));
              at(@$); B.property(););
    }
  | T_PROBA SMCBounds '(' PathType Expression ')' T_GEQ T_PROBA SMCBounds '(' PathType Expression ')' {
        BUILD(at(@$); B.exprProbaCompare($4, $11);
              at(@$); B.property(););
    }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' {
        BUILD(at(@$); B.exprSimulate($4, 0, 0); at(@$); B.property(););
    }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' Expression {
        BUILD(at(@$); B.exprSimulate($4, 1, 0); at(@$); B.property(););
    }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' T_NAT ':' Expression {
        BUILD(at(@$); B.exprSimulate($4, 1, $7); at(@$); B.property(););
    }
  | 'E' SMCBounds '(' Id ':' Expression ')' {
        BUILD(at(@$); B.exprProbaExpected($4.c_str()); at(@$); B.property(););
    }
  | T_PROBA Expression {
        BUILD(at(@$); B.exprMitlUntil(); at(@$); B.property(););
    }
  ;

/* The run count is -1 when the query gives none. */
SMCBounds:
    '[' BoundType ']'                   { BUILD(at(@1); B.exprNar(-1);); }
  /* The count is placed at its own text, so that an error about it points
   * there. */
  | '[' BoundType RunCountNext ';' T_NAT ']' { BUILD(at(@5); B.exprNar($5);); }
  ;

/* Reduced with the ';' as the look-ahead, so before the count is read: a
 * count too large for an int is then a count too large to run, which the
 * query refuses at the count, rather than an overflow. */
RunCountNext:
    %empty                              { VORN::parser_state::runCountNext = true; }
  ;

/* A bound on the number of steps (#<=) or on time (<=) is marked with 0 or
 * 1; a bound on a clock leaves the clock in place of the marker. */
BoundType:
    T_HASH T_LEQ { BUILD(at(range(@1, @2)); B.exprNar(0);); } Expression
  | T_LEQ { BUILD(at(@1); B.exprNar(1);); } Expression
  | Expression T_LEQ Expression
  ;

PathType:
    T_BOX                               { $$ = code(nodekind_t::BOX); }
  | T_DIAMOND                           { $$ = code(nodekind_t::DIAMOND); }
  ;

CmpGLE:
    T_GEQ                               { $$ = code(nodekind_t::GE); }
  | T_LEQ                               { $$ = code(nodekind_t::LE); }
  ;

/* ---------------------------------------------------------------------
 * The old model syntax: constants without "=", templates with parameter
 * groups separated by semicolons, comma lists as invariants and guards.
 * Types, variables, expressions and the labels not listed here are shared
 * with the new syntax.
 */

OldDeclaration:
    %empty
  | OldDeclaration OldVarDecl
  | OldDeclaration OldProcDecl
  ;

/* Every old constant is a constant int: the type is pushed once, copied for
 * each name and popped at the semicolon. */
OldVarDecl:
    VariableDecl
  | T_OLDCONST { BUILD(at(@1); B.typeInt(VORN::PREFIX_CONST);); } OldConstDeclIdList ';' {
        BUILD(at(range(@1, @3)); B.typePop(););
    }
  | T_OLDCONST error ';'
  ;

OldConstDeclIdList:
    OldConstDeclId
  | OldConstDeclIdList ',' OldConstDeclId
  ;

OldConstDeclId:
    NonTypeId { BUILD(at(@1); B.typeDuplicate();); } ArrayDecl Initializer {
        BUILD(at(@$); B.declVar($1.c_str(), true););
    }
  ;

OldProcDecl:
    T_PROCESS Id OldProcParams '{' {
        BUILD(at(range(@1, @4)); B.procBegin($2.c_str(), true, std::string(), std::string()););
    }
    OldProcBody '}' {
        BUILD(at(fromEnd(@4, @6)); B.procEnd(););
    }
  | T_PROCESS Id OldProcParams error '{' {
        BUILD(at(range(@1, @5)); B.procBegin($2.c_str(), true, std::string(), std::string()););
    }
    OldProcBody '}' {
        BUILD(at(fromEnd(@5, @7)); B.procEnd(););
    }
  | T_PROCESS Id error '{' {
        BUILD(at(range(@1, @4)); B.procBegin($2.c_str(), true, std::string(), std::string()););
    }
    OldProcBody '}' {
        BUILD(at(fromEnd(@4, @6)); B.procEnd(););
    }
  | T_PROCESS error '{' {
        BUILD(at(range(@1, @3)); B.procBegin("_", true, std::string(), std::string()););
    }
    OldProcBody '}' {
        BUILD(at(fromEnd(@3, @5)); B.procEnd(););
    }
  | T_PROCESS Id '{' {
        BUILD(at(range(@1, @3)); B.procBegin($2.c_str(), true, std::string(), std::string()););
    }
    OldProcBody '}' {
        BUILD(at(fromEnd(@3, @5)); B.procEnd(););
    }
  ;

OldProcParams:
    '(' ')'
  | '(' OldProcParamList ')'
  | '(' error ')'
  ;

/* Groups separated by semicolons: a type with its names, all by reference,
 * or "const" with names passed by value. */
OldProcParamList:
    OldProcParam                        { BUILD(at(@$); B.typePop();); }
  | OldProcConstParam
  | OldProcParamList ';' OldProcParam   { BUILD(at(@$); B.typePop();); }
  | OldProcParamList ';' OldProcConstParam
  ;

OldProcParam:
    Type { BUILD(at(@1); B.typeDuplicate();); } NonTypeId ArrayDecl {
        BUILD(at(@$); B.declParameter($3.c_str(), true););
    }
  | OldProcParam { BUILD(at(@1); B.typeDuplicate();); } ',' NonTypeId ArrayDecl {
        BUILD(at(@$); B.declParameter($4.c_str(), true););
    }
  ;

OldProcConstParam:
    T_OLDCONST { BUILD(at(@1); B.typeInt(VORN::PREFIX_CONST);); } NonTypeId ArrayDecl {
        BUILD(at(range(@3, @4)); B.declParameter($3.c_str(), false););
    }
  | OldProcConstParam ',' { BUILD(at(@1); B.typeInt(VORN::PREFIX_CONST);); } NonTypeId ArrayDecl {
        BUILD(at(range(@4, @5)); B.declParameter($4.c_str(), false););
    }
  ;

OldProcBody:
    OldVarDeclList OldStates LocFlags Init OldTransitions
  ;

OldVarDeclList:
    %empty
  | OldVarDeclList OldVarDecl
  ;

OldStates:
    T_STATE OldStateDeclList ';'
  | error ';'
  ;

OldStateDeclList:
    OldStateDecl
  | OldStateDeclList ',' OldStateDecl
  ;

OldStateDecl:
    NonTypeId                           { BUILD(at(@$); B.procState($1.c_str(), false, false);); }
  | NonTypeId '{' OldInvariant '}'      { BUILD(at(@$); B.procState($1.c_str(), true, false);); }
  ;

OldInvariant:
    Expression
  | Expression error ','
  | OldInvariant ',' Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::AND);); }
  ;

OldTransitions:
    %empty
  | T_TRANS OldTransitionList ';'
  | T_TRANS error ';'
  ;

OldTransitionList:
    OldTransition
  | OldTransitionList ',' OldTransitionOpt
  ;

OldTransition:
    NonTypeId T_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @3)); B.procEdgeBegin($1.c_str(), $3.c_str(), true, ""););
    }
    OldGuard Sync Assign '}' {
        lastEdgeSource = $1;
        BUILD(at(range(@1, @8)); B.procEdgeEnd($1.c_str(), $3.c_str()););
    }
  ;

OldTransitionOpt:
    T_ARROW NonTypeId '{' {
        BUILD(at(range(@1, @2)); B.procEdgeBegin(lastEdgeSource.c_str(), $2.c_str(), true, ""););
    }
    OldGuard Sync Assign '}' {
        BUILD(at(range(@1, @7)); B.procEdgeEnd(lastEdgeSource.c_str(), $2.c_str()););
    }
  | OldTransition
  ;

OldGuard:
    %empty
  | T_GUARD OldGuardList ';'            { BUILD(at(@2); B.procGuard();); }
  | T_GUARD OldGuardList error ';'      { BUILD(at(range(@2, @3)); B.procGuard();); }
  ;

OldGuardList:
    Expression
  | OldGuardList ',' Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::AND);); }
  ;

/* ---------------------------------------------------------------------
 * Declarations, types and functions
 */

Declarations:
    %empty
  | Declarations FunctionDecl
  | Declarations VariableDecl
  | Declarations TypeDecl
  | Declarations ProcDecl
  | Declarations BeforeUpdateDecl
  | Declarations AfterUpdateDecl
  | Declarations Instantiation
  | Declarations PriorityDecl
  | Declarations DynamicDeclaration
  | error ';'
  ;

DynamicDeclaration:
    T_DYNAMIC NonTypeId OptionalParameterList {
        BUILD(at(range(@1, @3)); B.declDynamicTemplate($2););
    }
    ';'
  ;

BeforeUpdateDecl:
    T_BEFORE '{' ExprList '}'           { BUILD(at(@3); B.beforeUpdate();); }
  ;

AfterUpdateDecl:
    T_AFTER '{' ExprList '}'            { BUILD(at(@3); B.afterUpdate();); }
  ;

FunctionDecl:
    Type Id OptionalParameterList '{' {
        BUILD(at(range(@1, @2)); B.declFuncBegin($2.c_str()););
    }
    BlockLocalDeclList StatementList EndBlock {
        BUILD(at(@8); B.declFuncEnd(););
    }
  ;

EndBlock:
    '}'
  | error
  ;

OptionalParameterList:
    '(' ')'
  | '(' ParameterList ')'
  | '(' error ')'
  ;

ParameterList:
    Parameter                           { $$ = 1; }
  | ParameterList ',' Parameter         { $$ = $1 + 1; }
  ;

Parameter:
    Type '&' NonTypeId ArrayDecl        { BUILD(at(@$); B.declParameter($3.c_str(), true);); }
  | Type NonTypeId ArrayDecl            { BUILD(at(@$); B.declParameter($2.c_str(), false);); }
  ;

VariableDecl:
    Type DeclIdList ';'                 { BUILD(at(@$); B.typePop();); }
  ;

DeclIdList:
    DeclId
  | DeclIdList ',' DeclId
  ;

DeclId:
    Id { BUILD(at(@1); B.typeDuplicate();); } ArrayDecl VarInit {
        BUILD(at(@$); B.declVar($1.c_str(), $4 != 0););
    }
  ;

VarInit:
    %empty                              { $$ = 0; }
  | T_ASSIGNMENT Initializer            { $$ = 1; }
  ;

Initializer:
    Expression
  | '{' FieldInitList '}'               { BUILD(at(@$); B.declInitialieserList(static_cast<uint32_t>($2));); }
  ;

FieldInitList:
    FieldInit                           { $$ = 1; }
  | FieldInitList ',' FieldInit         { $$ = $1 + 1; }
  ;

FieldInit:
    Id ':' Initializer                  { BUILD(at(@$); B.declFieldInit($1.c_str());); }
  | Initializer                         { BUILD(at(@$); B.declFieldInit("");); }
  ;

TypeDecl:
    T_TYPEDEF Type TypeIdList ';'       { BUILD(at(@$); B.typePop();); }
  | T_TYPEDEF error ';'
  ;

TypeIdList:
    TypeId
  | TypeIdList ',' TypeId
  ;

TypeId:
    Id { BUILD(at(@1); B.typeDuplicate();); } ArrayDecl {
        BUILD(at(@$); B.declTypeDef($1.c_str()););
    }
  ;

/* The dimension count belongs to one declarator. An index type may itself
 * declare arrays (a structure with array fields), so the count of the
 * enclosing declarator is saved and restored around it. */
ArrayDecl:
    { $<number>$ = arrayDimensions; arrayDimensions = 0; } ArrayDecl2 {
        arrayDimensions = $<number>1;
    }
  ;

ArrayDecl2:
    %empty
  | '[' Expression ']' ArrayDecl2 {
        BUILD(at(range(@1, @3)); B.typeArrayOfSize(static_cast<uint32_t>(arrayDimensions)););
    }
  | '[' Type ']' { ++arrayDimensions; } ArrayDecl2 {
        BUILD(at(range(@1, @3)); B.typeArrayOfType(arrayDimensions););
        --arrayDimensions;
    }
  | '[' error ']' ArrayDecl2
  ;

Type:
    T_TYPENAME                          { BUILD(at(@$); B.typeName(0, $1.c_str());); }
  | TypePrefix T_TYPENAME               { BUILD(at(@$); B.typeName($1, $2.c_str());); }
  | T_STRUCT '{' FieldDeclList '}'      { BUILD(at(@$); B.typeStruct(0, static_cast<uint32_t>($3));); }
  | TypePrefix T_STRUCT '{' FieldDeclList '}' {
        BUILD(at(@$); B.typeStruct($1, static_cast<uint32_t>($4)););
    }
  | T_STRUCT '{' error '}'              { BUILD(at(@$); B.typeStruct(0, 0);); }
  | TypePrefix T_STRUCT '{' error '}'   { BUILD(at(@$); B.typeStruct(0, 0);); }
  | T_BOOL                              { BUILD(at(@$); B.typeBool(0);); }
  | TypePrefix T_BOOL                   { BUILD(at(@$); B.typeBool($1);); }
  | T_DOUBLE                            { BUILD(at(@$); B.typeDouble(0);); }
  | TypePrefix T_DOUBLE                 { BUILD(at(@$); B.typeDouble($1);); }
  | T_INT                               { BUILD(at(@$); B.typeInt(0);); }
  | TypePrefix T_INT                    { BUILD(at(@$); B.typeInt($1);); }
  | T_INT '[' Expression ',' Expression ']' {
        BUILD(at(@$); B.typeBoundedInt(0););
    }
  | TypePrefix T_INT '[' Expression ',' Expression ']' {
        BUILD(at(@$); B.typeBoundedInt($1););
    }
  | T_CHAN                              { BUILD(at(@$); B.typeChannel(0);); }
  | TypePrefix T_CHAN                   { BUILD(at(@$); B.typeChannel($1);); }
  | T_CLOCK                             { BUILD(at(@$); B.typeClock(0);); }
  | T_HYBRID T_CLOCK                    { BUILD(at(@1); B.typeClock(VORN::PREFIX_HYBRID);); }
  | T_VOID                              { BUILD(at(@$); B.typeVoid();); }
  | T_SCALAR '[' Expression ']'         { BUILD(at(@$); B.typeScalar(0);); }
  | TypePrefix T_SCALAR '[' Expression ']' {
        BUILD(at(@$); B.typeScalar($1););
    }
  ;

TypePrefix:
    T_CONST                             { $$ = VORN::PREFIX_CONST; }
  | T_URGENT                            { $$ = VORN::PREFIX_URGENT; }
  | T_BROADCAST                         { $$ = VORN::PREFIX_BROADCAST; }
  | T_URGENT T_BROADCAST                { $$ = VORN::PREFIX_URGENT_BROADCAST; }
  | T_META                              { $$ = VORN::PREFIX_META; }
  ;

FieldDeclList:
    FieldDecl                           { $$ = $1; }
  | FieldDeclList FieldDecl             { $$ = $1 + $2; }
  ;

FieldDecl:
    Type FieldDeclIdList ';' {
        BUILD(at(@$); B.typePop(););
        $$ = $2;
    }
  ;

FieldDeclIdList:
    FieldDeclId                         { $$ = 1; }
  | FieldDeclIdList ',' FieldDeclId     { $$ = $1 + 1; }
  ;

FieldDeclId:
    Id { BUILD(at(@1); B.typeDuplicate();); } ArrayDecl {
        BUILD(at(@$); B.structField($1.c_str()););
    }
  ;

Id:
    NonTypeId
  | T_TYPENAME
  ;

NonTypeId:
    T_ID
  | 'A'                                 { $$ = "A"; }
  | 'U'                                 { $$ = "U"; }
  | 'W'                                 { $$ = "W"; }
  | 'R'                                 { $$ = "R"; }
  | 'E'                                 { $$ = "E"; }
  | T_SUP                               { $$ = "sup"; }
  | T_INF                               { $$ = "inf"; }
  ;

/* ---------------------------------------------------------------------
 * Statements of function bodies
 */

Block:
    '{' { BUILD(at(@1); B.blockBegin();); } BlockLocalDeclList StatementList '}' {
        BUILD(at(fromEnd(@1, @4)); B.blockEnd(););
    }
  ;

BlockLocalDeclList:
    %empty
  | BlockLocalDeclList VariableDecl
  | BlockLocalDeclList TypeDecl
  ;

StatementList:
    %empty
  | StatementList Statement
  | StatementList error ';'
  ;

Statement:
    MatchedStatement
  | UnmatchedStatement
  ;

IfCondition:
    T_IF '(' { BUILD(at(range(@1, @2)); B.ifBegin();); } ExprList ')' {
        BUILD(at(after(@2)); B.ifCondition(););
    }
  ;

IfConditionThenMatched:
    IfCondition MatchedStatement T_ELSE { BUILD(at(@$); B.ifThen();); }
  ;

MatchedStatement:
    IfConditionThenMatched MatchedStatement { BUILD(at(@$); B.ifThenElse(true);); }
  | OtherStatement
  ;

UnmatchedStatement:
    IfCondition Statement {
        BUILD(at(@2); B.ifThen(); at(@$); B.ifThenElse(false););
    }
  | IfConditionThenMatched UnmatchedStatement { BUILD(at(@$); B.ifThenElse(true);); }
  ;

OtherStatement:
    Block
  | ';'                                 { BUILD(at(@$); B.emptyStatement();); }
  | Expression ';'                      { BUILD(at(@$); B.exprStatement();); }
  | ForStatement
  | WhileStatement
  | T_RETURN Expression ';'             { BUILD(at(@$); B.returnStatement(true);); }
  | T_RETURN ';'                        { BUILD(at(@$); B.returnStatement(false);); }
  | T_ASSERT Expression ';'             { BUILD(at(range(@1, @2)); B.assertStatement();); }
  ;

ForStatement:
    T_FOR '(' ExprList ';' ExprList ';' ExprList ')' {
        BUILD(at(range(@1, @8)); B.forBegin(););
    }
    Statement {
        BUILD(at(after(@8)); B.forEnd(););
    }
  | T_FOR '(' Id ':' Type ')' {
        BUILD(at(range(@1, @6)); B.iterationBegin($3.c_str()););
    }
    Statement {
        BUILD(at(after(@6)); B.iterationEnd($3.c_str()););
    }
  | T_FOR '(' error ')' Statement
  ;

WhileStatement:
    T_WHILE '(' { BUILD(at(range(@1, @2)); B.whileBegin();); } ExprList ')' Statement {
        BUILD(at(fromEnd(@2, @4)); B.whileEnd(););
    }
  | T_WHILE '(' error ')' Statement
  | T_DO { BUILD(at(@1); B.doWhileBegin();); } Statement T_WHILE '(' ExprList ')' ';' {
        BUILD(at(fromEnd(@1, @7)); B.doWhileEnd(););
    }
  ;

/* ---------------------------------------------------------------------
 * Expressions
 */

ExprList:
    Expression
  | ExprList ',' Expression             { BUILD(at(@$); B.exprComma();); }
  ;

ArgList:
    %empty                              { $$ = 0; }
  | Expression                          { $$ = 1; }
  | ArgList ',' Expression              { $$ = $1 + 1; }
  ;

Expression:
    T_FALSE                             { BUILD(at(@$); B.exprFalse();); }
  | T_TRUE                              { BUILD(at(@$); B.exprTrue();); }
  | T_NAT                               { BUILD(at(@$); B.exprNar($1);); }
  | T_MINUS T_POS_NEG_MAX               { BUILD(at(@$); B.exprNar(INT32_MIN);); }
  | T_FLOATING                          { BUILD(at(@$); B.exprDouble($1);); }
  | NonTypeId                           { BUILD(at(@$); B.exprId($1.c_str());); }
  | BuiltinFunction1 '(' Expression ')' {
        BUILD(at(@$); B.exprBuiltinFunction1(kind($1)););
    }
  | BuiltinFunction2 '(' Expression ',' Expression ')' {
        BUILD(at(@$); B.exprBuiltinFunction2(kind($1)););
    }
  | BuiltinFunction3 '(' Expression ',' Expression ',' Expression ')' {
        BUILD(at(@$); B.exprBuiltinFunction3(kind($1)););
    }
  | Expression '(' { BUILD(at(range(@1, @2)); B.exprCallBegin();); } ArgList ')' {
        BUILD(at(@$); B.exprCallEnd($4););
    }
  | Expression '[' Expression ']'       { BUILD(at(@$); B.exprArray();); }
  | Expression '[' error ']'            { BUILD(at(@$); B.exprFalse();); }
  | '(' Expression ')'
  | '(' error ')'                       { BUILD(at(@$); B.exprFalse();); }
  | Expression T_INCREMENT              { BUILD(at(@$); B.exprPostIncrement();); }
  | T_INCREMENT Expression              { BUILD(at(@$); B.exprPreIncrement();); }
  | Expression T_DECREMENT              { BUILD(at(@$); B.exprPostDecrement();); }
  | T_DECREMENT Expression              { BUILD(at(@$); B.exprPreDecrement();); }
  | UnaryOp Expression %prec T_EXCLAM   { BUILD(at(@$); B.exprUnary(kind($1));); }
  | Expression T_LT Expression          { BUILD(at(@$); B.exprBinary(nodekind_t::LT);); }
  | Expression T_LEQ Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::LE);); }
  | Expression T_EQ Expression          { BUILD(at(@$); B.exprBinary(nodekind_t::EQ);); }
  | Expression T_NEQ Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::NEQ);); }
  | Expression T_GT Expression          { BUILD(at(@$); B.exprBinary(nodekind_t::GT);); }
  | Expression T_GEQ Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::GE);); }
  | Expression T_PLUS Expression        { BUILD(at(@$); B.exprBinary(nodekind_t::PLUS);); }
  | Expression T_MINUS Expression       { BUILD(at(@$); B.exprBinary(nodekind_t::MINUS);); }
  | Expression T_MULT Expression        { BUILD(at(@$); B.exprBinary(nodekind_t::MULT);); }
  | Expression T_DIV Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::DIV);); }
  | Expression T_MOD Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::MOD);); }
  | Expression '&' Expression           { BUILD(at(@$); B.exprBinary(nodekind_t::BIT_AND);); }
  | Expression T_OR Expression          { BUILD(at(@$); B.exprBinary(nodekind_t::BIT_OR);); }
  | Expression T_XOR Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::BIT_XOR);); }
  | Expression T_LSHIFT Expression      { BUILD(at(@$); B.exprBinary(nodekind_t::BIT_LSHIFT);); }
  | Expression T_RSHIFT Expression      { BUILD(at(@$); B.exprBinary(nodekind_t::BIT_RSHIFT);); }
  | Expression T_BOOL_AND Expression    { BUILD(at(@$); B.exprBinary(nodekind_t::AND);); }
  | Expression T_BOOL_OR Expression     { BUILD(at(@$); B.exprBinary(nodekind_t::OR);); }
  | Expression T_KW_AND Expression      { BUILD(at(@$); B.exprBinary(nodekind_t::AND);); }
  | Expression T_KW_OR Expression       { BUILD(at(@$); B.exprBinary(nodekind_t::OR);); }
  | Expression T_KW_XOR Expression      { BUILD(at(@$); B.exprBinary(nodekind_t::XOR);); }
  | Expression T_MIN Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::MIN);); }
  | Expression T_MAX Expression         { BUILD(at(@$); B.exprBinary(nodekind_t::MAX);); }
  | Expression T_KW_IMPLY { BUILD(at(@1); B.exprUnary(nodekind_t::NOT);); } Expression {
        BUILD(at(after(@2)); B.exprBinary(nodekind_t::OR););
    }
  | Expression '?' Expression ':' Expression {
        BUILD(at(@$); B.exprInlineIf(););
    }
  | Expression '.' NonTypeId            { BUILD(at(@$); B.exprDot($3.c_str());); }
  | Expression '\''                     { BUILD(at(@$); B.exprUnary(nodekind_t::RATE);); }
  | T_DEADLOCK                          { BUILD(at(@$); B.exprDeadlock();); }
  | T_SUM '(' Id ':' Type ')' { BUILD(at(range(@1, @6)); B.exprSumBegin($3.c_str());); }
    Expression %prec QUANTIFIER {
        BUILD(at(@$); B.exprSumEnd($3.c_str()););
    }
  | T_FORALL '(' Id ':' Type ')' { BUILD(at(range(@1, @6)); B.exprForAllBegin($3.c_str());); }
    Expression %prec QUANTIFIER {
        BUILD(at(@$); B.exprForAllEnd($3.c_str()););
    }
  | T_EXISTS '(' Id ':' Type ')' { BUILD(at(range(@1, @6)); B.exprExistsBegin($3.c_str());); }
    Expression %prec QUANTIFIER {
        BUILD(at(@$); B.exprExistsEnd($3.c_str()););
    }
  | DynamicExpression
  | MITLExpression
  | Assignment
  ;

Assignment:
    Expression AssignOp Expression %prec T_ASSIGNMENT {
        BUILD(at(@$); B.exprAssignment(kind($2)););
    }
  ;

AssignOp:
    T_ASSIGNMENT                        { $$ = code(nodekind_t::ASSIGN); }
  | T_ASSPLUS                           { $$ = code(nodekind_t::ASSIGN_PLUS); }
  | T_ASSMINUS                          { $$ = code(nodekind_t::ASSIGN_MINUS); }
  | T_ASSDIV                            { $$ = code(nodekind_t::ASSIGN_DIV); }
  | T_ASSMOD                            { $$ = code(nodekind_t::ASSIGN_MOD); }
  | T_ASSMULT                           { $$ = code(nodekind_t::ASSIGN_MULT); }
  | T_ASSAND                            { $$ = code(nodekind_t::ASSIGN_AND); }
  | T_ASSOR                             { $$ = code(nodekind_t::ASSIGN_OR); }
  | T_ASSXOR                            { $$ = code(nodekind_t::ASSIGN_XOR); }
  | T_ASSLSHIFT                         { $$ = code(nodekind_t::ASSIGN_LSHIFT); }
  | T_ASSRSHIFT                         { $$ = code(nodekind_t::ASSIGN_RSHIFT); }
  ;

UnaryOp:
    T_MINUS                             { $$ = code(nodekind_t::MINUS); }
  | T_PLUS                              { $$ = code(nodekind_t::PLUS); }
  | T_EXCLAM                            { $$ = code(nodekind_t::NOT); }
  | T_KW_NOT                            { $$ = code(nodekind_t::NOT); }
  ;

DynamicExpression:
    T_SPAWN NonTypeId { BUILD(at(range(@1, @2)); B.exprId($2.c_str());); } '(' ArgList ')' {
        BUILD(at(@$); B.exprSpawn($5););
    }
  | T_EXIT '(' ')'                      { BUILD(at(@$); B.exprExit();); }
  | T_NUMOF '(' NonTypeId ')' {
        BUILD(at(@3); B.exprId($3.c_str()); at(@$); B.exprNumOf(););
    }
  | T_FORALL '(' Id ':' NonTypeId {
        BUILD(at(range(@1, @5)); B.exprId($5.c_str());
              at(range(@1, @5)); B.exprForAllDynamicBegin($3.c_str(), $5.c_str()););
    }
    ')' '(' Expression ')' {
        BUILD(at(range(@1, @8)); B.exprForAllDynamicEnd($3.c_str()););
    }
  | T_EXISTS '(' Id ':' NonTypeId {
        BUILD(at(range(@1, @5)); B.exprId($5.c_str());
              at(range(@1, @5)); B.exprExistsAllDynamicBegin($3.c_str(), $5.c_str()););
    }
    ')' '(' Expression ')' {
        BUILD(at(range(@1, @8)); B.exprExistsAllDynamicEnd($3.c_str()););
    }
  | T_SUM '(' Id ':' NonTypeId {
        BUILD(at(range(@1, @5)); B.exprId($5.c_str());
              at(range(@1, @5)); B.exprSumDynamicBegin($3.c_str(), $5.c_str()););
    }
    ')' Expression %prec DYNAMIC_BODY {
        BUILD(at(@$); B.exprSumDynamicEnd($3.c_str()););
    }
  | T_FOREACH '(' Id ':' NonTypeId {
        BUILD(at(range(@1, @5)); B.exprId($5.c_str());
              at(range(@1, @5)); B.exprForeachDynamicBegin($3.c_str(), $5.c_str()););
    }
    ')' Expression %prec DYNAMIC_BODY {
        BUILD(at(@$); B.exprForeachDynamicEnd($3.c_str()););
    }
  ;

MITLExpression:
    '(' Expression 'U' '[' T_NAT ',' T_NAT ']' Expression ')' {
        BUILD(checkInterval($5, $7, range(@4, @8)); at(@$); B.exprMitlUntil($5, $7););
    }
  | '(' Expression 'R' '[' T_NAT ',' T_NAT ']' Expression ')' {
        BUILD(checkInterval($5, $7, range(@4, @8)); at(@$); B.exprMitlRelease($5, $7););
    }
  | '(' T_MITL_NEXT Expression ')'      { BUILD(at(@$); B.exprMitlNext();); }
  | '(' T_DIAMOND '[' T_NAT ',' T_NAT ']' Expression ')' {
        BUILD(checkInterval($4, $6, range(@3, @7)); at(range(@1, @4)); B.exprMitlDiamond($4, $6););
    }
  | '(' T_BOX '[' T_NAT ',' T_NAT ']' Expression ')' {
        BUILD(checkInterval($4, $6, range(@3, @7)); at(range(@1, @4)); B.exprMitlBox($4, $6););
    }
  ;

BuiltinFunction1:
    T_ABS           { $$ = code(nodekind_t::ABS); }
  | T_FABS          { $$ = code(nodekind_t::FABS); }
  | T_EXP           { $$ = code(nodekind_t::EXP); }
  | T_EXP2          { $$ = code(nodekind_t::EXP2); }
  | T_EXPM1         { $$ = code(nodekind_t::EXPM1); }
  | T_LN            { $$ = code(nodekind_t::LN); }
  | T_LOG           { $$ = code(nodekind_t::LOG); }
  | T_LOG10         { $$ = code(nodekind_t::LOG10); }
  | T_LOG2          { $$ = code(nodekind_t::LOG2); }
  | T_LOG1P         { $$ = code(nodekind_t::LOG1P); }
  | T_SQRT          { $$ = code(nodekind_t::SQRT); }
  | T_CBRT          { $$ = code(nodekind_t::CBRT); }
  | T_SIN           { $$ = code(nodekind_t::SIN); }
  | T_COS           { $$ = code(nodekind_t::COS); }
  | T_TAN           { $$ = code(nodekind_t::TAN); }
  | T_ASIN          { $$ = code(nodekind_t::ASIN); }
  | T_ACOS          { $$ = code(nodekind_t::ACOS); }
  | T_ATAN          { $$ = code(nodekind_t::ATAN); }
  | T_SINH          { $$ = code(nodekind_t::SINH); }
  | T_COSH          { $$ = code(nodekind_t::COSH); }
  | T_TANH          { $$ = code(nodekind_t::TANH); }
  | T_ASINH         { $$ = code(nodekind_t::ASINH); }
  | T_ACOSH         { $$ = code(nodekind_t::ACOSH); }
  | T_ATANH         { $$ = code(nodekind_t::ATANH); }
  | T_ERF           { $$ = code(nodekind_t::ERF); }
  | T_ERFC          { $$ = code(nodekind_t::ERFC); }
  | T_TGAMMA        { $$ = code(nodekind_t::TGAMMA); }
  | T_LGAMMA        { $$ = code(nodekind_t::LGAMMA); }
  | T_CEIL          { $$ = code(nodekind_t::CEIL); }
  | T_FLOOR         { $$ = code(nodekind_t::FLOOR); }
  | T_TRUNC         { $$ = code(nodekind_t::TRUNC); }
  | T_ROUND         { $$ = code(nodekind_t::ROUND); }
  | T_FINT          { $$ = code(nodekind_t::FINT); }
  | T_ILOGB         { $$ = code(nodekind_t::ILOGB); }
  | T_LOGB          { $$ = code(nodekind_t::LOGB); }
  | T_FPCLASSIFY    { $$ = code(nodekind_t::FPCLASSIFY); }
  | T_ISFINITE      { $$ = code(nodekind_t::ISFINITE); }
  | T_ISINF         { $$ = code(nodekind_t::ISINF); }
  | T_ISNAN         { $$ = code(nodekind_t::ISNAN); }
  | T_ISNORMAL      { $$ = code(nodekind_t::ISNORMAL); }
  | T_SIGNBIT       { $$ = code(nodekind_t::SIGNBIT); }
  | T_ISUNORDERED   { $$ = code(nodekind_t::ISUNORDERED); }
  | T_RANDOM        { $$ = code(nodekind_t::RANDOM); }
  | T_RANDOM_POISSON { $$ = code(nodekind_t::RANDOM_POISSON); }
  ;

BuiltinFunction2:
    T_FMOD          { $$ = code(nodekind_t::FMOD); }
  | T_FMAX          { $$ = code(nodekind_t::FMAX); }
  | T_FMIN          { $$ = code(nodekind_t::FMIN); }
  | T_FDIM          { $$ = code(nodekind_t::FDIM); }
  | T_POW           { $$ = code(nodekind_t::POW); }
  | T_HYPOT         { $$ = code(nodekind_t::HYPOT); }
  | T_ATAN2         { $$ = code(nodekind_t::ATAN2); }
  | T_LDEXP         { $$ = code(nodekind_t::LDEXP); }
  | T_NEXTAFTER     { $$ = code(nodekind_t::NEXTAFTER); }
  | T_COPYSIGN      { $$ = code(nodekind_t::COPYSIGN); }
  | T_RANDOM_ARCSINE { $$ = code(nodekind_t::RANDOM_ARCSINE); }
  | T_RANDOM_BETA   { $$ = code(nodekind_t::RANDOM_BETA); }
  | T_RANDOM_GAMMA  { $$ = code(nodekind_t::RANDOM_GAMMA); }
  | T_RANDOM_NORMAL { $$ = code(nodekind_t::RANDOM_NORMAL); }
  | T_RANDOM_WEIBULL { $$ = code(nodekind_t::RANDOM_WEIBULL); }
  ;

BuiltinFunction3:
    T_FMA           { $$ = code(nodekind_t::FMA); }
  | T_RANDOM_TRI    { $$ = code(nodekind_t::RANDOM_TRI); }
  ;

%%

namespace {

// Token names as the syntax error messages show them.
const char* tokenName(yysymbol_kind_t symbol)
{
    if (symbol == YYSYMBOL_YYEOF) {
        return "$end";
    }
    return yysymbol_name(symbol);
}

}  // namespace

// Messages are built from the state in which the error was found: the
// offending token and, when there are at most four, the tokens that have an
// action there.
static int yyreport_syntax_error(const yypcontext_t* context)
{
    std::string message;
    yysymbol_kind_t lookahead = yypcontext_token(context);
    if (lookahead == YYSYMBOL_YYEMPTY) {
        message = "$syntax_error";
    } else {
        message = "$syntax_error: $unexpected ";
        message += tokenName(lookahead);
        yysymbol_kind_t expected[4];
        int count = yypcontext_expected_tokens(context, expected, 4);
        for (int i = 0; i < count; ++i) {
            message += i == 0 ? ", $expecting " : " $or ";
            message += tokenName(expected[i]);
        }
    }
    const ParserSpan* span = yypcontext_location(context);
    builder().setPosition(span->start, span->end);
    VORN::parser_state::reportError(message.c_str());
    return 0;
}

static void vorn_error(const char* message)
{
    static const struct {
        const char* format;
        const char* key;
    } translations[] = {
        {"syntax error", "$syntax_error"},
        {"memory exhausted", "$memory_exhausted"},
        {"syntax error: cannot back up", "$syntax_error: $cannot_back_up"},
    };
    for (const auto& t : translations) {
        if (std::strcmp(message, t.format) == 0) {
            message = t.key;
            break;
        }
    }
    builder().setPosition(vorn_lloc.start, vorn_lloc.end);
    VORN::parser_state::reportError(message);
}
