#include "model/edge.h"

#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"

namespace {

bool evaluateAt(const ExpressionRef& expression, PublicState* state)
{
    if (!expression) return true;
    try {
        return expression->evaluate(state) != 0;
    } catch (CannotEvaluateExpression& e) {
        // The caller reports the guard as written, wherever inside it the
        // evaluation failed.
        e.setPosition(expression->position.start, expression->position.end);
        throw;
    }
}

void addReads(std::set<int32_t>& into, const ExpressionRef& expression)
{
    if (expression) into.insert(expression->reads.begin(), expression->reads.end());
}

// A printed text arrives with the room its printer grew it to; a select
// range makes one edge per value, so only the text itself is kept (a short
// one inside the string).
void keepText(std::string& into, std::string text)
{
    into = std::move(text);
    into.shrink_to_fit();
}

const std::string& processName(const Process* process)
{
    static const std::string none;
    return process != nullptr ? process->name : none;
}

const std::string& locationName(const Location* location)
{
    static const std::string none;
    return location != nullptr ? location->name : none;
}

} // namespace

Edge::~Edge() = default;

void Edge::accept(ModelVisitor& visitor) { visitor.visitEdge(this); }

void Edge::setGuard(ExpressionRef discrete, ExpressionRef full, std::string text)
{
    discreteGuard = std::move(discrete);
    guard = std::move(full);
    keepText(guardText, std::move(text));
}

void Edge::setSync(ExpressionRef expression, const std::set<int32_t>& values, std::string text)
{
    sync = std::move(expression);
    syncValues = values;
    keepText(syncText, std::move(text));
}

void Edge::setUpdate(ExpressionRef expression, std::string text)
{
    update = std::move(expression);
    keepText(updateText, std::move(text));
}

void Edge::setProbability(ExpressionRef expression, std::string text)
{
    probability = std::move(expression);
    keepText(probabilityText, std::move(text));
}

bool Edge::evaluateGuard(PublicState* state) const { return evaluateAt(guard, state); }

bool Edge::evaluateDiscreteGuard(PublicState* state) const
{
    return evaluateAt(discreteGuard, state);
}

std::set<int32_t> Edge::getReads() const
{
    std::set<int32_t> reads;
    addReads(reads, guard);
    addReads(reads, discreteGuard);
    addReads(reads, sync);
    addReads(reads, update);
    return reads;
}

std::set<int32_t> Edge::getWrites() const { return update ? update->writes : std::set<int32_t>(); }

void Edge::computeClockUsage(const System* system)
{
    const size_t n = system->clocks.size();
    clockUsage.assign((n + 31) / 32, 0u);
    for (const std::set<int32_t>& ids : {getReads(), getWrites()}) {
        for (int32_t clock : system->getClockIndices(ids)) {
            // The array covers the static clocks only.
            if (clock >= 0 && static_cast<size_t>(clock) < n)
                DiscreteState::setBit(clockUsage.data(), static_cast<uint32_t>(clock));
        }
    }
}

void Edge::printSelectValues(std::ostream& os) const
{
    const int32_t id = process != nullptr ? process->id : -1;
    for (const SelectRecord& record : selects) {
        os << id << ' ' << record.edgeNumber << ' ';
        for (int32_t value : record.values) os << value << ' ';
        os << "; ";
    }
}

void Edge::print(std::ostream& os, int indent) const
{
    const std::string tabs(indent > 0 ? static_cast<size_t>(indent) : 0, '\t');
    const std::string& name = processName(process);
    os << tabs << name << '.' << locationName(source) << "->" << name << '.' << locationName(target)
       << " { " << tabs << guardText << ", " << syncText << ", " << updateText << " }";
}
