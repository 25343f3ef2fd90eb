#include "verifier/liveness/deadlock.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <typeinfo>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "dbm/dbm.h"
#include "dbm/scratch.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/variable.h"
#include "verifier/core/keys.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/filter_names.h"
#include "verifier/core/successor_relation.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/transition_filter.h"

// ---- DeadlockHelper ---------------------------------------------------------------------------

namespace {

const FilterConfiguration& registryOf(const FilterConfiguration* configuration)
{
    if (configuration == nullptr) throw Bug("Deadlock predicate without a filter registry");
    return *configuration;
}

} // namespace

DeadlockHelper::DeadlockHelper(const FilterConfiguration* configuration)
    : configuration(configuration),
      relation(registryOf(configuration), SuccessorRelation::Use::DEADLOCK, members)
{
    transition = relation.transition();
    copy = relation.at(SuccessorRelation::COPY);
    const SuccessorRelation::ChainFilter* successor = relation.at(SuccessorRelation::SUCCESSOR);
    auto* emit = addMember(
        pipeline::makeSinkAdapter<Successor>([this](Successor* s) { return emitEnabledZone(s); }));
    auto* collect = addMember(pipeline::makeSinkAdapter<Successor>(
        [this](Successor* s) { return collectTransition(s); }));

    // The transitions are listed first and examined in an order of the
    // helper's own, each handed to the copy filter.
    relation.linkTransition(collect);
    relation.link(SuccessorRelation::COPY, emit);
    // Which members are the plain ones, whose evaluations the examination
    // knows, is what the registry was set up with for the model: the
    // priority filter in the copy's place, the broadcast successor filter in
    // the successor's, the synchronising transition filter in the
    // transition's change them.
    using namespace filter_names;
    const FilterConfiguration& registry = *configuration;
    if (registry.getFactory(COPY) == LazyCopyFilter::create)
        lazyCopy = static_cast<LazyCopyFilter*>(copy);
    plainSuccessor =
        successor == nullptr || registry.getFactory(SUCCESSOR) == SuccessorFilter::create;
    plainTransitions = registry.getFactory(TRANSITION) == TransitionFilter::create;
    // The listed edges stay in place until the next put, and what follows
    // the copy filter keeps no transition beyond the state's examination.
    if (lazyCopy != nullptr && plainSuccessor) lazyCopy->setStableTransitions(true);
}

void DeadlockHelper::setProperty(const pipeline::Property& property)
{
    members.setProperty(property);
    if (property.take(pipeline::keys::SYSTEM, system)) reachKnown = false;
}

bool DeadlockHelper::collectTransition(Successor* successor)
{
    if (successor == nullptr) return true;
    if (isEmptyTransition(successor->transition)) {
        announced = std::move(successor->state);
        return true;
    }
    // The filter reuses its buffer for the next transition: the edges are
    // copied, which costs less than interning them.
    const auto offset = static_cast<uint32_t>(listed.size());
    bool trivial = true;
    for (Transition edge = successor->transition; *edge != nullptr; ++edge) {
        listed.push_back(*edge);
        if ((*edge)->clockGuardFacts() && !(*edge)->clockGuardFacts()->trivial) trivial = false;
    }
    listed.push_back(nullptr);
    (trivial ? trivialGuards : clockGuards).push_back(offset);
    return true;
}

bool DeadlockHelper::put(SymbolicState* state)
{
    if (!system) throw Bug("Deadlock predicate without a system");
    if (!reachKnown) learnSystem();
    if (examinesLazily && guardClock < state->federation.getDimension()) return putLazily(state);
    listed.clear();
    trivialGuards.clear();
    clockGuards.clear();
    // The transition filter takes a copy, which the end of its transitions
    // hands back: the copy filter announces each of them with it.
    transition->put(state->clone());
    Successor element{std::move(announced), nullptr, {}};
    if (!element.state) throw Bug("The transition filter kept the state it announced");
    stop = false;
    covered = false;
    if (trivialGuards.empty() && clockGuards.empty()) return true;

    source = state;
    // Nothing is listed any more, so the edge arrays stay where they are.
    auto examine = [&](uint32_t offset) {
        element.transition = listed.data() + offset;
        copy->put(&element);
    };
    for (auto t = trivialGuards.rbegin(); t != trivialGuards.rend() && !stop; ++t) examine(*t);
    for (auto t = clockGuards.begin(); t != clockGuards.end() && !stop; ++t) examine(*t);
    // Once a transition covered the zone, the copy filter holds the one
    // examined last, which would be evaluated to no end but its errors.
    if (covered && lazyCopy != nullptr && quietAfterCover(element.transition)) {
        lazyCopy->dropPending();
        return !stop;
    }
    // The end of the state's transitions: the copy filter takes the copy
    // for the transition it may still hold.
    element.transition = EMPTY_TRANSITION;
    copy->put(&element);
    return !stop;
}

bool DeadlockHelper::putLazily(SymbolicState* state)
{
    stop = false;
    covered = false;
    source = state;
    // The transition filter's order, internal transitions only: those
    // without clock guards latest found first, the others as found.
    // Their discrete guards cannot fail and change nothing, so each is
    // evaluated only when the examination gets to it.
    const bool committed = anyCommitted && state->hasCommitted(-1);
    Location* const* locations = state->getLocationVector();
    const size_t count = std::min(state->getLocationCount(), moveStart.size());
    // The moves of process p in its location, as learnSystem filed them.
    auto movesOf = [&](size_t p, const Move*& first, const Move*& last) {
        const Location* location = locations[p];
        if (location == nullptr || (committed && !location->committed)) return false;
        const std::vector<uint32_t>& starts = moveStart[p];
        if (location->index < 0 || static_cast<size_t>(location->index) + 1 >= starts.size())
            return false;
        first = moves.data() + starts[static_cast<size_t>(location->index)];
        last = moves.data() + starts[static_cast<size_t>(location->index) + 1];
        return true;
    };
    auto enabled = [&](const Move& move) {
        return move.guard == nullptr || move.edge->evaluateDiscreteGuard(state);
    };

    // The state is lent to the copy filter, which only clones it for every
    // transition but the last; the last gets a copy of its own below.
    Successor element{base::pooled(state), nullptr, {}};
    struct Lent {
        Successor& element;
        SymbolicState* state;
        ~Lent()
        {
            if (element.state.get() == state) (void)element.state.release();
        }
    } lent{element, state};
    // The copy filter holds on to the transition before the one it is
    // given, so the two take turns in two arrays.
    const Edge* pairs[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    size_t examined = 0;
    auto examine = [&](const Edge* edge) {
        const Edge** pair = pairs[examined++ & 1];
        pair[0] = edge;
        pair[1] = nullptr;
        element.transition = pair;
        copy->put(&element);
    };
    for (size_t p = count; p-- > 0 && !stop;) {
        const Move* first = nullptr;
        const Move* last = nullptr;
        if (!movesOf(p, first, last)) continue;
        for (const Move* move = last; move != first && !stop;) {
            --move;
            if (move->clockFree && enabled(*move)) examine(move->edge);
        }
    }
    for (size_t p = 0; p < count && !stop; ++p) {
        const Move* first = nullptr;
        const Move* last = nullptr;
        if (!movesOf(p, first, last)) continue;
        for (const Move* move = first; move != last && !stop; ++move) {
            if (!move->clockFree && enabled(*move)) examine(move->edge);
        }
    }
    if (examined == 0) return true;
    if (covered && quietAfterCover(element.transition)) {
        lazyCopy->dropPending();
        return !stop;
    }
    (void)element.state.release();
    element.state = base::pooled(state->clone());
    element.transition = EMPTY_TRANSITION;
    copy->put(&element);
    return !stop;
}

namespace {

bool plainConstant(const ExpressionRef& e) { return e && typeid(*e) == typeid(Constant); }

// Whether evaluating the expression only constrains by constant clock
// constraints (or does nothing); the largest clock goes into reach.
bool constrainsByConstants(const Expression* e, int64_t& clock)
{
    if (e == nullptr) return true;
    const std::type_info& type = typeid(*e);
    if (type == typeid(Constant)) return true;
    if (type == typeid(ClockExpr)) {
        for (const Constraint& c : static_cast<const ClockExpr*>(e)->getConstraints()) {
            if (!plainConstant(c.clockI) || !plainConstant(c.clockJ) || !c.constantBound())
                return false;
            const int32_t i = static_cast<const Constant&>(*c.clockI).getValue();
            const int32_t j = static_cast<const Constant&>(*c.clockJ).getValue();
            if (i < 0 || j < 0) return false;
            clock = std::max<int64_t>({clock, i, j});
        }
        return true;
    }
    if (type == typeid(SimpleConstraintExpr)) {
        const dbm::clockcons_t& c = static_cast<const SimpleConstraintExpr*>(e)->getConstraint();
        clock = std::max<int64_t>({clock, c.i, c.j});
        return true;
    }
    if (type == typeid(AndExpr)) {
        const auto* both = static_cast<const AndExpr*>(e);
        return both->getLeft() != nullptr && both->getRight() != nullptr &&
               constrainsByConstants(both->getLeft(), clock) &&
               constrainsByConstants(both->getRight(), clock);
    }
    return false;
}

// The instruction at `at` as it runs with the select value (the operands
// of a select form follow it) and where the next one starts; false where
// the code does not hold a whole instruction there.
bool readInstruction(Program* program, int32_t at, int32_t selectValue, Opcode& op,
                     Program::Word (&operands)[3], int32_t& next)
{
    if (at < 0 || at >= program->size()) return false;
    Program::Instruction instruction;
    try {
        instruction = program->instructionAt(at, selectValue);
    } catch (const Bug&) {
        return false;
    }
    op = instruction.op;
    std::copy(std::begin(instruction.operands), std::end(instruction.operands), operands);
    next = at + instruction.length;
    return next <= program->size();
}

// Compiled code of its own or shared by the copies of a select range.
const ProgramExpression* compiledCode(const Expression* e)
{
    const std::type_info& type = typeid(*e);
    if (type != typeid(ProgramExpression) && type != typeid(SelectProgramExpression))
        return nullptr;
    return static_cast<const ProgramExpression*>(e);
}

// Whether the update, run with the select value, only assigns constants:
// clocks a value they can take, integer variables one within their range.
bool assignsConstants(const Expression* e, int32_t selectValue, int64_t& clock, int64_t& slot)
{
    if (e == nullptr || typeid(*e) == typeid(Constant)) return true;
    const ProgramExpression* code = compiledCode(e);
    if (code == nullptr) return false;
    Program* program = code->getProgram();
    int32_t at = code->getStart();
    // Updates of a few assignments; longer code is not worth the walk.
    for (int steps = 0; steps < 64; ++steps) {
        Opcode op;
        Program::Word operands[3];
        int32_t next = 0;
        if (!readInstruction(program, at, selectValue, op, operands, next)) return false;
        switch (op) {
        case Opcode::halt: return true;
        case Opcode::push:
        case Opcode::pop:
        case Opcode::nop: break;
        case Opcode::storeI:
        case Opcode::storeIPop: {
            const Variable* variable = program->getVariable(static_cast<int32_t>(operands[0]));
            const auto value = static_cast<int32_t>(operands[1]);
            if (variable == nullptr) return false;
            if (typeid(*variable) == typeid(ClockVariable)) {
                const int32_t number = static_cast<const ClockVariable*>(variable)->getClock();
                if (value < 0 || value > dbm::VALUE_MAX || number < 0) return false;
                clock = std::max<int64_t>(clock, number);
            } else if (typeid(*variable) == typeid(StateVariable)) {
                if (value < variable->lower || value > variable->upper) return false;
                slot = std::max<int64_t>(
                    slot,
                    static_cast<int64_t>(static_cast<const StateVariable*>(variable)->getIndex()));
            } else {
                return false;
            }
            break;
        }
        default: return false;
        }
        at = next;
    }
    return false;
}

// Whether a discrete guard can neither fail nor change anything: it reads
// variables, computes without dividing, shifting or indexing, and tests the
// zone against constant clock constraints, run with the select value; the
// largest clock goes into clock.
bool guardCannotFail(const Expression* e, int32_t selectValue, int64_t& clock)
{
    if (e == nullptr || typeid(*e) == typeid(Constant)) return true;
    const ProgramExpression* code = compiledCode(e);
    if (code == nullptr) return false;
    Program* program = code->getProgram();
    std::vector<int32_t> pending{code->getStart()};
    std::vector<int32_t> seen;
    while (!pending.empty()) {
        int32_t at = pending.back();
        pending.pop_back();
        for (bool halted = false; !halted;) {
            if (at < 0 || at >= program->size()) return false;
            if (std::find(seen.begin(), seen.end(), at) != seen.end()) break;
            // Guards of a few comparisons; longer code is not worth the walk.
            if (seen.size() >= 256) return false;
            seen.push_back(at);
            Opcode op;
            Program::Word operands[3];
            int32_t next = 0;
            if (!readInstruction(program, at, selectValue, op, operands, next)) return false;
            auto operand = [&](int32_t k) { return static_cast<int32_t>(operands[k]); };
            switch (op) {
            case Opcode::halt: halted = true; break;
            case Opcode::jmp: at = operand(0); continue;
            case Opcode::jmpz: pending.push_back(operand(0)); break;
            case Opcode::lid: {
                const Variable* variable = program->getVariable(operand(0));
                if (variable == nullptr) return false;
                const std::type_info& type = typeid(*variable);
                if (type != typeid(StateVariable) && type != typeid(ConstantVariable) &&
                    type != typeid(StateMetaVariable) && type != typeid(StateBitVariable) &&
                    type != typeid(StateMetaBitVariable) && type != typeid(LocationVariable) &&
                    type != typeid(ClockVariable))
                    return false;
                break;
            }
            case Opcode::cexpri:
                if (operand(0) < 0 || operand(1) < 0) return false;
                clock = std::max<int64_t>({clock, operand(0), operand(1)});
                break;
            case Opcode::push:
            case Opcode::plus:
            case Opcode::minus:
            case Opcode::mult:
            case Opcode::band:
            case Opcode::bor:
            case Opcode::bxor:
            case Opcode::opAnd:
            case Opcode::opXor:
            case Opcode::lt:
            case Opcode::le:
            case Opcode::eq:
            case Opcode::min:
            case Opcode::max:
            case Opcode::uminus:
            case Opcode::opNot:
            case Opcode::abs:
            case Opcode::copy:
            case Opcode::pop:
            case Opcode::swap:
            case Opcode::nop: break;
            default: return false;
            }
            at = next;
        }
    }
    return true;
}

} // namespace

void DeadlockHelper::Reach::merge(const Reach& other) noexcept
{
    quiet = quiet && other.quiet;
    clock = std::max(clock, other.clock);
    slot = std::max(slot, other.slot);
}

DeadlockHelper::Reach DeadlockHelper::reachOf(const Edge* edge)
{
    Reach reach;
    // The update's code as this edge runs it.
    reach.quiet = constrainsByConstants(edge->clockGuard().get(), reach.clock) &&
                  assignsConstants(edge->update(), edge->codeValue(), reach.clock, reach.slot);
    return reach;
}

void DeadlockHelper::learnSystem()
{
    invariantReach = Reach{};
    anyCommitted = false;
    for (const ProcessRef& process : system->processes) {
        for (const Location* location : process->locations) {
            if (location == nullptr) continue;
            anyCommitted = anyCommitted || location->committed;
            if (!constrainsByConstants(location->invariant.get(), invariantReach.clock))
                invariantReach.quiet = false;
        }
    }
    wholeReach = invariantReach;
    edgeReach.clear();
    // The examination may list lazily where the transition filter would
    // list internal transitions only, by its own rules.
    bool lazy = lazyCopy != nullptr && plainSuccessor && plainTransitions &&
                system->dynamicProcesses.empty();
    guardClock = 0;
    moves.clear();
    moveStart.clear();
    for (const ProcessRef& process : system->processes) {
        std::vector<uint32_t>& starts = moveStart.emplace_back();
        for (const std::vector<EdgeRef>& edges : process->outgoing) {
            starts.push_back(static_cast<uint32_t>(moves.size()));
            for (const EdgeRef& edge : edges) {
                const Reach reach = reachOf(edge.get());
                edgeReach.emplace(edge.get(), reach);
                wholeReach.merge(reach);
                const Expression* sync = edge->sync().get();
                lazy = lazy &&
                       (sync == nullptr || (typeid(*sync) == typeid(Constant) &&
                                            static_cast<const Constant*>(sync)->getValue() == 0)) &&
                       guardCannotFail(edge->discreteGuard(), edge->codeValue(), guardClock);
                // A constant discrete guard is decided here: a false one
                // is never listed, a true one need not be evaluated.
                const Expression* guard = edge->discreteGuard();
                const bool constant = guard == nullptr || typeid(*guard) == typeid(Constant);
                if (constant && guard != nullptr &&
                    static_cast<const Constant*>(guard)->getValue() == 0)
                    continue;
                moves.push_back(Move{edge.get(), constant ? nullptr : guard,
                                     !edge->clockGuardFacts() || edge->clockGuardFacts()->trivial});
            }
        }
        starts.push_back(static_cast<uint32_t>(moves.size()));
    }
    examinesLazily = lazy;
    if (!lazy) {
        moves.clear();
        moveStart.clear();
    }
    reachKnown = true;
}

bool DeadlockHelper::quietAfterCover(Transition transition)
{
    // Evaluated after the covering one: the successor filter's guards and
    // updates, the invariants of the target, then the step back's source
    // invariants, guards and updates on a recorder.
    if (!plainSuccessor || system->modest || system->beforeUpdate || system->afterUpdate)
        return false;
    // Where every edge is quiet, as in most models, no edge is looked up.
    Reach reach = wholeReach;
    if (!reach.quiet) {
        reach = invariantReach;
        for (Transition edge = transition; *edge != nullptr && reach.quiet; ++edge) {
            auto [entry, fresh] = edgeReach.try_emplace(*edge);
            if (fresh) entry->second = reachOf(*edge);
            reach.merge(entry->second);
        }
    }
    return reach.quiet && reach.clock < source->federation.getDimension() &&
           reach.slot < static_cast<int64_t>(source->getIntValues().size());
}

bool DeadlockHelper::emitEnabledZone(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* target = successor->state.get();
    if (system->checkInvariants(target, nullptr, nullptr)) {
        system->recordStepBack(source, successor->transition, successor->condition.get(),
                               stepBackBuffers);
        // A transition the copy filter still held when the zone was found
        // covered is evaluated as before, but there is no part left to find.
        if (covered) return true;
        // Stopped clocks are left out: working them out below can fail,
        // which the shortcut must not hide.
        if (wholeZoneEnds && !system->usesStopwatches && stepsBackOverWhole(target->federation)) {
            covered = true;
            stop = true;
            return true;
        }
        const bool delays =
            !source->hasUrgentOrCommitted(-1) && !source->hasEnabledUrgentSync(-1, nullptr);
        if (wholeZoneEnds && delays && !system->usesStopwatches &&
            delayedStepBackCoversWhole(target->federation)) {
            covered = true;
            stop = true;
            return true;
        }
        dbm::fed_t part = target->federation;
        System::applyStepBack(stepBackBuffers, part);
        if (delays) {
            bool frozen = false;
            if (system->usesStopwatches) {
                const size_t clocks =
                    std::max<size_t>({1, system->clocks.size(), part.getDimension()});
                const size_t words = (clocks + 31) / 32;
                dbm::ScratchArray<uint32_t, 8> bits(2 * words);
                std::memset(bits.get(), 0, 2 * words * sizeof(uint32_t));
                if (system->computeStoppedClocks(source, bits.get())) {
                    part.downFrozen(bits.get());
                    frozen = true;
                }
            }
            if (!frozen) part.down();
        }
        if (!sink->put(&part)) stop = true;
    }
    return true;
}

bool DeadlockHelper::stepsBackOverWhole(const dbm::fed_t& reached)
{
    // Stepping back frees the reset clocks of the reached zone and narrows
    // the result by the recorded constraints, and letting time pass only
    // widens it. So when every point of the source zone, with the recorded
    // resets applied, lies in the reached zone, and the source zone meets
    // each recorded constraint, the part holds the whole source zone.
    if (stepBackBuffers.unrecordedWrites) return false;
    const dbm::fed_t& zone = source->federation;
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty() || reached.getDimension() != dim) return false;
    if (stepBackBuffers.conditioned && !zone.isIncludedIn(stepBackBuffers.admitted)) return false;
    for (const dbm::clockcons_t& c : stepBackBuffers.constraints) {
        if (c.i >= dim || c.j >= dim || zone.hasLooserBound(c.i, c.j, c.value)) return false;
    }
    for (const auto& [clock, value] : stepBackBuffers.resets) {
        if (clock <= 0 || static_cast<uint32_t>(clock) >= dim || value < 0) return false;
    }
    // Each member of the zone with the resets applied, in scratch space,
    // must lie within one member of the reached zone.
    const size_t cells = static_cast<size_t>(dim) * dim;
    dbm::ScratchArray<dbm::bound_t, 256> forward(cells);
    for (const dbm::zone_t& member : zone) {
        std::memcpy(forward.get(), member.getMatrix(), cells * sizeof(dbm::bound_t));
        for (const auto& [clock, value] : stepBackBuffers.resets)
            dbm::resetClock(forward.get(), dim, static_cast<uint32_t>(clock), value);
        if ((reached.relationWithDBM(forward.get(), dim) & dbm::SUPERSET) == 0) return false;
    }
    return true;
}

bool DeadlockHelper::delayedStepBackCoversWhole(const dbm::fed_t& reached)
{
    // The part built below, one member of the reached zone at a time, in
    // scratch space: the resets undone latest first, the recorded
    // constraints, then every point that can wait into it. The whole
    // source zone within one such member is covered by the part. A
    // condition may split a member, which this test does not follow.
    if (stepBackBuffers.unrecordedWrites || stepBackBuffers.conditioned) return false;
    const dbm::fed_t& zone = source->federation;
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty() || dim < 2 || reached.getDimension() != dim) return false;
    for (const dbm::clockcons_t& c : stepBackBuffers.constraints) {
        if (c.i >= dim || c.j >= dim) return false;
    }
    for (const auto& [clock, value] : stepBackBuffers.resets) {
        if (clock <= 0 || static_cast<uint32_t>(clock) >= dim) return false;
    }
    const size_t cells = static_cast<size_t>(dim) * dim;
    dbm::ScratchArray<dbm::bound_t, 256> back(cells);
    for (const dbm::zone_t& member : reached) {
        std::memcpy(back.get(), member.getMatrix(), cells * sizeof(dbm::bound_t));
        bool empty = false;
        for (auto reset = stepBackBuffers.resets.rbegin();
             reset != stepBackBuffers.resets.rend() && !empty; ++reset) {
            const auto clock = static_cast<uint32_t>(reset->first);
            empty = !dbm::constrainValue(back.get(), dim, clock, reset->second);
            if (!empty) dbm::freeClock(back.get(), dim, clock);
        }
        if (!empty && !stepBackBuffers.constraints.empty())
            empty = !dbm::constrainBatch(back.get(), dim, stepBackBuffers.constraints.data(),
                                         stepBackBuffers.constraints.size());
        if (empty) continue;
        dbm::down(back.get(), dim);
        bool all = true;
        for (const dbm::zone_t& z : zone) {
            if (!dbm::isSubsetEq(z.getMatrix(), back.get(), dim)) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// ---- DeadlockExpr and NotDeadlockExpr ---------------------------------------------------------

namespace {

SymbolicState* symbolicPart(PublicState* state, const SourcePosition& position)
{
    SymbolicState* symbolic = state != nullptr ? state->getSymbolicState() : nullptr;
    if (symbolic == nullptr)
        throw CannotEvaluateExpression("deadlock can only be evaluated on a symbolic state",
                                       position.start, position.end);
    return symbolic;
}

// Members of a deadlock expression: the helper, with the expression's
// federation adapter as its sink, configured for the system and initialised.
template <class F>
DeadlockHelper* buildHelper(pipeline::ConnectableCollection& members,
                            const FilterConfiguration* configuration, System* system, F unite)
{
    auto* adapter = pipeline::makeSinkAdapter<dbm::fed_t>(std::move(unite));
    members.add(adapter);
    auto* helper = new DeadlockHelper(configuration);
    members.add(helper);
    helper->setSink(adapter);
    members.setProperty(pipeline::keys::SYSTEM(system));
    members.init();
    return helper;
}

} // namespace

DeadlockExpr::DeadlockExpr(const FilterConfiguration* configuration, System* system)
    : configuration(configuration), system(system)
{
    trivial = false;
    convex = false;
    helper = buildHelper(members, configuration, system,
                         [this](dbm::fed_t* part) { return subtract(part); });
    helper->setWholeZoneEnds(true);
}

DeadlockExpr::~DeadlockExpr()
{
    try {
        members.cleanup();
    } catch (...) {}
}

void DeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDeadlock(this); }

ExpressionRef DeadlockExpr::negate()
{
    return ExpressionRef(new NotDeadlockExpr(configuration, system.get()));
}

bool DeadlockExpr::subtract(dbm::fed_t* part)
{
    accumulator.subtract(*part);
    return !accumulator.isEmpty();
}

int32_t DeadlockExpr::evaluate(PublicState* state)
{
    SymbolicState* symbolic = symbolicPart(state, position);
    accumulator = symbolic->federation;
    try {
        helper->put(symbolic);
    } catch (...) {
        accumulator = dbm::fed_t(1);
        throw;
    }
    if (helper->coveredWhole()) accumulator.setEmptyDim(symbolic->federation.getDimension());
    symbolic->federation = accumulator;
    accumulator = dbm::fed_t(1);
    return symbolic->federation.isEmpty() ? 0 : 1;
}

bool DeadlockExpr::normalise() { throw Bug("DeadlockExpr::normalise() is not implemented"); }

NotDeadlockExpr::NotDeadlockExpr(const FilterConfiguration* configuration, System* system)
    : configuration(configuration),
      system(system),
      accumulator(static_cast<uint32_t>(std::max<size_t>(1, system ? system->clocks.size() : 1)))
{
    trivial = false;
    convex = false;
    helper = buildHelper(members, configuration, system,
                         [this](dbm::fed_t* part) { return unite(part); });
}

NotDeadlockExpr::~NotDeadlockExpr()
{
    try {
        members.cleanup();
    } catch (...) {}
}

void NotDeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitNotDeadlock(this); }

ExpressionRef NotDeadlockExpr::negate()
{
    return ExpressionRef(new DeadlockExpr(configuration, system.get()));
}

bool NotDeadlockExpr::unite(dbm::fed_t* part)
{
    accumulator.unionWith(*part);
    return true;
}

int32_t NotDeadlockExpr::evaluate(PublicState* state)
{
    SymbolicState* symbolic = symbolicPart(state, position);
    // Sized after the state rather than the system at construction, which
    // may have gained a clock since.
    const uint32_t dim = symbolic->federation.getDimension();
    accumulator.setEmptyDim(dim);
    try {
        helper->put(symbolic);
    } catch (...) {
        accumulator.setEmptyDim(dim);
        throw;
    }
    // The parts reach outside the zone: time predecessors and undone resets
    // extend beyond it.
    symbolic->federation.intersectWith(accumulator);
    accumulator.setEmptyDim(dim);
    return symbolic->federation.isEmpty() ? 0 : 1;
}

bool NotDeadlockExpr::normalise() { throw Bug("NotDeadlockExpr::normalise() is not implemented"); }

// ---- DelayClosedDeadlock -----------------------------------------------------------------------

DelayClosedDeadlock::DelayClosedDeadlock(ExpressionRef predicate) : predicate(std::move(predicate))
{
    trivial = false;
    convex = false;
    usesClocks = this->predicate->usesClocks;
    reads = this->predicate->reads;
    position = this->predicate->position;
}

void DelayClosedDeadlock::accept(ExpressionVisitor& visitor) { predicate->accept(visitor); }

ExpressionRef DelayClosedDeadlock::negate()
{
    return ExpressionRef(new DelayClosedDeadlock(predicate->negate()));
}

int32_t DelayClosedDeadlock::evaluate(PublicState* state)
{
    SymbolicState* symbolic = state != nullptr ? state->getSymbolicState() : nullptr;
    // The predicate refuses a state without a zone.
    if (symbolic == nullptr) return predicate->evaluate(state);
    const dbm::fed_t given = symbolic->federation;
    try {
        // Where time may pass, as the predicate itself lets it pass.
        if (!symbolic->hasUrgentOrCommitted(-1) && !symbolic->hasEnabledUrgentSync(-1, nullptr))
            symbolic->delay();
        if (symbolic->getSystem()->checkInvariants(symbolic, nullptr, nullptr)) {
            predicate->evaluate(symbolic);
            symbolic->federation.intersectWith(given);
        } else {
            symbolic->federation.setEmptyDim(given.getDimension());
        }
    } catch (...) {
        symbolic->federation = given;
        throw;
    }
    return symbolic->federation.isEmpty() ? 0 : 1;
}

namespace {

ExpressionRef closeCut(const ExpressionRef& expression, bool cut)
{
    Expression* e = expression.get();
    if (e == nullptr) return expression;
    const std::type_info& type = typeid(*e);
    if (type == typeid(DeadlockExpr) || type == typeid(NotDeadlockExpr))
        return cut ? ExpressionRef(new DelayClosedDeadlock(expression)) : expression;
    const bool conjunction = type == typeid(AndExpr);
    if (!conjunction && type != typeid(OrExpr)) return expression;
    Expression* left =
        conjunction ? static_cast<AndExpr*>(e)->getLeft() : static_cast<OrExpr*>(e)->getLeft();
    Expression* right =
        conjunction ? static_cast<AndExpr*>(e)->getRight() : static_cast<OrExpr*>(e)->getRight();
    // Either side of a disjunction is given the zone the disjunction is
    // given.
    const ExpressionRef newLeft = closeCut(ExpressionRef(left), cut);
    const ExpressionRef newRight =
        closeCut(ExpressionRef(right), cut || (conjunction && !left->trivial));
    if (newLeft.get() == left && newRight.get() == right) return expression;
    ExpressionRef joined(conjunction ? static_cast<Expression*>(new AndExpr(newLeft, newRight))
                                     : new OrExpr(newLeft, newRight));
    joined->position = e->position;
    joined->usesClocks = e->usesClocks;
    joined->writes = e->writes;
    return joined;
}

} // namespace

ExpressionRef closeCutDeadlocksUnderDelay(const ExpressionRef& expression)
{
    return closeCut(expression, false);
}

WithinInvariants::WithinInvariants(ExpressionRef goal, System* system)
    : goal(std::move(goal)), system(system)
{
    trivial = false;
    convex = this->goal->convex;
    usesClocks = true;
    reads = this->goal->reads;
    position = this->goal->position;
}

void WithinInvariants::accept(ExpressionVisitor& visitor) { goal->accept(visitor); }

ExpressionRef WithinInvariants::negate()
{
    return ExpressionRef(new WithinInvariants(goal->negate(), system));
}

int32_t WithinInvariants::evaluate(PublicState* state)
{
    if (SymbolicState* symbolic = state->getSymbolicState(); symbolic != nullptr) {
        if (!symbolic->hasUrgentOrCommittedMasked(nullptr) &&
            !symbolic->hasEnabledUrgentSync(-1, nullptr))
            symbolic->delay();
        if (!system->checkInvariants(state, nullptr, nullptr)) return 0;
    }
    return goal->evaluate(state);
}
