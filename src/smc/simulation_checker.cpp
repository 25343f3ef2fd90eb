#include "smc/simulation_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/exceptions.h"
#include "base/run_count.h"
#include "model/concrete_state.h"
#include "verifier/core/keys.h"
#include "smc/concrete_decorators.h"
#include "smc/probability_rules.h"
#include "smc/transition_step.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

// ---- Recorders inside a delay -------------------------------------------------

void TrajectoryRecorder::setProperty(const pipeline::Property& property)
{
    if (property.take(keys::SYSTEM, system)) return;
    if (SearchJob* const* j = property.get(keys::JOB)) {
        job = abstractJobOf(*j);
        clockBounded = job->boundKind != RunBound::STEPS;
        clock = job->boundKind == RunBound::CLOCK ? job->getLastExpression() : ExpressionRef();
    }
}

double TrajectoryRecorder::xOf(ConcreteState& state)
{
    if (!clockBounded) return static_cast<double>(*stepCount);
    const uint32_t index = clock ? static_cast<uint32_t>(clock->evaluate(&state))
                                 : static_cast<uint32_t>(system->timeClock);
    return state.getClockValues().at(*system, index);
}

bool TrajectoryRecorder::evaluateSeries(PublicState& state, SimulationSeries& series, double& y)
{
    Expression* e = series.expression.get();
    if (e->isForeach()) {
        if (series.instance == -1 || series.ended) return false;
        e->setVal(series.instance);
    }
    e->evaluate(&state);
    y = state.resultRegister;
    return true;
}

void TrajectoryRecorder::offer(size_t index, double x, double y)
{
    SimulationSeries& series = job->simulationSeries[index];
    LastOfferedPoint& record = (*records)[index];
    const bool kept = series.trajectories.write(slot).addPoint(record, series.messageText,
                                                               series.observedAt, x, y, tolerance);
    record = {kept, x, y};
}

bool PostDelay::put(ConcreteSuccessor* successor)
{
    ConcreteState& s = *successor->state;
    const double x = xOf(s);
    for (size_t i : *live) {
        double y;
        if (evaluateSeries(s, job->simulationSeries[i], y)) offer(i, x, y);
    }
    return sink->put(successor);
}

namespace {

// The state after d more time units at the given rates; clock values within
// 1e-10 of an integer become that integer, so that a value reached by
// accumulated steps compares like the integer bound it stands for. A stopped
// clock keeps its value.
std::unique_ptr<ConcreteState> advancedCopy(const ConcreteState& state, const double* rates,
                                            double d)
{
    auto next = std::make_unique<ConcreteState>(state);
    std::vector<double>& values = next->getClockValues().values;
    for (size_t k = 1; k < values.size(); ++k) {
        if (rates[k] != 0) values[k] += rates[k] * d;
        const double nearest = std::round(values[k]);
        if (std::fabs(values[k] - nearest) < 1e-10) values[k] = nearest;
    }
    return next;
}

} // namespace

bool PrePostDelay::put(ConcreteSuccessor* successor)
{
    ConcreteState* before = successor->before;
    if (before == nullptr || successor->rates == nullptr || !clockBounded) {
        return sink->put(successor);
    }
    ConcreteState& s = *successor->state;
    const double* rates = successor->rates;
    const double xEnd = xOf(s);
    for (size_t i : *live) {
        SimulationSeries& series = job->simulationSeries[i];
        double y;
        // The compiler does not mark observed expressions that read clocks,
        // so every series is scanned; one without clocks shows no event to
        // the decorator and ends the scan at once.
        if (series.expression->isConstant() || !evaluateSeries(s, series, y)) continue;
        const LastOfferedPoint& record = (*records)[i];
        double xLast = record.x;
        double yLast = record.y;
        std::unique_ptr<ConcreteState> owned;
        ConcreteState* cur = before;
        // A value can change only finitely often in one delay; the cap only
        // guards against a decorator that keeps answering a tiny delay.
        for (int guard = 0; guard < 1000; ++guard) {
            PCSDecorator decorator(cur, rates);
            double ignored;
            evaluateSeries(decorator, series, ignored);
            const double d = decorator.minDelay;
            const double t = xLast + d;
            if (t > xEnd || d <= 0) break;
            offer(i, t - 1e-8, yLast);
            std::unique_ptr<ConcreteState> next = advancedCopy(*cur, rates, d + 1e-8);
            double v = 0;
            evaluateSeries(*next, series, v);
            const double x = xOf(*next);
            offer(i, x, v);
            xLast = x;
            yLast = v;
            owned = std::move(next);
            cur = owned.get();
        }
    }
    return sink->put(successor);
}

// ---- The simulator --------------------------------------------------------------

ProbaSimulator* ProbaSimulator::create(FilterConfiguration*) { return new ProbaSimulator(); }

// The final sink judges the acceptance predicate; an unfiltered query gives
// it the constant 0, which never holds.
ProbaSimulator::ProbaSimulator() : StatisticalChecker(new ConcreteQuery(), false)
{
    query = static_cast<ConcreteQuery*>(finalSink);
    // Trajectories end at the bound, with the values there.
    cutAtBound = true;
    prePost = addMember(new PrePostDelay());
    post = addMember(new PostDelay());
}

void ProbaSimulator::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) {
        auto* newJob = abstractJobOf(*j);
        takeBounds(newJob);
        filtered = newJob->filtered;
        filter = newJob->acceptancePredicate;
    } else if (const int32_t* points = property.get(keys::SMCRESOLUTION)) {
        // 0 would make the thinning tolerance infinite.
        if (*points > 0) resolution = static_cast<uint32_t>(*points);
    } else {
        property.take(keys::SMCSAMPLINGTIME, samplingTime);
    }
    StatisticalChecker::setProperty(property);
}

void ProbaSimulator::init()
{
    StatisticalChecker::init();
    // The recorders sit between the two steps.
    delay->setSink(prePost);
    prePost->setSink(post);
    post->setSink(transition);
    delay->setBeforeNeeded(clockBounded);
    prePost->stepCount = &stepCount;
    post->stepCount = &stepCount;
    query->setFlags(&runOver, &satisfied);
    if (filtered && filter) {
        query->setProperty(keys::EXPRESSION(filter.get()));
        delay->setProperty(keys::EXPRESSION(filter.get()));
    }
}

void ProbaSimulator::discoverInstances(ConcreteState& s)
{
    std::vector<SimulationSeries>& all = job->simulationSeries;
    const InstanceTable* table = s.getInstances();
    std::vector<int32_t> alive;
    const size_t count = all.size();
    for (size_t i = 0; i < querySeries; ++i) {
        if (!all[i].isTemplateSeries()) continue;
        const int32_t t = all[i].expression->getForeachTemplate();
        if (table == nullptr || t < 0 || static_cast<size_t>(t) >= table->size()) continue;
        const TemplateInstances& instances = (*table)[static_cast<size_t>(t)];
        for (int64_t k = 0; k < instances.liveCount; ++k) {
            const int32_t v = instances.ids[static_cast<size_t>(k)];
            alive.push_back(v);
            if (std::find(known.begin(), known.end(), v) != known.end()) continue;
            // The series of the same number from an earlier run takes this
            // run's points; a number spawned again within a run gets a new
            // series, as its earlier instance's has points of this run.
            size_t j = count;
            for (; j < all.size(); ++j) {
                if (all[j].instance == v && all[j].expression == all[i].expression &&
                    all[j].trajectories[post->slot].empty())
                    break;
            }
            if (j == all.size()) {
                SimulationSeries series;
                series.label = all[i].expression->getForeachName();
                series.messageText = all[i].messageText;
                series.observedAt = all[i].observedAt;
                series.expression = all[i].expression;
                series.isClock = all[i].isClock;
                series.instance = v;
                series.trajectories.assign(static_cast<size_t>(requestedRuns));
                all.push_back(std::move(series));
                records.emplace_back();
            }
            // Sampled with the others, as the first point of its slot.
            all[j].ended = false;
            records[j] = {true, 0, 0};
            const auto at = std::lower_bound(live.begin(), live.end(), j);
            if (at == live.end() || *at != j) live.insert(at, j);
        }
    }
    known = std::move(alive);
}

void ProbaSimulator::sample(ConcreteState& s, double x)
{
    std::vector<SimulationSeries>& all = job->simulationSeries;
    for (size_t i : live) {
        SimulationSeries& series = all[i];
        if (series.instance != -1) {
            if (series.ended ||
                std::find(known.begin(), known.end(), series.instance) == known.end()) {
                series.ended = true;
                continue;
            }
            series.expression->setVal(series.instance);
        }
        series.expression->evaluate(&s);
        const double y = s.resultRegister;
        const bool kept =
            series.trajectories.write(post->slot)
                .addPoint(records[i], series.messageText, series.observedAt, x, y, post->tolerance);
        records[i] = {kept, x, y};
    }
}

void ProbaSimulator::closeTail()
{
    if (tail != nullptr) std::fclose(std::exchange(tail, nullptr));
}

ProbaSimulator::~ProbaSimulator() { closeTail(); }

void ProbaSimulator::endRun(ConcreteState&)
{
    std::vector<SimulationSeries>& all = job->simulationSeries;
    // Only a series sampled in this run can have a dropped point.
    for (size_t i : live) {
        if (records[i].kept) continue;
        // The run ends with its last sampled point.
        all[i]
            .trajectories.write(post->slot)
            .addEndPoint(all[i].messageText, all[i].observedAt, records[i].x, records[i].y,
                         post->tolerance);
    }
    if (tail != nullptr) {
        for (const LastOfferedPoint& r : records) std::fprintf(tail, " %g %g", r.x, r.y);
        std::fputc('\n', tail);
        std::fflush(tail);
    }
}

// Runs until the requested runs are made (or the accepted-run limit met),
// each a trajectory of samples from the initial state, keeping the witness
// run the trace option asks for.
bool ProbaSimulator::put(ConcreteState* initial)
{
    prepareRuns();
    std::unique_ptr<ConcreteRun> record;
    std::unique_ptr<ConcreteRun> witness;
    try {
        for (;;) {
            for (LastOfferedPoint& r : records) r.kept = true;
            prePost->slot = post->slot = job->acceptedRuns;
            ConcreteState s(*initial);
            s.resetDynamicProcesses();
            if (wantsRecord(witness.get())) record = std::make_unique<ConcreteRun>(s);
            startRun(record.get());
            resetLiveSeries();
            if (!sampleRun(s)) break;
            if (finishRun(s, record, witness)) break;
        }
    } catch (...) {
        closeTail();
        throw;
    }
    closeTail();

    job->triedRuns = static_cast<uint64_t>(triedRuns);
    bool verdict = job->acceptedRuns != 0;
    sink->put(&verdict);
    if (filtered && feedback != nullptr) {
        *feedback = "Tried " + std::to_string(triedRuns) + " runs in total and found " +
                    std::to_string(job->acceptedRuns) + " accepting runs.";
    }
    if (witness) job->setConcreteTrace(witness.release());
    return verdict;
}

void ProbaSimulator::prepareRuns()
{
    if (job == nullptr) throw Bug("Simulator without a job");
    requestedRuns = job->simulationRuns;
    if (!base::validRunCount(requestedRuns)) throw ModelFailure("$Invalid_run_count");
    std::vector<SimulationSeries>& all = job->simulationSeries;
    // Instance series of an earlier check of the same job go.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const SimulationSeries& s) { return s.instance != -1; }),
              all.end());
    querySeries = all.size();
    records.assign(all.size(), LastOfferedPoint{false, 0, 0});
    const double tolerance = static_cast<double>(bound) / static_cast<double>(resolution);
    for (TrajectoryRecorder* r :
         {static_cast<TrajectoryRecorder*>(prePost), static_cast<TrajectoryRecorder*>(post)}) {
        r->records = &records;
        r->live = &live;
        r->tolerance = tolerance;
        r->system = system.get();
        r->job = job;
    }
    triedRuns = 0;
    job->acceptedRuns = 0;
    for (SimulationSeries& series : all) {
        series.trajectories.assign(static_cast<size_t>(requestedRuns));
        series.ended = false;
    }
    if (std::getenv("KELMIR_DUMP_STATE") != nullptr) {
        // A symbolic link in place of the log is not followed; a log that
        // cannot be opened is skipped.
        const int fd = ::open("simulation_tail.log",
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            tail = ::fdopen(fd, "w");
            if (tail == nullptr) ::close(fd);
        }
    }
}

// Instance series wait for their instance to be seen in this run.
void ProbaSimulator::resetLiveSeries()
{
    std::vector<SimulationSeries>& all = job->simulationSeries;
    known.clear();
    for (SimulationSeries& series : all) series.ended = series.instance != -1;
    live.clear();
    for (size_t i = 0; i < querySeries; ++i)
        if (!all[i].isTemplateSeries()) live.push_back(i);
}

// Not runSteps: a trajectory samples every state, the one that satisfies
// the filter and the one at the step or clock bound included; a stop
// request ends it at once; and a run whose bounding clock is past the bound
// (from the start, or set there by an update) is a dead end, which is not
// accepted.
bool ProbaSimulator::sampleRun(ConcreteState& s)
{
    ZenoGuard zeno(zenoProgress);
    for (;;) {
        if (aborted || stopRequested) return false;
        if (deadEnd) return true;
        double x;
        if (!clockBounded) {
            x = static_cast<double>(stepCount);
        } else {
            if (boundClockValue(s) > static_cast<double>(bound)) {
                deadEnd = true;
                return true;
            }
            x = boundClockValue(s);
        }
        discoverInstances(s);
        sample(s, x);
        if (!clockBounded && stepCount >= bound) return true;
        if (boundReached) return true;
        if (clockBounded && zeno.stalled([&] { return boundClockValue(s); })) {
            reportZeno();
            return false;
        }
        if (filtered && satisfied) return true;
        followDynamicProcesses();
        head->put(&s);
    }
}

// A run that is not accepted leaves no trajectory; the runs are complete
// when the requested number is tried or the accepted-run limit is met.
bool ProbaSimulator::finishRun(ConcreteState& s, std::unique_ptr<ConcreteRun>& record,
                               std::unique_ptr<ConcreteRun>& witness)
{
    std::vector<SimulationSeries>& all = job->simulationSeries;
    endRun(s);
    const bool accepting = !filtered || (satisfied && !deadEnd);
    if (record != nullptr) {
        if (accepting && replacesWitness(s, witness.get())) {
            record->setFinalState(s);
            witness = std::move(record);
        } else {
            record.reset();
        }
    }
    if (accepting) {
        ++job->acceptedRuns;
    } else {
        for (SimulationSeries& series : all) series.trajectories.clear(post->slot);
    }
    ++triedRuns;
    if (triedRuns == requestedRuns ||
        (job->acceptedRunLimit != 0 &&
         job->acceptedRuns == static_cast<uint64_t>(job->acceptedRunLimit))) {
        for (SimulationSeries& series : all) series.trajectories.resize(job->acceptedRuns);
        return true;
    }
    return false;
}

RunResult runSimulationQuery(ModelChecker& modelChecker, AbstractJob& job)
{
    if (!base::validRunCount(job.simulationRuns)) throw ModelFailure("$Invalid_run_count");
    StatisticalRun run(modelChecker, job, ProbaSimulator::create);
    const OptionRecord& options = run.options();
    // Neither a watched predicate nor a stop condition: a constant false.
    ExpressionRef never(new Constant(0));
    run.set(keys::EXPRESSION(never.get()));
    run.set(keys::SMCSTOPCONDITION(never.get()));
    run.set(keys::FEEDBACK(&run.feedback()));
    run.set(keys::SMCRESOLUTION(options.resolution));
    run.set(keys::DELTATIME(options.deltaTime));
    run.set(keys::SMCSAMPLINGTIME(options.samplingTime));
    return run.run([&] { return statisticalStartState(run.system(), job); });
}
