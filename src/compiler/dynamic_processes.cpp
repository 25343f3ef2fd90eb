// Instances of dynamic templates: compiled when a running model first
// spawns one in a concrete state of the statistical simulation, reused by
// later spawns of the same state, and the run-time expressions that range
// over the living instances (foreach and sum).

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "compiler/bound_name.h"
#include "compiler/compiler.h"
#include "compiler/runtime_support.h"
#include "model/concrete_state.h"
#include "model/process.h"
#include "model/system.h"
#include "model/variable.h"
#include "modellib/records.h"
#include "modellib/system.h"

using VORN::expression_t;
using K = VORN::nodekind_t;
using namespace compiler_support;

namespace {

// The body of a foreach or a dynamic sum evaluated for its value, with the
// clock-valued operands bracketed as the concrete simulation needs them.
class InstanceBody : public Expression {
public:
    explicit InstanceBody(ExpressionRef held) : held(std::move(held)) {}

    void accept(ExpressionVisitor& visitor) override { held->accept(visitor); }
    ExpressionRef negate() override { return ExpressionRef(new InstanceBody(held->negate())); }
    int32_t evaluate(PublicState* state) override
    {
        state->beginEvaluation();
        const int32_t value = held->evaluate(state);
        state->endEvaluation();
        state->resultRegister = static_cast<double>(value);
        return value;
    }

private:
    ExpressionRef held;
};

// Restores what compiling an instance changes on the compiler, however the
// compilation ends.
class DynamicContext {
public:
    explicit DynamicContext(Compiler& compiler)
        : compiler(compiler), scope(compiler.currentScope), location(compiler.currentLocation)
    {
        compiler.dynamicContext = true;
    }
    ~DynamicContext()
    {
        compiler.dynamicContext = false;
        compiler.currentDynamicProcess = nullptr;
        compiler.currentLocation = location;
        compiler.setScope(scope);
    }
    DynamicContext(const DynamicContext&) = delete;
    DynamicContext& operator=(const DynamicContext&) = delete;

private:
    Compiler& compiler;
    Symbol* scope;
    Location* location;
};

// Undoes what compiling a dynamic instance added to the System when the
// compilation fails, so that a failed spawn leaves no instance behind: no
// process slot, no cells, no count of compiled edges. Compiled code, the
// instance's symbol frame and its locations stay unreferenced.
class InstanceCompilation {
public:
    explicit InstanceCompilation(Compiler& compiler)
        : compiler(compiler),
          system(*compiler.system),
          processes(system.dynamicProcesses.size()),
          cells(system.dynamicVariables.size()),
          intSlots(system.dynamicIntSlots),
          fpSlots(system.dynamicFPSlots),
          edges(compiledEdges())
    {}
    InstanceCompilation(const InstanceCompilation&) = delete;
    InstanceCompilation& operator=(const InstanceCompilation&) = delete;
    ~InstanceCompilation()
    {
        if (kept) return;
        for (size_t p = processes; p < system.dynamicProcesses.size(); ++p) {
            compiler.spawnArguments.erase(system.dynamicProcesses[p].get());
            keepAlive(system.dynamicProcesses[p].get());
        }
        system.dynamicProcesses.resize(std::min(processes, system.dynamicProcesses.size()));
        for (size_t v = cells; v < system.dynamicVariables.size(); ++v)
            keepAlive(system.dynamicVariables[v].get());
        // Dynamic ids follow every static one, "#time" included when the
        // instance brought it.
        if (system.dynamicVariables.size() > cells)
            system.truncateVariables(system.variables.size() + cells);
        system.dynamicIntSlots = intSlots;
        system.dynamicFPSlots = fpSlots;
        compiledEdges() = edges;
        // Nothing compiled later may fold into the code of the failure.
        compiler.program->getAddress();
        system.clearStatePool();
    }
    void keep() noexcept { kept = true; }

private:
    // Runs while an exception unwinds: when memory is too short to note the
    // object, it is kept by a count of its own, for ever.
    void keepAlive(base::Object* object) noexcept
    {
        try {
            compiler.failedInstances.emplace_back(object);
        } catch (...) {
            object->incRef();
        }
    }

    Compiler& compiler;
    System& system;
    size_t processes;
    size_t cells;
    uint64_t intSlots;
    uint64_t fpSlots;
    int64_t edges;
    bool kept = false;
};

} // namespace

VORN::tmpldecl_t* Compiler::dynamicTemplateNumber(int32_t number) const
{
    std::vector<VORN::tmpldecl_t*>& templates = document->getDynamicTemplates();
    if (number < 0 || static_cast<size_t>(number) >= templates.size())
        throw Bug("Dynamic template number out of range");
    return templates[static_cast<size_t>(number)];
}

int32_t Compiler::parameterCount(int32_t tmpl)
{
    const VORN::scope_t& parameters = dynamicTemplateNumber(tmpl)->parameters;
    return parameters.empty() ? 0 : static_cast<int32_t>(parameters.getSize());
}

Process* Compiler::compileDynamicProcess(VORN::tmpldecl_t* dynamicTemplate,
                                         const std::vector<int32_t>& arguments)
{
    if (!rootScope || !system) throw Bug("Spawn before the model is compiled");
    InstanceCompilation compilation(*this);
    DynamicContext context(*this);
    Symbol* frame = rootScope->declareDynamicInstance(dynamicTemplate);
    setScope(frame);
    std::vector<int32_t> values = arguments;
    const std::string name =
        dynamicTemplate->symbol.empty() ? std::string() : dynamicTemplate->symbol.getName();
    Process* process = compileProcess(name, frame, values, true);
    if (process == nullptr) throw Bug("Dynamic instance without a process");
    process->entry = frame;
    setScope(frame->parent);
    process->analyseClocks(system.get(), false, true);
    compilation.keep();
    return process;
}

std::vector<int32_t> Compiler::spawnValues(const Process* process,
                                           const std::vector<int32_t>& arguments) const
{
    std::vector<int32_t> values = arguments;
    const auto found = spawnArguments.find(process);
    if (found == spawnArguments.end()) return values;
    const std::vector<SpawnArgument>& parameters = found->second;
    for (size_t i = 0; i < values.size() && i < parameters.size(); ++i) {
        const SpawnArgument& parameter = parameters[i];
        if (parameter.boolean) {
            values[i] = values[i] != 0 ? 1 : 0;
        } else if (values[i] < parameter.lower || values[i] > parameter.upper) {
            // Where compiling the instance for the value reports it.
            throw CompileError("$Initial_value_out_of_range");
        }
    }
    return values;
}

int32_t Compiler::spawnDynamicProcess(int32_t tmpl, const std::vector<int32_t>& arguments,
                                      PublicState* state, VORN::srcspan_t position)
{
    // Only a concrete state of the statistical simulation keeps the pools
    // of instances; nothing is touched before that is known.
    ConcreteState* concrete = state != nullptr ? state->getConcreteState() : nullptr;
    InstanceTable* table = concrete != nullptr ? concrete->getInstances() : nullptr;
    if (table == nullptr) {
        throw CannotEvaluateExpression("Can not get concrete or process state for SMC",
                                       position.start, position.end, -1);
    }
    VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateNumber(tmpl);
    if (static_cast<size_t>(tmpl) >= table->size()) throw Bug("Dynamic template without a pool");
    concrete->reserveDynamicProcesses(system->dynamicProcesses.size());

    TemplateInstances& pool = (*table)[static_cast<size_t>(tmpl)];
    if (pool.liveCount < 0 || static_cast<size_t>(pool.liveCount) != pool.ids.size() ||
        static_cast<size_t>(pool.liveCount) > pool.processes.size())
        throw Bug("Inconsistent pool of dynamic instances");
    const auto n = static_cast<size_t>(pool.liveCount);
    // Everything that can fail comes before the pool and the state change:
    // a spawn that fails leaves neither a living nor a compiled instance.
    Process* process = n < pool.processes.size() ? pool.processes[n].get() : nullptr;
    // A pool that holds as many instances as the system has cannot be
    // lent one: a run that spawns at every step must not scan them all.
    if (process == nullptr && pool.processes.size() < system->dynamicProcesses.size()) {
        // An instance compiled for another state (an earlier run of the
        // same query, say) is taken over before a new one is compiled, so
        // that repeated runs do not compile an instance each.
        std::unordered_set<const Process*> held;
        held.reserve(pool.processes.size());
        for (const ProcessRef& p : pool.processes) held.insert(p.get());
        for (const ProcessRef& p : system->dynamicProcesses) {
            if (p->dynamicTemplateIndex == tmpl && held.count(p.get()) == 0) {
                process = p.get();
                break;
            }
        }
    }
    std::vector<int32_t> values;
    if (process == nullptr) {
        InstanceCompilation compilation(*this);
        process = compileDynamicProcess(dynamicTemplate, arguments);
        compileDynamicEvaluations(process, dynamicTemplate);
        values = spawnValues(process, arguments);
        compilation.keep();
        compiledInstances.push_back({tmpl, arguments});
    } else {
        values = spawnValues(process, arguments);
        compileDynamicEvaluations(process, dynamicTemplate);
    }
    if (n >= pool.processes.size()) {
        pool.processes.emplace_back(process);
        // The location vector covers every dynamic process of the system.
        if (concrete->getDynamicProcessSlots() < system->dynamicProcesses.size() &&
            !concrete->growLocations(system->dynamicProcesses.size() -
                                     concrete->getDynamicProcessSlots()))
            throw Bug("Failed to allocate space for extended location vector");
    }
    process->instancePosition = static_cast<int32_t>(n);
    pool.ids.push_back(process->id);
    pool.liveCount = static_cast<int64_t>(n) + 1;

    // The values of every dynamic cell the system has now; cells an earlier
    // instance left keep their values until that instance starts again.
    std::vector<int32_t>& ints = concrete->getIntValues();
    const size_t intCells = system->intSlots + system->dynamicIntSlots;
    if (ints.size() < intCells) ints.resize(intCells, 0);
    std::vector<double>& doubles = concrete->getFPValues();
    const size_t fpCells = system->fpSlots + system->dynamicFPSlots;
    if (doubles.size() < fpCells) doubles.resize(fpCells, 0.0);
    const size_t clocks = system->clocks.size() + system->dynamicClocks.size();
    if (clocks > 0) concrete->getClockValues().at(*system, static_cast<uint32_t>(clocks - 1));

    initialiseProcessVariables(concrete, process, values);
    if (state != concrete) {
        // A wrapper with integer values of its own (the simultaneous
        // assignment of an update) sees the new instance's values too.
        std::vector<int32_t>& own = state->getIntValues();
        if (&own != &ints) {
            if (own.size() < ints.size()) own.resize(ints.size(), 0);
            for (const base::ref<Variable>& v : process->localVariables)
                if (dynamic_cast<StateVariable*>(v.get()) != nullptr)
                    v->setValue(state, v->getValue(concrete));
            for (const base::ref<Variable>& v : process->parameterVariables)
                if (dynamic_cast<StateVariable*>(v.get()) != nullptr)
                    v->setValue(state, v->getValue(concrete));
        }
    }
    concrete->setLocation(static_cast<uint32_t>(process->id), process->initial);
    return process->id;
}

void Compiler::recompileInstances(const std::vector<CompiledInstance>& instances)
{
    for (const CompiledInstance& instance : instances) {
        VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateNumber(instance.tmpl);
        InstanceCompilation compilation(*this);
        Process* process = compileDynamicProcess(dynamicTemplate, instance.arguments);
        compileDynamicEvaluations(process, dynamicTemplate);
        compilation.keep();
        compiledInstances.push_back(instance);
    }
}

void Compiler::initialiseProcessVariables(PublicState* state, Process* process,
                                          const std::vector<int32_t>& arguments)
{
    for (const base::ref<Variable>& v : process->localVariables) v->initialise(state, v->initial);
    const size_t n = std::min(arguments.size(), process->parameterVariables.size());
    for (size_t i = 0; i < n; ++i) process->parameterVariables[i]->initialise(state, arguments[i]);
    for (const base::ref<Variable>& v : process->clockVariables) {
        if (auto* clock = dynamic_cast<ClockVariable*>(v.get()))
            clock->initialiseFP(state, clock->getInitialClockValue());
    }
    for (const base::ref<Variable>& v : process->fpVariables) {
        if (auto* variable = dynamic_cast<FPVariable*>(v.get()))
            variable->initialiseFP(state, variable->getInitialFPValue());
    }
}

void Compiler::compileDynamicEvaluations(Process* process, VORN::tmpldecl_t* dynamicTemplate)
{
    const std::vector<expression_t>& accesses = dynamicTemplate->compiledExpressions;
    if (process->accessExpressions.size() >= accesses.size()) return;
    if (process->entry == nullptr) throw Bug("Dynamic process without its frame");
    struct Restore {
        Compiler& compiler;
        Symbol* scope;
        bool dynamic;
        ~Restore()
        {
            compiler.setScope(scope);
            compiler.dynamicContext = dynamic;
        }
    } restore{*this, currentScope, dynamicContext};
    setScope(process->entry);
    // Cells an access needs (a call's return value) belong with the
    // instance's.
    dynamicContext = true;
    // By index: compiling an access may itself add accesses to the list.
    for (size_t k = process->accessExpressions.size(); k < accesses.size(); ++k)
        process->accessExpressions.push_back(compileEffect(accesses[k]));
}

ExpressionRef Compiler::buildDynamicInstanceExpression(const expression_t& e)
{
    // Operands: the bound name, the dynamic template, the body.
    const bool sum = e.getKind() == K::SUM_DYNAMIC;
    VORN::tmpldecl_t* dynamicTemplate = dynamicTemplateOf(e[1], e);
    if (e[0].empty() || e[0].getSymbol().empty()) failAt(e, "$Cannot_build_expression");
    const std::string bound = e[0].getSymbol().getName();
    const expression_t& body = e[2];

    Variable* instance = sum ? system->addStateVariable("SUM", -1, INT_MAX, -1, true)
                             : system->addSystemMetaVariable("FOREACH", -1, INT_MAX, -1, true);
    // The name means the instance variable in the body only.
    BoundName binding(*this, bound, instance, dynamicTemplate);

    if (sum) {
        // A double body leaves its value in the result register, where the
        // sum reads it; the others are conditions and integers.
        ExpressionRef built = isDoubleValued(body)
                                  ? buildPositionedExpression(body, true)
                                  : ExpressionRef(new InstanceBody(buildExpression(body, nullptr)));
        ExpressionRef result(new DynamicSumExpression(dynamicTemplate, built, instance));
        result->floatResult = true;
        return result;
    }
    const VORN::type_t type = body.getType();
    ExpressionRef built = type.isGuard() || type.isInvariant() || type.isIntegral()
                              ? ExpressionRef(new InstanceBody(buildExpression(body, nullptr)))
                              : buildPositionedExpression(body, true);
    return ExpressionRef(
        new ForeachExpr(body.toString(), dynamicTemplate->dynamicIndex, instance, built));
}
