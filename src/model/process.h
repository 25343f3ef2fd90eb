#pragma once

// Processes of the executable model: a template instance with its
// locations, its edges and, per location, the outgoing edges that
// successor generation walks; and the static analysis that prepares a
// model for exploration (edge filing, urgent-channel facts, loop entries,
// clock bounds).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/object.h"
#include "model/edge.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/variable.h"

class Location;
class Symbol;
class System;

class Process : public base::Object, public ModelElement {
public:
    Location* initial = nullptr;
    // Indexed by location index; not owned.
    std::vector<Location*> locations;
    // Per location index, the edges leaving it. The distance analysis, the
    // one reader of the edges entering a location, files those itself.
    std::vector<std::vector<EdgeRef>> outgoing;
    // Every edge, in the compiler's order.
    std::vector<EdgeRef> edges;
    // Copies of a select range whose guard folds to false: nothing takes
    // them, so they are not kept as edges. Each run of them stands just
    // before edges[before] (or after the last edge), and reads, writes,
    // moves and synchronises as the kept copy like does, apart from that
    // guard: the distance analysis, which ignores guards, counts them as
    // edges of their own in that place.
    struct DroppedCopies {
        uint32_t before = 0;
        uint32_t count = 0;
        EdgeRef like;
    };
    std::vector<DroppedCopies> droppedCopies;
    // Bit c for every channel an IO declaration lists as input, output, or
    // for CSP synchronisation of this process; empty until the first bit.
    std::vector<uint32_t> inputChannels;
    std::vector<uint32_t> outputChannels;
    std::vector<uint32_t> cspChannels;
    // Number in the System (static processes first); -1 until registered.
    int32_t id = -1;
    std::string name;
    std::string templateName;
    // (parameter name, value text) in parameter order.
    std::vector<std::pair<std::string, std::string>> parameters;
    // -1 for processes of dynamic templates.
    int32_t priority = 0;
    // -1: no group. The urgency tests that take a group select the
    // processes whose group number equals it.
    int32_t groupNumber = -1;
    // Dynamic template processes: the position in the template's list of
    // instance processes, and the template's index among the dynamic
    // templates.
    int32_t instancePosition = 0;
    int32_t dynamicTemplateIndex = 0;
    // Dynamic template processes: the compiled accesses to this instance's
    // variables, in the order of the template's list of accesses, so that
    // access k of every instance is entry k here.
    std::vector<ExpressionRef> accessExpressions;
    // Dynamic template processes: the compiler's frame of the instance (not
    // owned), and the variables a spawn gives their start values: locals,
    // parameters in parameter order, clocks and floating-point variables.
    Symbol* entry = nullptr;
    std::vector<base::ref<Variable>> localVariables;
    std::vector<base::ref<Variable>> parameterVariables;
    std::vector<base::ref<Variable>> clockVariables;
    std::vector<base::ref<Variable>> fpVariables;

    // n empty location slots and edge lists.
    Process(size_t n, std::string name);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() override;

    // The locations in index order, the edges in order, then visitProcess.
    void accept(ModelVisitor& visitor) override;

    void setLocation(size_t i, Location* location) { locations[i] = location; }
    // A select range makes one edge per value: the list keeps no spare room.
    void setEdges(std::vector<EdgeRef> list)
    {
        edges = std::move(list);
        edges.shrink_to_fit();
    }
    // One more dropped copy just before edges[before], alike the kept copy.
    void addDroppedCopy(size_t before, Edge* like);
    // The edges together with the dropped copies.
    size_t compiledEdgeCount() const noexcept;
    std::vector<EdgeRef>& getEdges() noexcept { return edges; }
    const std::vector<EdgeRef>& getEdgesConst() const noexcept { return edges; }
    void addOutgoingEdge(size_t i, Edge* edge) { outgoing[i].emplace_back(edge); }

    void addInputChannel(int32_t channel) { addChannel(inputChannels, channel); }
    void addOutputChannel(int32_t channel) { addChannel(outputChannels, channel); }
    void addCSPChannel(int32_t channel) { addChannel(cspChannels, channel); }

    // Files the edges in their locations and derives the urgent-channel
    // facts; unless registrationOnly, then marks the loop entries and
    // computes every location's clock bounds (with copyBounds also through
    // assignments of clocks from clocks). Running it again changes nothing.
    void analyseClocks(const System* system, bool copyBounds, bool registrationOnly);
    // Depth-first search from location index i that marks the targets of
    // back edges; colours: 0 unvisited, 1 on the search path, 2 done. Runs
    // on an explicit stack, so a long chain of locations needs no deep
    // recursion.
    void markLoopEntries(size_t i, std::vector<uint8_t>& colours);
    // Active clocks of every location, then the clock usage of every edge.
    void computeClockUsage(const System* system);

private:
    static void addChannel(std::vector<uint32_t>& bits, int32_t channel);
    void propagateClockBounds(const System* system, bool copyBounds);
};

using ProcessRef = base::ref<Process>;

// The process slot an edge moves: its process's number, or before the
// processes are numbered, its source location's.
inline uint32_t processOf(const Edge* edge) noexcept
{
    if (edge->process() != nullptr && edge->process()->id >= 0)
        return static_cast<uint32_t>(edge->process()->id);
    return static_cast<uint32_t>(edge->source()->process);
}
