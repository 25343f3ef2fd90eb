/*
 * Builds and maintains the variable and process tables of a model and the pool of free states. The
 * factories take an id, file it in the list for the storage kind, hand out a value slot where the
 * value lives in the state, and end in registerVariable, which assigns the same id and keeps the
 * reference. That agreement holds only while nothing else is registered between taking the id and
 * registering. Meta variables declared by the model keep their values in the variable objects, so
 * a step that is tried and refused needs the note and take-back methods. Adding or removing
 * "#time", or removing "#tau", empties the pool first, because pooled states have the old number
 * of clocks.
 */
#include "model/system.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <typeinfo>

#include <boost/format.hpp>

#include "base/exceptions.h"
#include "model/state.h"

namespace {

// For name "b" and index 3 the result is "b[3]". The 64-bit index lets callers add an offset to a
// large first index without overflow.
std::string elementName(const std::string& name, int64_t index)
{
    return (boost::format("%1%[%2%]") % name % index).str();
}

} // namespace

int32_t IncrementVariable::evaluate(PublicState* state)
{
    variable->incrementValue(state, 1);
    return 0;
}

// The pool holds raw pointers, so its states must be deleted here; destroying the deque alone
// would leak them.
System::~System() { clearStatePool(); }

void System::accept(ModelVisitor& visitor)
{
    for (const ProcessRef& process : processes) process->accept(visitor);
    visitor.visitSystem(this);
}

// ---- Processes -------------------------------------------------------------------------

Variable* System::addProcess(ProcessRef process, bool dynamic)
{
    // With 3 static processes and 1 dynamic one, the next dynamic process gets number 4, which
    // getProcess maps back to dynamic entry 1. The number is fixed here, so a static process added
    // after a dynamic one would shift that mapping.
    const size_t number = dynamic ? processes.size() + dynamicProcesses.size() : processes.size();
    process->id = static_cast<int32_t>(number);
    (dynamic ? dynamicProcesses : processes).push_back(std::move(process));
    return addConstant(static_cast<int32_t>(number), dynamic);
}

Process* System::findProcess(const std::string& name) const
{
    for (const ProcessRef& process : processes) {
        if (process->name == name) return process.get();
    }
    return nullptr;
}

Process* System::getProcess(int64_t number) const noexcept
{
    if (number < 0) return nullptr;
    const size_t n = static_cast<size_t>(number);
    if (n < processes.size()) return processes[n].get();
    // The static test above guarantees that the subtraction cannot wrap. With 3 static and 2
    // dynamic processes, 4 gives the second dynamic one and 5 gives null.
    if (n - processes.size() < dynamicProcesses.size())
        return dynamicProcesses[n - processes.size()].get();
    return nullptr;
}

void System::analyseClockUsage()
{
    for (const ProcessRef& process : processes) process->computeClockUsage(this);
}

void System::analyseProcesses()
{
    // The copy analysis flag is read at this point, so it has to be set, by compiling the clock
    // assignments, before this walk runs.
    for (const ProcessRef& process : processes)
        process->analyseClocks(this, clockCopyAnalysis, false);
}

// ---- Registration and factories --------------------------------------------------------

Variable* System::registerVariable(Variable* variable, bool dynamic)
{
    // A reference is held from the start so that the throw below drops the new variable instead of
    // leaking it.
    base::ref<Variable> held(variable);
    // Read and write sets hold ids as int32.
    if (variables.size() + dynamicVariables.size() >= INT32_MAX)
        throw Bug("Too many variables for their ids");
    if (dynamic) {
        // "#time" must be the last static variable before any dynamic one.
        if (timeClock == -1) addTimeClock();
        // The id is computed after "#time" may have been added, since that registration goes
        // through this same method and raises the static count by one.
        const uint64_t id = variables.size() + dynamicVariables.size();
        variable->id = static_cast<uint32_t>(id);
        variable->reads.insert(static_cast<int32_t>(id));
        variable->dynamic = true;
        dynamicVariables.push_back(held);
    } else {
        const uint64_t id = variables.size();
        variable->id = static_cast<uint32_t>(id);
        variable->reads.insert(static_cast<int32_t>(id));
        variables.push_back(held);
    }
    return variable;
}

namespace {

// The id the next variable will receive. The first dynamic variable brings
// "#time" with it, so that is added before the id is taken; otherwise the
// id lists would name the variable one below its actual id.
struct NextId {
    System& system;
    uint64_t operator()(bool dynamic) const
    {
        if (!dynamic) return system.variables.size();
        // With static ids 0 to 9 taken and no "#time" yet, the clock becomes 10 and the first
        // dynamic variable gets 11. registerVariable then finds the clock in place and arrives at
        // 11 as well.
        if (system.timeClock == -1) system.addTimeClock();
        return system.variables.size() + system.dynamicVariables.size();
    }
};

} // namespace

Variable* System::addClock(const std::string& name, bool dynamic, double initial)
{
    // Must come before the clock number is computed: for the first dynamic clock this call also
    // adds "#time", which the number has to count. With 4 static clocks including "#time", the
    // first dynamic clock is number 4 + 1 - 1 = 4.
    const uint64_t id = NextId{*this}(dynamic);
    (dynamic ? dynamicClocks : clocks).push_back(id);
    // Counted over the static clocks followed by the dynamic ones.
    const int32_t number = static_cast<int32_t>(dynamic ? clocks.size() + dynamicClocks.size() - 1
                                                        : clocks.size() - 1);
    return registerVariable(new ClockVariable(name, number, initial), dynamic);
}

Variable* System::addConstant(int32_t value, bool dynamic)
{
    // A constant takes an id but no value slot, and its id goes into none of the id lists.
    return registerVariable(new ConstantVariable(value, dynamic), dynamic);
}

Variable* System::addConstantFP(bool dynamic, double value)
{
    return registerVariable(new ConstantFPVariable(value), dynamic);
}

Variable* System::addLocationVariable(uint32_t process, Location* location, bool dynamic)
{
    return registerVariable(new LocationVariable(location->name, process, location), dynamic);
}

Variable* System::addSystemMetaFPVariable(const std::string& name, bool dynamic, double initial)
{
    // The value lives in the variable object, so no slot is taken. resetMetaValues reaches the
    // variable only once noteDeclaredMeta has listed it.
    return registerVariable(new SystemMetaFPVariable(name, initial), dynamic);
}

Variable* System::addStateVariable(const std::string& name, int32_t lower, int32_t upper,
                                   int32_t initial, bool dynamic)
{
    const uint64_t id = NextId{*this}(dynamic);
    uint64_t slot;
    if (dynamic) {
        dynamicIntVariables.push_back(id);
        dynamicStateVariables.push_back(id);
        // Dynamic slots lie behind the static ones: with 6 static slots the first two dynamic
        // variables get 6 and 7. The static count must be final by then, or a later static integer
        // would be given slot 6 too.
        slot = intSlots + dynamicIntSlots++;
    } else {
        intVariables.push_back(id);
        stateVariables.push_back(id);
        slot = intSlots++;
    }
    return registerVariable(new StateVariable(initial, lower, upper, name, slot), dynamic);
}

base::ref<ArrayCellBlock> System::newArrayCells(const std::string& name, int64_t firstIndex,
                                                size_t count)
{
    // The block fixes its first id as the current static count, so its cells have to be added
    // next, with no other static variable in between.
    return base::ref<ArrayCellBlock>(new ArrayCellBlock(name, firstIndex, variables.size(), count));
}

Variable* System::addArrayCell(ArrayCellBlock& cells, int32_t lower, int32_t upper, int32_t initial)
{
    // The cell's name is told by its id: it must be the one the block expects.
    const uint64_t id = variables.size();
    // For a block made when 20 static variables existed, the first cell must get id 20 and the
    // third 22; anything else would give the cell another element's name.
    if (id != cells.nextId()) throw Bug("An array cell out of its place");
    // The cell takes the current slot number, and the counter and id lists move on only after
    // registration, so a throw there leaves them unchanged.
    StateVariable* cell = StateVariable::inBlock(cells, initial, lower, upper, intSlots);
    registerVariable(cell, false);
    intVariables.push_back(id);
    stateVariables.push_back(id);
    ++intSlots;
    return cell;
}

Variable* System::addStateMetaVariable(const std::string& name, int32_t lower, int32_t upper,
                                       int32_t initial)
{
    // These variables are static only, so the static count is the next id and NextId is not
    // needed. Slots are counted apart from the integer ones, as they index the meta vector.
    const uint64_t id = variables.size();
    metaVariables.push_back(id);
    stateVariables.push_back(id);
    const uint64_t slot = metaSlots++;
    return registerVariable(new StateMetaVariable(initial, lower, upper, name, slot), false);
}

Variable* System::addFPVariable(const std::string& name, bool dynamic, double initial)
{
    const uint64_t id = NextId{*this}(dynamic);
    uint64_t slot;
    if (dynamic) {
        dynamicFPVariables.push_back(id);
        dynamicStateVariables.push_back(id);
        slot = fpSlots + dynamicFPSlots++;
    } else {
        fpVariables.push_back(id);
        stateVariables.push_back(id);
        slot = fpSlots++;
    }
    return registerVariable(new FPVariable(name, slot, initial), dynamic);
}

Variable* System::addSystemMetaVariable(const std::string& name, int32_t lower, int32_t upper,
                                        int32_t initial, bool dynamic)
{
    const uint64_t id = NextId{*this}(dynamic);
    // Static and dynamic ids share this one list, unlike the integer and floating-point kinds,
    // because no slot in a state depends on the difference.
    systemMetaVariables.push_back(id);
    return registerVariable(new SystemMetaVariable(initial, lower, upper, name), dynamic);
}

std::vector<Variable*> System::addStateBitVariables(const std::string& name, int32_t first,
                                                    const std::vector<bool>& bits)
{
    std::vector<Variable*> result;
    result.reserve(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint32_t bit = static_cast<uint32_t>(i % 32);
        // A new slot opens at elements 0, 32, 64 and so on, and none for an empty array. For 40
        // elements, element 35 is bit 3 of the second slot. Each element still has its own id, so
        // several ids in the integer list share a slot.
        if (bit == 0) ++intSlots;
        const uint64_t id = variables.size();
        intVariables.push_back(id);
        stateVariables.push_back(id);
        Variable* v = new StateBitVariable(elementName(name, int64_t(first) + int64_t(i)), bit,
                                           bits[i], intSlots - 1);
        result.push_back(registerVariable(v, false));
    }
    return result;
}

std::vector<Variable*> System::addSystemMetaVariableArray(const std::string& name, int32_t first,
                                                          const std::vector<bool>& bits)
{
    std::vector<Variable*> result;
    result.reserve(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        // The id is read before registration, which raises the static count. Elements are not
        // packed here: each is a variable of its own with range 0 to 1.
        systemMetaVariables.push_back(variables.size());
        Variable* v = new SystemMetaVariable(bits[i] ? 1 : 0, 0, 1,
                                             elementName(name, int64_t(first) + int64_t(i)));
        result.push_back(registerVariable(v, false));
    }
    return result;
}

// ---- Declared meta variables ----------------------------------------------------------

void System::resetMetaValues()
{
    for (uint64_t id : declaredMetaVariables) {
        Variable* variable = getVariable(id);
        // The floating-point kind is reset from its declared value and the others from their
        // integer initial value. The state argument is null because these values are not held in a
        // state.
        if (auto* fp = dynamic_cast<SystemMetaFPVariable*>(variable))
            fp->setFPValue(nullptr, fp->declaredValue());
        else if (variable != nullptr)
            variable->setValue(nullptr, variable->initial);
    }
}

std::vector<double> System::metaValues() const
{
    std::vector<double> values;
    readMetaValues(values);
    return values;
}

void System::readMetaValues(std::vector<double>& values) const
{
    values.clear();
    values.reserve(declaredMetaVariables.size());
    for (uint64_t id : declaredMetaVariables) {
        const Variable* variable = getVariable(id);
        // A missing variable still contributes 0.0, so that position k keeps belonging to the k-th
        // declared id when the values are restored. Integers pass through double unchanged, since
        // it represents every 32-bit integer exactly.
        values.push_back(variable != nullptr ? variable->getFPValue(nullptr) : 0.0);
    }
}

void System::restoreMetaValues(const std::vector<double>& values)
{
    // The list may have changed length since the values were read; only the positions both have
    // are written back.
    const size_t n = std::min(values.size(), declaredMetaVariables.size());
    for (size_t k = 0; k < n; ++k) {
        Variable* variable = getVariable(declaredMetaVariables[k]);
        if (variable != nullptr) variable->setFPValue(nullptr, values[k]);
    }
}

void System::noteStepTaking(const void* target)
{
    if (declaredMetaVariables.empty()) return;
    // Every successor of a search passes here: the buffer is kept.
    readMetaValues(metaBeforeStep);
    // Only one step is remembered: a later note replaces both the values and the target.
    stepTarget = target;
}

void System::refuseStep(const void* target)
{
    // A state other than the one last noted is ignored, because the saved values belong to a
    // different step.
    if (target != nullptr && target == stepTarget) takeBackStep();
}

void System::takeBackStep()
{
    if (stepTarget == nullptr) return;
    restoreMetaValues(metaBeforeStep);
    // Clearing the target makes a second call do nothing, so values written after the take-back
    // are not overwritten by the old ones.
    stepTarget = nullptr;
}

MetaValuesKept::MetaValuesKept(System& system) : system(system)
{
    // An empty vector doubles as the mark that there is nothing to restore, which the destructor
    // tests.
    if (!system.declaredMetaVariables.empty()) saved = system.metaValues();
}

MetaValuesKept::~MetaValuesKept()
{
    if (!saved.empty()) system.restoreMetaValues(saved);
}

Variable* System::ignoreDeclaration(const VORN::vardecl_t*) { return nullptr; }

// ---- Special variables -------------------------------------------------------------------

Variable* System::addTimeClock()
{
    // The pooled states have zones of the old dimension.
    clearStatePool();
    if (timeClock == -1) {
        // Set before the clock is added, when the current size is the index it is about to get.
        timeClock = static_cast<int32_t>(clocks.size());
        return addClock("#time", false, 0.0);
    }
    if (clocks.size() == static_cast<size_t>(timeClock) + 1) {
        // While "#time" is the last static clock it must also be the last static variable; a
        // static variable of another kind registered after it ends in Bug here.
        if (variables.empty() || variables.back()->getName() != "#time")
            throw Bug("Add: #time is not the last variable!");
        return variables.back().get();
    }
    // Other static clocks came after it: it is still the clock of its own
    // number, not whatever variable is last now.
    return getVariable(clocks[static_cast<size_t>(timeClock)]);
}

void System::removeTimeClock()
{
    clearStatePool();
    if (timeClock == -1) return;
    // Dynamic variables are numbered after "#time", which their first one
    // brought in; taking it away would shift all of them.
    if (!dynamicVariables.empty()) return;
    // Both tables must end with "#time", because the removal below simply pops the last entry of
    // each.
    if (clocks.size() != static_cast<size_t>(timeClock) + 1 || variables.empty() ||
        variables.back()->getName() != "#time")
        throw Bug("Remove: #time is not the last variable!");
    removeLastStaticClock();
    timeClock = -1;
}

void System::removeTauClock(int32_t clock)
{
    clearStatePool();
    // With 5 static clocks only clock number 4 is accepted. Any mismatch, a negative number
    // included, lists the static variable names on the error stream and throws, whereas
    // removeTimeClock returns quietly when there is no clock.
    if (clock >= 0 && clocks.size() == static_cast<size_t>(clock) + 1 && !variables.empty() &&
        variables.back()->getName() == "#tau") {
        removeLastStaticClock();
        return;
    }
    for (const base::ref<Variable>& variable : variables) std::cerr << variable->getName() << '\n';
    std::cerr.flush();
    throw Bug("Remove: #tau is not the last variable!");
}

void System::removeLastStaticClock()
{
    // Callers must have checked that the last static variable is the last static clock; otherwise
    // the clock list would lose the id of a variable that is still there.
    variables.pop_back();
    clocks.pop_back();
}

void System::addDepthVariable()
{
    // Returning early also keeps a second increment out of the after-update, which would count
    // each transition twice.
    if (findVariable("#depth") != nullptr) return;
    Variable* depth = addStateMetaVariable("#depth", 0, 2147483647, 0);
    addAfterUpdate(ExpressionRef(new IncrementVariable(depth)));
}

void System::addDistVariable()
{
    if (findVariable("#dist") != nullptr) return;
    // The lower bound is written as a difference because 2147483648 does not fit a 32-bit int
    // literal, even with a minus sign in front.
    addStateMetaVariable("#dist", -2147483647 - 1, 2147483647, 0);
}

// ---- Lookups and maintenance ---------------------------------------------------------------

Variable* System::getVariable(uint64_t id) const noexcept
{
    if (id < variables.size()) return variables[id].get();
    // With 10 static and 3 dynamic variables, id 12 gives the third dynamic one and 13 gives null.
    const uint64_t d = id - variables.size();
    return d < dynamicVariables.size() ? dynamicVariables[d].get() : nullptr;
}

Variable* System::findVariable(const std::string& name) const
{
    for (const base::ref<Variable>& variable : variables) {
        if (variable->hasName(name)) return variable.get();
    }
    return nullptr;
}

IdRanges System::getClockIndices(const IdRanges& ids) const
{
    IdRanges result;
    const auto add = [&](uint64_t id) {
        const Variable* variable = getVariable(id);
        // The exact type test is what makes the static_cast valid; a class derived from
        // ClockVariable is left out.
        if (variable != nullptr && typeid(*variable) == typeid(ClockVariable))
            result.insert(static_cast<const ClockVariable*>(variable)->getClock());
    };
    // Every ClockVariable is made by addClock, which files its id in one of
    // the two lists, and no list names a variable that is gone.
    const uint64_t clockCount = clocks.size() + dynamicClocks.size();
    for (const IdRanges::Run& run : ids.runs()) {
        // Negative ids name no variable: a run wholly below zero is skipped, and one that crosses
        // zero is started at 0.
        if (run.last < 0) continue;
        const auto first = static_cast<uint64_t>(std::max(run.first, 0));
        const auto last = static_cast<uint64_t>(run.last);
        // With 10 clocks, the run 5 to 14 has a difference of 9 and its 10 ids are looked up one
        // by one, while 5 to 15 is handled by scanning the clock lists instead.
        if (last - first < clockCount) {
            for (uint64_t id = first; id <= last; ++id) add(id);
            continue;
        }
        for (const IdList* list : {&clocks, &dynamicClocks}) {
            for (uint64_t id : *list) {
                if (id >= first && id <= last) add(id);
            }
        }
    }
    return result;
}

void System::truncateVariables(uint64_t n)
{
    if (n < variables.size()) {
        variables.erase(variables.begin() + static_cast<std::ptrdiff_t>(n), variables.end());
    } else {
        // With 10 static and 3 dynamic variables, n = 11 gives k = 1: the first dynamic variable
        // stays and the other two go. An n at or past the total erases nothing.
        const uint64_t k = n - variables.size();
        if (k < dynamicVariables.size())
            dynamicVariables.erase(dynamicVariables.begin() + static_cast<std::ptrdiff_t>(k),
                                   dynamicVariables.end());
    }
    // No list may keep naming a variable that is gone.
    for (IdList* list :
         {&dynamicIntVariables, &metaVariables, &systemMetaVariables, &declaredMetaVariables,
          &dynamicStateVariables, &dynamicFPVariables, &fpVariables, &clocks, &dynamicClocks}) {
        std::erase_if(*list, [n](uint64_t id) { return id >= n; });
    }
    intVariables.eraseFrom(n);
    stateVariables.eraseFrom(n);
    // Must follow the pruning of the clock list: a "#time" number at or beyond the remaining size
    // means the clock itself was dropped, and addTimeClock may then create a new one.
    if (timeClock >= 0 && static_cast<size_t>(timeClock) >= clocks.size()) timeClock = -1;
}

void System::addBeforeUpdate(ExpressionRef expression)
{
    // The first expression is stored as it is; later ones wrap what is there, so adding a, b and c
    // gives ((a, b), c).
    beforeUpdate = beforeUpdate ? ExpressionRef(new CommaExpression(beforeUpdate, expression))
                                : std::move(expression);
}

void System::addAfterUpdate(ExpressionRef expression)
{
    afterUpdate = afterUpdate ? ExpressionRef(new CommaExpression(afterUpdate, expression))
                              : std::move(expression);
}

void System::clearStatePool()
{
    // The states are deleted rather than released, since release would hand them back to this same
    // pool.
    for (DiscreteState* state : freeStates) delete state;
    freeStates.clear();
}
