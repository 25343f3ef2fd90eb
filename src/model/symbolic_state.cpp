/*
 * Joins the discrete state to a federation of clock zones, and covers its pooling, copying, time
 * passing, comparison and text output. States come from System::newSymbolicState, which reuses a
 * released one of the right shape, and go back through release; the copy functions build on that
 * pair. Guards and resets reach the zones through the PublicState overrides, which check clock
 * numbers before touching the federation. Comparison looks at the discrete part first, then at the
 * zones, then at a cost function shared by all states. The printers map clock numbers to names
 * through the System's clock lists.
 */
#include "model/symbolic_state.h"

#include <algorithm>
#include <ostream>

#include "base/exceptions.h"
#include "dbm/bound_exchange.h"
#include "dbm/mingraph.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"
#include "model/location.h"
#include "model/system.h"
#include "model/variable.h"

// Shared by all states. The initial -1 names no clock, so printProtocol then hides nothing on its
// account.
int32_t SymbolicState::tauClock = -1;

namespace {

// One function for all states: setting it changes what relation answers everywhere. Null means
// that zones alone decide and that getCost returns 0.
SymbolicState::CostFunction costFunction = nullptr;

// Raw bounds above this one mean "no bound" to every writer of zones.
constexpr dbm::bound_t LARGEST_FINITE = 2147483645;

uint32_t staticClockCount(const System* system)
{
    // A zone always has the reference clock, even in a system that declares
    // no clock at all.
    return static_cast<uint32_t>(std::max<size_t>(1, system->clocks.size()));
}

// The name of the clock variable of that clock number (static clocks
// first, then the dynamic ones); "#<number>" where there is none.
std::string nameOfClock(const System* system, uint64_t clock)
{
    // The number is a position in the static list followed by the dynamic one. With 3 static and 2
    // dynamic clocks, 4 names dynamicClocks[1] and 5 gives "#5". The subtraction cannot wrap,
    // since the first branch has taken the smaller numbers.
    const Variable* variable = nullptr;
    if (clock < system->clocks.size()) {
        variable = system->getVariable(system->clocks[clock]);
    } else if (clock - system->clocks.size() < system->dynamicClocks.size()) {
        variable = system->getVariable(system->dynamicClocks[clock - system->clocks.size()]);
    }
    if (variable != nullptr) return variable->getName();
    return "#" + std::to_string(clock);
}

} // namespace

// ---- Construction and the pool -------------------------------------------------------

SymbolicState::SymbolicState(System* system)
    : DiscreteState(system), federation(staticClockCount(system))
{}

SymbolicState::~SymbolicState() = default;

void SymbolicState::release()
{
    // Either way the caller gives the state up here: a pooled one may be handed out again by the
    // next newSymbolicState, any other is destroyed at once.
    if (pooled) {
        system->freeStates.push_back(this);
    } else {
        delete this;
    }
}

SymbolicState* System::newSymbolicState()
{
    if (!freeStates.empty()) {
        // Only the last pooled state is examined; if its shape is out of date, the whole pool is
        // cleared and a new state built.
        auto* state = static_cast<SymbolicState*>(freeStates.back());
        // Adding "#tau" or "#depth" changes the shape of new states without
        // emptying the pool; a state of the old shape would index its zone
        // and value vectors past their ends.
        if (state->federation.getDimension() == std::max<size_t>(1, clocks.size()) &&
            state->getIntValues().size() == intSlots &&
            state->getMetaValues().size() == metaSlots &&
            state->getStaticProcessCount() == processes.size()) {
            freeStates.pop_back();
            // A reused state still holds the locations, values and zones of its last use, whereas
            // a new one starts with null locations and zero values. Callers must overwrite what
            // they rely on, as clone does through assign.
            return state;
        }
        clearStatePool();
    }
    return new SymbolicState(this);
}

// ---- Copies -----------------------------------------------------------------------------

void SymbolicState::assign(const SymbolicState& other)
{
    federation = other.federation;
    DiscreteState::assign(other);
    storeMark = other.storeMark;
    stateId = other.stateId;
}

SymbolicState* SymbolicState::clone() const
{
    SymbolicState* state = system->newSymbolicState();
    state->assign(*this);
    return state;
}

void SymbolicState::copyDiscreteTo(SymbolicState& target) const
{
    // The target's federation is left as it was. After copyDiscrete it may hold zones from an
    // earlier use of a pooled state, so the caller has to set it before reading it; copy does so
    // right away.
    target.DiscreteState::assign(*this);
    target.storeMark = storeMark;
    target.stateId = stateId;
}

SymbolicState* SymbolicState::copyDiscrete() const
{
    SymbolicState* state = system->newSymbolicState();
    copyDiscreteTo(*state);
    return state;
}

SymbolicState* SymbolicState::copy() const
{
    SymbolicState* state = copyDiscrete();
    state->federation = federation;
    return state;
}

// ---- PublicState ---------------------------------------------------------------------------

namespace {

// Clocks of dynamic instances are numbered after the static ones and have
// no place in a zone; their constraints reach a symbolic state only when a
// client placed an instance in a symbolic state.
[[noreturn]] __attribute__((cold)) void clockOutsideZone()
{
    throw CannotEvaluateExpression("Dynamic processes are supported only in SMC");
}

inline void checkClocks(uint32_t i, uint32_t j, uint32_t dimension)
{
    // Clock numbers index the zone matrix directly, so one at or above the dimension must be
    // stopped before it gets there.
    if (i >= dimension || j >= dimension) [[unlikely]]
        clockOutsideZone();
}

} // namespace

bool SymbolicState::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    const uint32_t dimension = federation.getDimension();
    // All constraints are checked before the first is applied, so an exception from this check
    // leaves the zones unchanged.
    for (size_t k = 0; k < count; ++k) checkClocks(constraints[k].i, constraints[k].j, dimension);
    // A guard of a few constraints is cheaper tightened one at a time (each
    // closes the zone incrementally) than through the batch closure; the
    // zones that result are the same.
    if (count <= 3) {
        for (size_t k = 0; k < count; ++k) {
            if (!federation.constrain(constraints[k].i, constraints[k].j, constraints[k].value))
                return false;
        }
        // Reached with no constraints too, in which case the answer is whether the federation was
        // non-empty to begin with.
        return !federation.isEmpty();
    }
    return federation.constrainBatch(constraints, count);
}

bool SymbolicState::tightenDouble(uint32_t, uint32_t, bool, double) { return true; }

bool SymbolicState::tighten(uint32_t i, uint32_t j, dbm::bound_t bound)
{
    checkClocks(i, j, federation.getDimension());
    // Only asks whether the bound can be met; narrowing the zones is the job of constrain.
    return federation.satisfies(i, j, bound);
}

void SymbolicState::resetClock(uint32_t clock, int32_t value)
{
    // The 0 stands for the reference clock, which every zone has, so only the first number is
    // really tested.
    checkClocks(clock, 0, federation.getDimension());
    federation.resetClock(clock, value);
}

void SymbolicState::copyClock(uint32_t destination, uint32_t source)
{
    checkClocks(destination, source, federation.getDimension());
    federation.copyClock(destination, source);
}

std::string SymbolicState::clockName(uint32_t clock) const { return nameOfClock(system, clock); }

void SymbolicState::setClock(uint32_t clock, SourcePosition position, double)
{
    // Zones hold integer bounds, so real-valued writes and reads both end in an exception that
    // carries the clock's name and the source position.
    const std::string name = clockName(clock);
    throw CannotEvaluateExpression("SymbolicState: clock: " + name + " <- double", position.start,
                                   position.end, -1, name);
}

void SymbolicState::getClock(uint32_t clock, double&, SourcePosition position)
{
    const std::string name = clockName(clock);
    throw CannotEvaluateExpression("SymbolicState: clock: " + name + " -> double", position.start,
                                   position.end, -1, name);
}

std::ostream& SymbolicState::print(std::ostream& os) const
{
    DiscreteState::print(os);
    if (system != nullptr) {
        // The accessor takes a mutable state because it evaluates the clock variables on it, hence
        // the cast in this const method.
        base::ref<SystemClockAccessor> accessor(
            new SystemClockAccessor(system, const_cast<SymbolicState*>(this)));
        os << federation.toString(*accessor, false) << '\n';
    }
    return os;
}

// ---- Time, comparison, cost ------------------------------------------------------------------

void SymbolicState::delay()
{
    if (!system->usesStopwatches) {
        federation.up();
        return;
    }
    // Rounds up to whole 32-bit words: 32 clocks need 1 word, 33 need 2.
    const size_t words = (federation.getDimension() + 31) / 32;
    dbm::ScratchArray<uint32_t, 8> bits(2 * words);
    // Stopped clocks depend on the current state, so they are worked out at each delay. When there
    // are some, the marked clocks keep their values while the others advance; otherwise the plain
    // delay is enough.
    if (system->computeStoppedClocks(this, bits.get())) {
        system->stopwatchSeen = true;
        federation.upFrozen(bits.get());
    } else {
        federation.up();
    }
}

dbm::zonerel_t SymbolicState::relation(const SymbolicState& other) const
{
    // Zones are comparable only between states with the same static locations and integer values;
    // differing meta values do not prevent a comparison.
    if (!equals(other)) return dbm::DIFFERENT;
    const uint32_t r = federation.relation(other.federation);
    if (r > dbm::EQUAL) throw Bug("Strange result from relation");
    if (costFunction == nullptr) return static_cast<dbm::zonerel_t>(r);
    switch (r) {
    case dbm::SUPERSET:
        // The larger zone covers the other only if it costs no more. With cost 3 here and 5 there
        // the result is SUPERSET; with 6 here and 5 there neither state can replace the other, so
        // it is DIFFERENT.
        return costFunction(other) >= costFunction(*this) ? dbm::SUPERSET : dbm::DIFFERENT;
    case dbm::SUBSET:
        return costFunction(*this) >= costFunction(other) ? dbm::SUBSET : dbm::DIFFERENT;
    case dbm::EQUAL: {
        const int32_t mine = costFunction(*this);
        const int32_t theirs = costFunction(other);
        // For equal zones cost alone decides, and the dearer state counts as the smaller one: 7
        // here against 4 there gives SUBSET.
        if (mine > theirs) return dbm::SUBSET;
        if (theirs > mine) return dbm::SUPERSET;
        return dbm::EQUAL;
    }
    default: return dbm::DIFFERENT;
    }
}

void SymbolicState::setCostFunction(CostFunction function) noexcept { costFunction = function; }

SymbolicState::CostFunction SymbolicState::getCostFunction() noexcept { return costFunction; }

int32_t SymbolicState::getCost(const SymbolicState& state)
{
    return costFunction != nullptr ? costFunction(state) : 0;
}

// ---- Text forms ---------------------------------------------------------------------------------

void SymbolicState::printProtocol(std::ostream& os, bool minimal) const
{
    // The code below dereferences the first zone, which an empty federation does not have.
    if (federation.isEmpty()) throw Bug("printProtocol of an empty federation");

    for (size_t p = 0; p < staticProcessCount; ++p) {
        const Location* location = locationVector[p];
        os << (location != nullptr ? location->index : -1) << ' ';
    }
    os << "\n.\n";

    // Only the first zone is written, however many the federation holds.
    const dbm::zone_t& first = *federation.begin();
    const uint32_t dim = first.getDimension();
    // Neither "#tau" nor "#time" is a clock of the model's listing: the
    // latter stays in the system once an instance of a dynamic template has
    // been compiled, and the zones then carry it.
    const auto hiddenClock = [dim](int64_t clock) {
        // A clock that is unset or outside the zone becomes dim, an index the loops never reach,
        // so nothing is hidden for it. With dim 4, -1 turns into 4 while the loops stop at 3.
        // Excluding 0 keeps the reference clock visible.
        return clock > 0 && clock < static_cast<int64_t>(dim) ? static_cast<uint32_t>(clock) : dim;
    };
    const uint32_t tau = hiddenClock(tauClock);
    const uint32_t time = hiddenClock(system != nullptr ? system->timeClock : -1);
    const auto hidden = [tau, time](uint32_t c) { return c == tau || c == time; };
    auto writeEntry = [&os](uint32_t i, uint32_t j, dbm::bound_t raw) {
        os << i << ' ' << j << ' ' << dbm::exchangeCode(raw) << "\n.\n";
    };
    if (minimal) {
        // Hidden clocks are freed before the essential constraints are marked. Otherwise x - y <=
        // 5 could count as redundant because x - tau <= 2 and tau - y <= 3 imply it, and it would
        // vanish from the output along with the skipped tau entries. Working on a copy leaves the
        // state's own zone intact.
        dbm::zone_t zone(first);
        if (tau < dim) zone.freeClock(tau);
        if (time < dim) zone.freeClock(time);
        const dbm::bound_t* m = zone.getMatrix();
        dbm::ScratchBits<32> marks(dim * dim);
        dbm::markEssentialConstraints(m, dim, marks.get());
        for (uint32_t i = 0; i < dim; ++i) {
            if (hidden(i)) continue;
            for (uint32_t j = 0; j < dim; ++j) {
                if (hidden(j)) continue;
                const uint32_t b = i * dim + j;
                // One bit per matrix entry, row by row: with dim 6, entry (5, 4) has b = 34, which
                // is bit 2 of word 1.
                if ((marks[b >> 5] >> (b & 31)) & 1) writeEntry(i, j, m[b]);
            }
        }
    } else {
        const dbm::bound_t* m = first.getMatrix();
        for (uint32_t i = 0; i < dim; ++i) {
            if (hidden(i)) continue;
            for (uint32_t j = 0; j < dim; ++j) {
                if (hidden(j)) continue;
                // Every finite bound is written here, including redundant ones and those on the
                // diagonal.
                if (m[i * dim + j] <= LARGEST_FINITE) writeEntry(i, j, m[i * dim + j]);
            }
        }
    }
    os << ".\n";

    PublicState* readable = const_cast<SymbolicState*>(this);
    for (uint64_t id : system->intVariables) {
        const Variable* variable = system->getVariable(id);
        if (variable != nullptr) os << variable->getValue(readable) << ' ';
    }
    for (uint64_t id : system->metaVariables) {
        const Variable* variable = system->getVariable(id);
        if (variable == nullptr) continue;
        const std::string name = variable->getName();
        // Meta variables whose names start with '#' are left out of the listing, as the hidden
        // clocks are above.
        if (!name.empty() && name[0] == '#') continue;
        os << variable->getValue(readable) << ' ';
    }
    os << "\n.\n";
}

void SymbolicState::printZone(std::ostream& os) const
{
    // Brackets appear only when " or " joins several zones; an empty federation prints nothing.
    const bool several = federation.size() >= 2;
    bool firstZone = true;
    for (const dbm::zone_t& zone : federation) {
        if (!firstZone) os << " or ";
        firstZone = false;
        if (several) os << '(';
        const uint32_t dim = zone.getDimension();
        const dbm::bound_t* m = zone.getMatrix();
        bool firstConstraint = true;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                const dbm::bound_t raw = m[i * dim + j];
                if (i == j || raw > LARGEST_FINITE) continue;
                // The lowest bit of a raw bound tells the two kinds apart: even is strict, odd
                // includes the limit.
                const bool strict = (raw & 1) == 0;
                const int32_t value = dbm::boundValue(raw);
                if (i == 0) {
                    // Row 0 holds lower bounds in negated form: 0 - x <= -3 is printed as x>=3.
                    // The bound 0 - x <= 0 merely says that a clock is not negative, so it is
                    // dropped.
                    if (j == 0 || raw == dbm::BOUND_LE_ZERO) continue;
                    if (!firstConstraint) os << ", ";
                    // Negated in 64 bits: a bound of -2^30 and beyond stays
                    // exact.
                    os << clockName(j) << (strict ? ">" : ">=") << -int64_t(value);
                } else {
                    if (!firstConstraint) os << ", ";
                    os << clockName(i);
                    // Column 0 is the reference clock, so the entry is a plain upper bound such as
                    // x<=5 and no difference is written.
                    if (j > 0) os << '-' << clockName(j);
                    os << (strict ? "<" : "<=") << value;
                }
                firstConstraint = false;
            }
        }
        if (several) os << ')';
    }
}

void SymbolicState::printWithZone(std::ostream& os, const uint8_t* mask) const
{
    os << '\n';
    // The mask narrows only this location list; the zones and variable values that follow are
    // printed in full.
    printLocations(os, mask);
    os << '\n';
    printZone(os);
    os << ' ';
    printValues(os);
    os << '\n';
}

// ---- SystemClockAccessor ----------------------------------------------------------------------

SystemClockAccessor::SystemClockAccessor(const System* system, PublicState* state)
    : system(system), positions(system->clocks.size() + system->dynamicClocks.size(), -1)
{
    // Builds the reverse map from a clock number, as the variables evaluate in the given state, to
    // the variable's place in the lists. With 3 static clocks, the first dynamic one is at p = 3;
    // if it evaluates to 4, positions[4] becomes 3 and clock 4 gets its name.
    const size_t total = positions.size();
    for (size_t p = 0; p < total; ++p) {
        const uint64_t id = p < system->clocks.size()
                                ? system->clocks[p]
                                : system->dynamicClocks[p - system->clocks.size()];
        const Variable* variable = system->getVariable(id);
        if (variable == nullptr) continue;
        const int32_t clock = variable->getValue(state);
        // Values outside the table are ignored. If two variables evaluate to the same clock, the
        // later one in the lists provides the name.
        if (clock >= 0 && static_cast<size_t>(clock) < total)
            positions[static_cast<size_t>(clock)] = static_cast<int32_t>(p);
    }
}

std::string SystemClockAccessor::getClockName(uint32_t clock) const
{
    // An entry still at -1 was claimed by no variable, so the clock falls back to its number.
    if (clock < positions.size() && positions[clock] >= 0)
        return nameOfClock(system, static_cast<uint64_t>(positions[clock]));
    return "#" + std::to_string(clock);
}
