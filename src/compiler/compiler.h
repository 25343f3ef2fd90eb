#pragma once

// The compiler of one loaded model: it turns the type-checked document into
// the executable model (the System) and one shared bytecode program, and
// stays with the model checker afterwards so that queries, compile-time
// evaluations and spawned dynamic processes are compiled through the same
// object into the same program and variable table.
//
// This file holds the object, its start-up switches, scopes, compile-time
// evaluation and the code generation of values, operators, built-ins,
// quantifiers and clock comparisons (compile_expression.cpp).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/object.h"
#include "compiler/analyser.h"
#include "compiler/opcode.h"
#include "compiler/program.h"
#include "compiler/scalarset.h"
#include "compiler/symbol_table.h"
#include "model/system.h"
#include "modellib/declarations.h"
#include "modellib/expression.h"
#include "modellib/records.h"
#include "modellib/statementvisitor.h"

namespace VORN {
class TimedAutomataSystem;
struct tmpldecl_t;
struct edgedecl_t;
struct progressdecl_t;
struct ganttdecl_t;
} // namespace VORN

class Location;
class MitlExpr;
class Process;
class ProgramExpression;
class Variable;

class Compiler : public base::Object,
                 public VORN::StatementVisitor,
                 public ConstantEvaluator,
                 public ProcessSpawner {
public:
    using Position = VORN::srcspan_t;

    struct InitialInt {
        int32_t value = 0;
        Position position;
    };
    struct InitialDouble {
        double value = 0.0;
        Position position;
    };

    // The normal form x - y ~ c of a clock comparison: clocks first and
    // second (empty: the reference clock) and the bound (empty: 0).
    struct ClockTerms {
        VORN::expression_t first;
        VORN::expression_t second;
        VORN::expression_t bound;
    };

    // ---- Fields --------------------------------------------------------------

    // A process instance of a dynamic template is being compiled: new cells
    // go to the dynamic part of the variable table.
    bool dynamicContext = false;
    ScalarsetInfo scalarsetInfo;
    // Not owned.
    VORN::TimedAutomataSystem* document;
    base::ref<System> system;
    base::ref<Program> program;
    base::ref<ExpressionAnalyser> analyser;
    // Where names are resolved; an entry of the tree below rootScope.
    Symbol* currentScope = nullptr;
    // The whole symbol tree; released by the destructor.
    base::ref<Symbol> rootScope;
    // The values of the entry being laid out, all at the position of its
    // initialiser: one number a cell, since an array can have ten million.
    std::vector<int32_t> intInitialValues;
    std::vector<double> doubleInitialValues;
    Position initialValuesPosition;
    // The range of the integer entry last laid out inside an array: every
    // cell of the array has it, and evaluating it again for each of millions
    // of cells took most of their layout. Valid while arrayLayouts > 0.
    struct CellRange {
        const Symbol* entry = nullptr;
        int32_t lower = 0;
        int32_t upper = 0;
    };
    CellRange cellRange;
    int32_t arrayLayouts = 0;
    // The array of plain integer cells being laid out, whose element entry
    // is entry: its state cells are built in one shared block, made at the
    // first of them.
    struct CellBlock {
        const Symbol* entry = nullptr;
        std::string name;
        int64_t firstIndex = 0;
        size_t count = 0;
        base::ref<ArrayCellBlock> cells;
    };
    CellBlock cellBlock;
    // The location whose invariant is being compiled; null otherwise.
    Location* currentLocation = nullptr;
    size_t nextIntValue = 0;
    size_t nextDoubleValue = 0;
    // A name bound by a quantifier, foreach or sum over dynamic instances:
    // the variable holding the current process index and the template.
    std::map<std::string, Variable*> variableNames;
    std::map<std::string, VORN::tmpldecl_t*> templateNames;
    // The dynamic process instance being compiled; null otherwise.
    Process* currentDynamicProcess = nullptr;
    // The clock part of the guard compiled last for the model edge being
    // expanded, and what it was built into: the edges of a select range
    // share it when the part does not depend on the values.
    struct BuiltClockGuard {
        VORN::expression_t clocks;
        ExpressionRef full;
        // As for BuiltCode: the select value of the copy that built it, the
        // copies that share it and the first of them.
        int32_t value = 0;
        int32_t uses = 0;
        Edge* edge = nullptr;
    };
    BuiltClockGuard lastClockGuard;
    // The code an edge label compiled to in the last copy of a select range:
    // the expression and where its code lies.
    struct BuiltCode {
        ExpressionRef expression;
        // The expression as compiled code, and whether that code is shared
        // in select forms.
        ProgramExpression* code = nullptr;
        bool selectCode = false;
        int32_t start = 0;
        int32_t end = 0;
        // The select value of the copy that built it, the copies that run it,
        // and the first of them (not counted: the edges hold it).
        int32_t value = 0;
        int32_t uses = 0;
        Edge* edge = nullptr;
    };
    // Per label: discrete guard, synchronisation, update, probability.
    BuiltCode lastLabelCode[4];
    // The value of the copy of a select range being compiled, when it is a
    // copy of one select value whose discrete guard and update may share
    // code with the copies of other values.
    std::optional<int32_t> copyValue;
    // How a spawn's argument becomes the start value of a parameter of a
    // compiled dynamic instance: a boolean takes any non-zero value as 1,
    // an integer must lie in its range (a reference takes any address).
    struct SpawnArgument {
        int32_t lower = INT32_MIN;
        int32_t upper = INT32_MAX;
        bool boolean = false;
    };
    // Per compiled dynamic instance, one entry per parameter variable.
    std::map<const Process*, std::vector<SpawnArgument>> spawnArguments;
    // The dynamic instances compiled so far, in compile order, with the
    // arguments each was compiled for: a checker built again for the same
    // model compiles them again, so that the instance slots of a concrete
    // state written before still fit.
    struct CompiledInstance {
        int32_t tmpl = 0;
        std::vector<int32_t> arguments;
    };
    std::vector<CompiledInstance> compiledInstances;
    // The processes and cells of dynamic instances whose compilation
    // failed, taken out of the System but kept alive: the code compiled for
    // them and the scalar-set records may still point at them.
    std::vector<base::ref<base::Object>> failedInstances;

    // ---- Object --------------------------------------------------------------

    explicit Compiler(VORN::TimedAutomataSystem* document);
    ~Compiler() override;
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Start-up switches, read once before main; set whatever their value.
    static bool debugDump() noexcept;              // KELMIR_DEBUG_VM
    static bool compileOnly() noexcept;            // KELMIR_COMPILE_ONLY
    static bool forceFullPriorityOrder() noexcept; // KELMIR_FORCE_FULL_PRIORITY_ORDER

    // The sections of the compile-only dump and the initial location
    // numbers per process; empty at start-up, kept until exit.
    static std::ostringstream& expressionsDump();
    static std::ostringstream& edgesDump();
    static std::ostringstream& locationsDump();
    static std::vector<int32_t>& initialLocationNumbers();

    // The number of cells of the variable table that new cells follow: the
    // static ones, and the dynamic ones too in a dynamic context.
    size_t cellCount() const;

    // Names resolve from entry on, for the analyser as well.
    void setScope(Symbol* entry);
    ScalarsetInfo& getScalarsetInfo() noexcept { return scalarsetInfo; }
    bool hasScalarsets() const { return !scalarsetInfo.isEmpty(); }

    // Some edge update of some process may give a clock a value other than
    // 0. A value whose range cannot be told counts as one that may.
    bool hasNonZeroClockReset();
    bool isNonZeroClockReset(const VORN::expression_t& e);

    // The value of an integer expression computed at compile time, with no
    // state. The code and the cells compiled for it are removed again, also
    // when the evaluation fails (CannotEvaluateExpression, for instance for
    // a division by zero or a read of a state variable).
    int32_t evaluate(const VORN::expression_t& e) override;

    // ---- Expressions ---------------------------------------------------------

    // Appends the code of e. Returns the entry describing the cells at the
    // address the code left, or null when it left a value (an integer on the
    // integer stack, or a double on the floating-point stack).
    Symbol* compileExpression(const VORN::expression_t& e);
    // The integer value of e (the cells of a reference are loaded).
    void compileValue(const VORN::expression_t& e);
    // The address of e; CompileError when e is no reference.
    Symbol* compileReference(const VORN::expression_t& e);
    // The value of e on the floating-point stack; integers are converted
    // when convert is set.
    void compileDouble(const VORN::expression_t& e, bool convert);
    void compileBinary(const VORN::expression_t& e, Opcode intOp, Opcode doubleOp, Opcode trailing);
    // Whether the value of e lives on the floating-point stack.
    static bool isDoubleValued(const VORN::expression_t& e);

    // Adds the term t with a sign into the normal form.
    void normaliseClockTerm(ClockTerms& terms, const VORN::expression_t& t, bool negated);
    // p - q ~ bound (negated bound when negate) tested on the state.
    void compileClockConstraint(const VORN::expression_t& p, const VORN::expression_t& q,
                                bool negate, const VORN::expression_t& bound, bool strict);

    // A copy of body in which every identifier of symbol is the integer
    // constant value, at the identifier's position; untouched leaves shared.
    static VORN::expression_t substitute(const VORN::expression_t& body,
                                         const VORN::symref_t& symbol, int32_t value);
    // The opcode of a one-operand floating-point built-in; nop for others.
    static Opcode builtinOpcode(VORN::nodekind_t kind) noexcept;

    // The evaluated index range of the bound variable of a quantifier or
    // sum; CompileError "$Size_limit_exceeded" past the unrolling limit.
    std::pair<int32_t, int32_t> boundRange(const VORN::expression_t& e);

    // Unrolled quantifiers, sums and analyser sums stop past this many
    // instances.
    static constexpr int64_t MAX_INSTANCES = int64_t(1) << 24;
    // The most static clocks, the reference clock included: a zone spans at
    // most 0x7fff clocks (dbm::zoneblock_t::MAX_DIM), and a query may add
    // "#tau" and "#time".
    static constexpr int64_t MAX_CLOCKS = 0x7fff - 2;

    // ---- Declarations (compile_declaration.cpp) -------------------------------

    // Sizes, index bounds and field offsets of entry and its descendants.
    void computeSize(Symbol* entry);
    // Cells of one function parameter, local or return value, named prefix
    // followed by the entry's name.
    void declareVariable(const std::string& prefix, Symbol* entry, bool dynamic);
    // The initial value of a declaration without initialiser (no position).
    VORN::expression_t defaultInitialiser(Symbol* entry);
    // The values defaultInitialiser's term would leave, appended to ints
    // without building or running the term; false (nothing appended) when
    // some cell of entry is not an integer, boolean or scalar.
    bool appendIntDefaults(Symbol* entry, std::vector<int32_t>& ints);
    // The parts of a default both of those build alike, so that a model is
    // refused alike: the element count of an array type, checked, and the
    // value of an integer or scalar (0, or the lower bound when 0 is out of
    // range).
    int64_t defaultElementCount(const VORN::type_t& type);
    int32_t defaultIntValue(const VORN::type_t& type);
    void appendCheckedIntDefaults(Symbol* entry, std::vector<int32_t>& ints);
    // Runs the initialiser e without a state and puts the integers and doubles
    // it leaves at the front of ints and doubles. True when asReference was
    // asked and e denotes cells; the cells compiling it made are then kept.
    // Code, and otherwise cells, are restored however it ends.
    bool evaluateInitialiser(const VORN::expression_t& e, std::vector<int32_t>& ints,
                             std::vector<double>& doubles, bool asReference);
    // Fills the initial-value queues for entry; the layout then takes one
    // value per cell it creates.
    void prepareInitialValues(Symbol* entry, bool dynamic);
    InitialInt nextInitialInt();
    InitialDouble nextInitialDouble();
    // The cells of an object of type starting at first (one per element of
    // an array), appended to cells and set in bits (grown as needed); the
    // cell after them is returned.
    int32_t cellsOf(int32_t first, const VORN::type_t& type, std::vector<int32_t>& cells,
                    std::vector<uint64_t>& bits);
    // The cells a channel expression (or array of channels) denotes; the
    // empty expression is cell 0.
    void collectCells(const VORN::expression_t& e, std::vector<int32_t>& cells,
                      std::vector<uint64_t>& bits);
    // One copy of the edge per combination of select values, the first
    // select turning fastest; none when a select range is empty.
    std::deque<VORN::edgedecl_t> expandSelect(const VORN::edgedecl_t& edge);
    // The same copies handed to f one at a time, each alive only during
    // its call.
    void forEachSelection(const VORN::edgedecl_t& edge,
                          const std::function<void(const VORN::edgedecl_t&)>& f);
    // Input, output and CSP channels of the processes the declarations name.
    void addIOChannels(const std::list<VORN::iospec_t>& declarations);
    // The values (constants, clock numbers) of constant cells.
    void cellValues(const std::set<int32_t>& cells, std::set<int32_t>& values);
    // The variable of a cell; Bug when there is none.
    Variable* getVariable(int32_t cell) const;

    // ---- User functions (compile_statement.cpp) ------------------------------

    // Lays out the frame of the function entry (its code-address cell first,
    // at the next free cell) and compiles its body.
    void compileFunction(Symbol* function, bool dynamic);
    // Stores the initial value of a block-local variable.
    void initialiseBlockVariable(Symbol* entry, const VORN::expression_t& initialiser);

    // ---- Statements ----------------------------------------------------------

    int32_t visitEmptyStatement(VORN::EmptyStatement* stat) override;
    int32_t visitExprStatement(VORN::ExprStatement* stat) override;
    int32_t visitAssertStatement(VORN::AssertStatement* stat) override;
    int32_t visitForStatement(VORN::ForStatement* stat) override;
    int32_t visitIterationStatement(VORN::IterationStatement* stat) override;
    int32_t visitWhileStatement(VORN::WhileStatement* stat) override;
    int32_t visitDoWhileStatement(VORN::DoWhileStatement* stat) override;
    int32_t visitBlockStatement(VORN::BlockStatement* stat) override;
    // Switch, case, default, break and continue are refused (Bug).
    int32_t visitSwitchStatement(VORN::SwitchStatement* stat) override;
    int32_t visitCaseStatement(VORN::CaseStatement* stat) override;
    int32_t visitDefaultStatement(VORN::DefaultStatement* stat) override;
    int32_t visitIfStatement(VORN::IfStatement* stat) override;
    int32_t visitBreakStatement(VORN::BreakStatement* stat) override;
    int32_t visitContinueStatement(VORN::ContinueStatement* stat) override;
    int32_t visitReturnStatement(VORN::ReturnStatement* stat) override;

    // ---- Run-time expressions (runtime_expressions.cpp) ----------------------

    // Guards, invariants and query predicates, which may hold clock
    // constraints; deadlock stands for the deadlock predicate (null: the
    // predicate is refused). Stamped with e's position.
    ExpressionRef buildExpression(const VORN::expression_t& e, Expression* deadlock);
    // Integer, boolean or (asDouble) floating-point expressions without
    // clock constraints, and the foreach and sum over dynamic instances.
    // With constant given, an integer expression that compiles to a
    // constant gives its value there and no expression (null), so that no
    // shared constant is made for it.
    ExpressionRef buildPositionedExpression(const VORN::expression_t& e, bool asDouble,
                                            int32_t* constant = nullptr);
    // The shared constant of value.
    ExpressionRef buildConstantExpression(int32_t value);
    // The formula tree of an MITL query expression (mitl_formula.cpp), each
    // node stamped with its sub-expression's position.
    base::ref<MitlExpr> buildMitlFormula(const VORN::expression_t& e);
    // Supremum and infimum of e over the clocks it reads.
    ExpressionRef buildClockSupExpression(const VORN::expression_t& e);
    ExpressionRef buildClockInfExpression(const VORN::expression_t& e);
    // An update or other effect, run for its writes; read and write sets set.
    ExpressionRef compileEffect(const VORN::expression_t& e);
    // The progress measures, into the System's progressMeasures.
    void compileProgressMeasures(const std::list<VORN::progressdecl_t>& measures);
    // A location of process (the last static process unless dynamic) with
    // its invariant, rates and cost rate.
    void compileLocation(Symbol* entry, bool dynamic, Process* process);
    // The clock constraints among the conjuncts of e; empty when none.
    static VORN::expression_t clockPart(const VORN::expression_t& e);
    // A comparison over clocks as a clock-constraint expression; a rate
    // equation goes to the current location instead (constant 1).
    ExpressionRef buildClockConstraint(const VORN::expression_t& e);

    // ---- Dynamic process instances (dynamic_processes.cpp) --------------------

    // The parameters of dynamic template tmpl.
    int32_t parameterCount(int32_t tmpl) override;
    // Starts an instance of dynamic template tmpl in the concrete state
    // behind state: a free compiled instance of the state's pool, else one
    // compiled for another state, else a new one. Its variables start from
    // the arguments and their initial values, and it is placed in its
    // initial location; the result is its process number. A state without
    // pools (a symbolic one) is refused with CannotEvaluateExpression at
    // position before anything changes.
    int32_t spawnDynamicProcess(int32_t tmpl, const std::vector<int32_t>& arguments,
                                PublicState* state, VORN::srcspan_t position) override;
    // A new process of the template, its cells in the dynamic part.
    Process* compileDynamicProcess(VORN::tmpldecl_t* dynamicTemplate,
                                   const std::vector<int32_t>& arguments);
    // Compiles the instances of another compilation of the same model, in
    // their order, placing none of them in a state.
    void recompileInstances(const std::vector<CompiledInstance>& instances);
    // The start values of a spawned process's locals, parameters (from the
    // arguments), clocks and floating-point variables.
    void initialiseProcessVariables(PublicState* state, Process* process,
                                    const std::vector<int32_t>& arguments);
    // The arguments as the parameters of the compiled instance take them;
    // CompileError "$Initial_value_out_of_range" for one outside its
    // parameter's range, as when the instance was compiled for it.
    std::vector<int32_t> spawnValues(const Process* process,
                                     const std::vector<int32_t>& arguments) const;
    // The template's accesses to instance variables that the process has
    // not compiled yet.
    void compileDynamicEvaluations(Process* process, VORN::tmpldecl_t* dynamicTemplate);
    // foreach and sum over the living instances of a dynamic template.
    ExpressionRef buildDynamicInstanceExpression(const VORN::expression_t& e);
    // The document's dynamic template of that number; Bug when none.
    VORN::tmpldecl_t* dynamicTemplateNumber(int32_t number) const;

    // ---- Gantt charts (gantt.cpp) --------------------------------------------

    // One row per combination of chart parameter values, appended to the
    // System's charts.
    void compileGanttCharts(const std::list<VORN::ganttdecl_t>& charts);

    // ---- Layout, processes, priorities, the system ---------------------------

    // Creates the run-time variables of entry (layout.cpp). True for a global
    // entry that adds to the state.
    bool layout(Symbol* entry, Process* process, const std::string& prefix, bool dynamic);
    // One process, or for a process set every process of it (null then);
    // values holds the free parameters chosen so far (compile_processes.cpp).
    Process* compileProcess(const std::string& name, Symbol* entry, std::vector<int32_t>& values,
                            bool dynamic);
    // alike: the edge made for the previous value of the same select range,
    // whose shared part the new edge starts from (see Edge), or null.
    // Without texts, the label texts are left for setLabelTexts.
    EdgeRef compileEdge(Process* process, const VORN::edgedecl_t& edge, const Edge* alike = nullptr,
                        bool texts = true);
    // Room in the code for the given number of values more of a select
    // range, each emitting the given number of words.
    void reserveForValues(int32_t words, size_t runs, int64_t values);
    // The clock part of a guard is the one lastClockGuard holds.
    bool sharesLastClockGuard(const VORN::expression_t& clocks) const;
    // The clock guard of lastClockGuard when made, the clock guard of edge
    // (a copy of one select value, whose discrete guard never holds where
    // neverHolds is set), differs from it only in constant bounds that hold
    // each copy's value times a small factor plus a constant: the copies
    // then share one guard (see SelectClockExpr, and shared is set);
    // otherwise made, which the next copy compares with.
    ExpressionRef sameClocksAsLastCopy(ExpressionRef made, bool neverHolds, Edge* edge,
                                       bool& shared);
    // The expression of the label's last copy when made runs the same code
    // (its code, just emitted, then taken back); otherwise made, which the
    // next copy then compares with. For the discrete guard and the update of
    // edge, a copy of one select value (copyValue), the same also holds when
    // the code differs only in operands that follow each copy's value: the
    // copies then share one code whose instructions with such operands take
    // their select form (see SelectProgramExpression), and shared is set.
    ExpressionRef sameAsLastCopy(ExpressionRef made, int32_t start, BuiltCode& last,
                                 Edge* edge = nullptr, bool* shared = nullptr);
    void forgetLastCopies();
    EdgeRef compileBranchEdge(Process* process, const VORN::edgedecl_t& entering,
                              const VORN::edgedecl_t& leaving, const Edge* alike = nullptr);
    // The channel priority relation of the document (priorities.cpp).
    void compileChannelPriorities();
    // The executable model of the document (compile_system.cpp). On failure
    // the compiler keeps no System, Program, analyser or symbol tree.
    System* compileSystem();
    // The listings of dumps.cpp.
    void writeDebugDump(std::ostream& os) const;
    void writeCompileOnlyDump(std::ostream& os) const;

private:
    Symbol* compileIdentifier(const VORN::expression_t& e);
    Symbol* compileElement(const VORN::expression_t& e);
    Symbol* compileMember(const VORN::expression_t& e);
    Symbol* compileInlineIf(const VORN::expression_t& e);
    void compileAnd(const VORN::expression_t& e);
    void compileOr(const VORN::expression_t& e);
    void compileEquality(const VORN::expression_t& e);
    void compileList(const VORN::expression_t& e);
    void compileQuantifier(const VORN::expression_t& e);
    void compileBuiltin(const VORN::expression_t& e);
    void compileClockComparison(const VORN::expression_t& e);
    // Whether the dispatch sends e to the clock path.
    static bool isClockComparison(const VORN::expression_t& e);
    // Assignments, increments, calls and the expressions over dynamic
    // template instances (compile_reference.cpp).
    Symbol* compilePending(const VORN::expression_t& e);
    Symbol* compileAssignment(const VORN::expression_t& e);
    Symbol* compileCompoundAssignment(const VORN::expression_t& e);
    Symbol* compileIncrement(const VORN::expression_t& e);
    Symbol* compileCall(const VORN::expression_t& e);
    void compileSpawn(const VORN::expression_t& e);
    void compileExit(const VORN::expression_t& e);
    void compileNumOf(const VORN::expression_t& e);
    void compileDynamicEval(const VORN::expression_t& e);
    void compileDynamicQuantifier(const VORN::expression_t& e);
    // The dynamic template an expression names; CompileError when none.
    VORN::tmpldecl_t* dynamicTemplateOf(const VORN::expression_t& name,
                                        const VORN::expression_t& at);
    // The function whose body is being compiled, and for every compiled
    // function declaration the declarations it calls directly or
    // indirectly: a call that closes a cycle is refused. Declarations are
    // the document's and outlive every symbol tree built from them.
    Symbol* currentFunction = nullptr;
    std::map<const VORN::funcdecl_t*, std::set<const VORN::funcdecl_t*>> callees;
    void emit(const VORN::expression_t& e, Opcode op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
    // Emits a jump with a placeholder target and returns its address.
    int32_t emitJump(const VORN::expression_t& e, Opcode op);
    void patchJump(int32_t at, int32_t target);
    Symbol* resolve(const VORN::symref_t& symbol) const;
    // Run-time expression helpers (runtime_expressions.cpp).
    ExpressionRef buildClockBound(const VORN::expression_t& e, bool infimum);
    void writeExpressionLine(int32_t start, const CellSet& reads, const CellSet& writes,
                             const VORN::expression_t& e);
    // The next double initial value, or the next integer one converted
    // when an integral initialiser left no double (layout.cpp).
    InitialDouble nextInitialValueOfDouble();
    // compileSystem without its clean-up, and the clean-up: no System,
    // Program, analyser, symbol tree or scalar-set information is kept.
    System* compileSystemSteps();
    void discardSystem() noexcept;
    // The processes of a process set, one level of free parameters at a
    // time (compile_processes.cpp).
    void compileProcessSet(const std::string& name, Symbol* entry, std::vector<int32_t>& values);
    // Edges and edge counting of compileProcess.
    void compileEdges(Process* process, VORN::tmpldecl_t* templ);
};

// The cells a query adds to the variable table of a compiled model (the
// instance variables of MITL quantifiers), removed again when the query
// ends, however it ends, together with the state slots they took. Cells
// that instances compiled meanwhile are numbered after stay, since the
// instances' code names those later cells by number.
class QueryVariables {
public:
    QueryVariables() = default;
    ~QueryVariables() { release(); }
    QueryVariables(const QueryVariables&) = delete;
    QueryVariables& operator=(const QueryVariables&) = delete;

    // Notes the variable table of the compiler's System as it is now.
    void mark(Compiler& compiler);
    // Cuts the table back to the mark, when it was taken and nothing that
    // stays depends on the cells after it.
    void release() noexcept;

private:
    base::ref<System> system;
    size_t statics = 0;
    size_t dynamics = 0;
    size_t processes = 0;
    uint64_t intSlots = 0;
    uint64_t dynamicIntSlots = 0;
    uint64_t metaSlots = 0;
    uint64_t fpSlots = 0;
    uint64_t dynamicFPSlots = 0;
};

// Restores the code and the variable table of a compiler as they were at
// construction when it ends, however the scope is left: the frame of a
// compile-time evaluation.
class CompileTimeScope {
public:
    explicit CompileTimeScope(Compiler& compiler);
    ~CompileTimeScope();
    CompileTimeScope(const CompileTimeScope&) = delete;
    CompileTimeScope& operator=(const CompileTimeScope&) = delete;

    // Where the scope's code starts.
    int32_t start() const noexcept { return codeStart; }

private:
    Compiler& compiler;
    int32_t codeStart;
    size_t cells;
};
