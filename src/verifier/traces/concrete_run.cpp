/*
 * Logs a random run compactly and later recomputes its states. Appending either raises the repeat
 * count of the last entry or pushes a new one, and values that a replay could not reproduce go
 * into a side list keyed by log index. The replay walks the log and that list together with one
 * working state, which relies on both being in the same order.
 */
#include "verifier/traces/concrete_run.h"

#include "base/exceptions.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"

#include <bit>
#include <cmath>

double RunLogEntry::delay() const noexcept { return std::bit_cast<double>(payload); }

Transition RunLogEntry::transition() const noexcept
{
    return reinterpret_cast<Transition>(static_cast<uintptr_t>(payload));
}

ConcreteRun::ConcreteRun(const ConcreteState& start) : startState(start)
{
    log.reserve(initialCapacity);
}

ConcreteRun::~ConcreteRun() = default;

void ConcreteRun::appendDelay(double d)
{
    if (!log.empty()) {
        RunLogEntry& last = log.back();
        // Only the newest entry is compared, so delays 2, 2, 3, 2 become three entries with counts
        // 2, 1, 1. The limit keeps the increment from carrying out of the count into the kind bit.
        if (last.isDelay() && last.delay() == d && last.count() < RunLogEntry::countMask) {
            ++last.header;
            return;
        }
    }
    log.push_back({RunLogEntry::delayBit | 1, std::bit_cast<uint64_t>(d)});
}

void ConcreteRun::appendTransition(Transition transition, const ConcreteState* valuesAfter)
{
    const Transition interned = TransitionTable::intern(transition);
    const uint64_t payload = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(interned));
    ++transitionCount;
    // An entry with recorded values must keep count 1: the replay puts them back once, so a
    // further repetition would run its updates without them.
    if (valuesAfter == nullptr && !log.empty() && !lastEntryHasValues()) {
        RunLogEntry& last = log.back();
        if (!last.isDelay() && last.payload == payload && last.count() < RunLogEntry::countMask) {
            ++last.header;
            return;
        }
    }
    log.push_back({1, payload});
    if (valuesAfter != nullptr) {
        // The index is that of the entry just pushed, so the push has to come first.
        recorded.push_back({log.size() - 1, valuesAfter->getIntValues(),
                            valuesAfter->getMetaValues(), valuesAfter->getFPValues(),
                            valuesAfter->getClockValues()});
    }
}

void ConcreteRun::setFinalState(const ConcreteState& state)
{
    finalState = std::make_unique<ConcreteState>(state);
}

namespace {

// The rate of every clock in the current locations of the processes (the
// dynamic ones too, as in the run): 1 unless a location's rate list says
// otherwise, a later entry for the same clock winning.
void collectRates(ConcreteState& w, size_t processes, std::vector<double>& rate)
{
    // Starting again from 1 drops rates left by locations the run has since moved out of.
    rate.assign(w.getClockValues().values.size(), 1.0);
    for (size_t p = 0; p < processes; ++p) {
        const Location* location = w.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        for (const RateEntry& entry : location->rates) {
            const int32_t clock = entry.clock->evaluate(&w);
            if (clock < 0 || static_cast<size_t>(clock) >= rate.size())
                throw Bug("Rate of a clock the state does not have");
            // The rate is a double and is read from the result register; the return value of
            // evaluate is not used.
            entry.rate->evaluate(&w);
            rate[static_cast<size_t>(clock)] = w.resultRegister;
        }
    }
}

} // namespace

void printConcreteRun(const ConcreteRun& run, std::ostream& os, ConcreteTraceSerializer& serializer)
{
    ConcreteState w(run.startState);
    System* system = w.getSystem();
    // The run started the meta variables from their declared values; its
    // updates see them so again.
    system->resetMetaValues();
    std::vector<double> rate;
    auto recorded = run.recorded.begin();

    serializer.writeState(os, w);
    for (size_t i = 0; i < run.log.size(); ++i) {
        const RunLogEntry& entry = run.log[i];
        const uint64_t k = entry.count();
        if (entry.isDelay()) {
            const double d = entry.delay();
            for (uint64_t n = 0; n < k; ++n) {
                serializer.writeDelay(os, d);
                // Rates are evaluated against the working state, which the previous repetition has
                // already advanced, so they are collected anew each time.
                collectRates(w, w.getLocationCount(), rate);
                advanceClocks(w.getClockValues().values, rate.data(), d);
            }
            serializer.writeState(os, w);
            continue;
        }
        const Transition t = entry.transition();
        for (uint64_t n = 0; n < k; ++n) {
            serializer.writeTransition(os, t);
            // All processes move to their target locations before any update runs.
            for (Transition e = t; *e != nullptr; ++e) w.setLocation(processOf(*e), (*e)->target());
            system->executeUpdates(&w, t);
            // Restoring follows the updates, which would otherwise overwrite the recorded values.
            // The iterator advances only on a match, so it waits at the next recorded entry.
            if (recorded != run.recorded.end() && recorded->entry == i) {
                w.getIntValues() = recorded->intValues;
                w.getMetaValues() = recorded->metaValues;
                w.getFPValues() = recorded->fpValues;
                w.getClockValues() = recorded->clockValues;
                ++recorded;
            }
            serializer.writeState(os, w);
        }
    }
}
