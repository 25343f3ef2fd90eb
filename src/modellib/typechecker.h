#pragma once

// The type checker: the last stage of loading a model. It walks a parsed
// document once (TimedAutomataSystem::accept), types every expression,
// applies the restrictions of the modelling language to declarations,
// labels and statements, and records what it finds as errors and warnings in
// the document, each with the span of the offending expression or type and
// the source text at that span as context ("(typechecking)" where the text
// is not at hand, as for queries). It never throws for a modelling error and
// does not stop at the first one; the caller judges the document by its
// error list.
//
// Besides the diagnostics it leaves results in the document that later
// stages read: converted initialisers, split location invariants with their
// cost rates, the change and dependency sets of functions, the document
// flags and the synchronisation mode.

#include <cstdint>
#include <set>
#include <string>

#include "modellib/expression.h"
#include "modellib/statementvisitor.h"
#include "modellib/symbols.h"
#include "modellib/system.h"
#include "modellib/type.h"

namespace VORN {

// The context of a diagnostic whose source text is not at hand.
inline constexpr const char* TYPECHECKING_CONTEXT = "(typechecking)";

// The error at a foreach over a dynamic template that is not a whole
// observed expression of simulate.
inline constexpr const char* MISPLACED_FOREACH =
    "A foreach over a dynamic template can only be a whole observed expression of simulate "
    "(one series per instance)";

// Record an error or a warning at the span of an expression (the empty span
// for the empty expression), or an error at the span of a type.
void reportTypeError(TimedAutomataSystem& system, const expression_t& expr,
                     const std::string& message);
void reportTypeWarning(TimedAutomataSystem& system, const expression_t& expr,
                       const std::string& message);
void reportTypeErrorAtType(TimedAutomataSystem& system, const type_t& type,
                           const std::string& message);

// "$Type_error" with what the expression combines, so that the user learns
// which operand does not fit: "$Type_error: * cannot take an integer and a
// clock constraint". The operands must have been typed.
std::string typeErrorMessage(const expression_t& expr);
// What a typed expression is in those words: "an integer", "a clock", ...
const char* operandDescription(const expression_t& expr);

// The symbols whose values are known when the model is compiled: constant
// variables (of any type, double included; the initialiser is not looked at)
// and the constant, non-double, non-reference parameters of templates and
// instances.
class CompileTimeComputableValues : public SystemVisitor {
public:
    std::set<symref_t> values;

    void visitVariable(vardecl_t& variable) override;
    void visitInstance(instdecl_t& instance) override;
};

// Whether the expression is, or holds somewhere below it, an MITL
// quantifier over dynamic instances.
bool hasMitlQuantifier(const expression_t& expr);

class TypeChecker : public SystemVisitor, public AbstractStatementVisitor {
public:
    // Prepares a checker for one document: collects the compile-time
    // computable values of the whole document and types the system-wide
    // before and after updates. The checking itself is the walk:
    // system.accept(checker).
    explicit TypeChecker(TimedAutomataSystem& system, int32_t refinementMode = 0);
    ~TypeChecker() override;
    TypeChecker(const TypeChecker&) = delete;
    TypeChecker& operator=(const TypeChecker&) = delete;

    // ---- the walk over the document ----
    void leaveSystem(TimedAutomataSystem& system) override;
    void visitVariable(vardecl_t& variable) override;
    bool enterTemplate(tmpldecl_t& templ) override;
    void leaveTemplate(tmpldecl_t& templ) override;
    void visitLocation(locdecl_t& location) override;
    void visitEdge(edgedecl_t& edge) override;
    void visitInstance(instdecl_t& instance) override;
    void visitProcess(instdecl_t& process) override;
    void visitFunction(funcdecl_t& function) override;
    void visitIODecl(iospec_t& io) override;
    void visitProgressMeasure(progressdecl_t& measure) override;
    void visitGanttDecl(ganttdecl_t& gantt) override;
    void visitMessage(lscMessage_t& message) override;
    void visitCondition(lscCondition_t& condition) override;
    void visitUpdate(lscUpdate_t& update) override;

    // Checks one query of the document.
    virtual void checkProperty(expression_t expr);

    // Types an expression that must denote a clock and be free of side
    // effects (a clock index, a clock in a query bound).
    virtual void checkClockExpression(expression_t expr);

    // ---- statements of function bodies; each returns 0 ----
    int32_t visitEmptyStatement(EmptyStatement* stat) override;
    int32_t visitExprStatement(ExprStatement* stat) override;
    int32_t visitAssertStatement(AssertStatement* stat) override;
    int32_t visitForStatement(ForStatement* stat) override;
    int32_t visitIterationStatement(IterationStatement* stat) override;
    int32_t visitWhileStatement(WhileStatement* stat) override;
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;
    int32_t visitBlockStatement(BlockStatement* stat) override;
    int32_t visitIfStatement(IfStatement* stat) override;
    int32_t visitReturnStatement(ReturnStatement* stat) override;

    // Types every node of the tree and reports what is ill-typed; true when
    // the tree holds no error. The empty expression is accepted.
    bool checkExpression(expression_t expr);

    // True when every symbol the expression reads (through called functions
    // too) is known at compile time; a random draw never is.
    bool isCompileTimeComputable(const expression_t& expr) const;

    // ---- type relations (the pure forms are in typerelations.h) ----
    static bool areEquivalent(const type_t& t1, const type_t& t2);
    static bool areAssignmentCompatible(const type_t& target, const type_t& value,
                                        bool initialiser);
    static bool areInlineIfCompatible(const type_t& t1, const type_t& t2);
    static bool areEqCompatible(const type_t& t1, const type_t& t2);
    static bool isSameScalarType(const type_t& t1, const type_t& t2);
    static bool isParameterCompatible(const type_t& parameter, const expression_t& argument);
    static bool isModifiableLValue(const expression_t& expr);
    static bool isValueType(const type_t& type);
    static bool isValidReturnType(const type_t& type);

    // ---- classes of typed expressions ----
    static bool isIntegral(const expression_t& expr);
    static bool isInteger(const expression_t& expr);
    static bool isIntegerOrDouble(const expression_t& expr);
    static bool isClock(const expression_t& expr);
    static bool isCost(const expression_t& expr);
    static bool isDiff(const expression_t& expr);
    static bool isVoid(const expression_t& expr);
    static bool isInvariant(const expression_t& expr);
    static bool isInvariantOrRateInvariant(const expression_t& expr);
    static bool isGuard(const expression_t& expr);
    static bool isConstraint(const expression_t& expr);
    static bool isFormula(const expression_t& expr);
    static bool hasStrictLowerClockBound(const expression_t& expr);
    static bool hasStrictUpperClockBound(const expression_t& expr);

    // ---- checks of typed expressions that report ----
    // An integer condition, else "$Boolean_expected".
    bool checkBoolean(expression_t expr);
    // Warns "$Expression_does_not_have_any_effect" at what writes nothing.
    void warnIfNoEffect(expression_t expr);
    // Reports every dynamic-process construct of a function body.
    bool checkNoDynamicConstructs(Statement* statement);

    // ---- operands of statistical queries (typechecker_query.cpp) ----
    // Each reports at the operand and answers whether it passed.
    // A run count: an integer literal, known at compile time.
    bool checkRunCount(const expression_t& expr);
    // A step or time bound: integral and known at compile time.
    bool checkIntegerBound(const expression_t& expr);
    // What a simulation or an expectation observes: a number, a clock or a
    // constraint, free of side effects.
    bool checkMonitoredExpression(const expression_t& expr);
    // What a bound limits: an integer constant (steps or time) or a clock.
    bool checkBoundSelector(const expression_t& expr);
    // The path kind of a probability comparison: an integer constant.
    bool checkPathQuantifier(const expression_t& expr);
    // The aggregation of an expectation: the integer constant 0 or 1.
    bool checkAggregationOperator(const expression_t& expr);
    // The formula under a probability: a side-effect free condition.
    bool checkPathFormula(const expression_t& expr);
    // The goal of an until form (the diamond kind): a condition.
    bool checkPathGoal(nodekind_t kind, const expression_t& expr);
    // The bound of a hypothesis test: a double constant.
    bool checkProbabilityBound(const expression_t& expr);
    static bool isRealValued(const expression_t& expr);
    static bool isNumber(const expression_t& expr);

    // ---- declaration checks that the expression typing uses ----
    void checkType(const type_t& type, bool constOrMeta, bool insideStruct);
    // The argument fits the parameter, else "$Incompatible_argument" at it.
    bool checkParameterCompatible(const type_t& parameter, const expression_t& argument);

    // ---- declarations, statements, edges and instances ----
    // The initialiser brought into the shape of the declared type (list
    // expressions in element or field order for arrays and structs), after
    // reporting what does not fit; a refused one comes back unchanged.
    expression_t checkInitialiser(const type_t& type, const expression_t& init);
    // An expression evaluated for its effect (statements, updates): typed,
    // of a value type or void, and warned about when it has no effect.
    bool checkAssignmentExpression(expression_t expr);
    // Whether the expression designates one particular variable.
    bool isUniqueReference(const expression_t& expr) const;

    TimedAutomataSystem& getSystem() const { return *system; }
    const std::set<symref_t>& getCompileTimeComputableValues() const
    {
        return compileTimeComputableValues.values;
    }

    // The function whose body is being visited; null outside bodies.
    funcdecl_t* currentFunction = nullptr;
    // Every checker of a loaded system is built with 0.
    int32_t refinementMode;
    // The synchronisation kind assumed for the whole document; none until
    // one is seen.
    SyncMode syncMode = SyncMode::NONE;
    // Set once IO and CSP synchronisations were both met.
    bool syncModesMixed = false;
    // The template being walked; null outside templates.
    tmpldecl_t* currentTemplate = nullptr;

protected:
    // Types a node of a query kind whose operands have typed, as
    // checkExpression does for the other kinds: sets its type and returns
    // true, or reports and returns false.
    bool checkQueryExpression(expression_t expr);

    TimedAutomataSystem* system;
    CompileTimeComputableValues compileTimeComputableValues;

private:
    // A statement condition: typed, then an integer condition.
    bool checkCondition(const expression_t& condition);
    // A channel listed in an IO declaration or a channel priority.
    void checkChannelExpression(const expression_t& channel);
    // Fixes or checks the document's synchronisation mode at an edge.
    void noteSynchronisation(const expression_t& sync);
    // A range type: over integers or scalars, its bounds integer constants.
    void checkRange(const type_t& type);

    // The parts of a query's typing; each reports what fails and answers
    // whether all passed.
    bool checkSupInfValue(const expression_t& element);
    bool checkProbabilityOperands(const expression_t& expr);
    bool checkSimulationOperands(const expression_t& expr);

    // The outcome of the typing rule of one node kind.
    struct Typing;
    Typing typeNode(expression_t& expr);
    // The operators on numbers, clocks and rates.
    Typing typeArithmetic(const expression_t& expr);
    // and, or, xor and not, over booleans and constraints alike.
    Typing typeLogical(const expression_t& expr);
    // The orderings give invariants on clocks, == guards and != constraints.
    Typing typeComparison(const expression_t& expr);
    // Plain and compound assignments, increments and decrements.
    Typing typeAssignment(const expression_t& expr);
    Typing typeInlineIf(const expression_t& expr);
    Typing typeComma(const expression_t& expr);
    // The sum over, the exit of and the count of dynamic processes.
    Typing typeDynamic(const expression_t& expr);
    Typing typeQuantifier(expression_t& expr);
    Typing typeBuiltin(expression_t& expr);
    Typing typeSubscript(expression_t& expr);
    Typing typeCall(expression_t& expr);
    Typing typeSpawn(expression_t& expr);
};

} // namespace VORN
