/*
 * Brings each successor into a canonical form, one zone at a time. put() splits the federation,
 * and canonicalise() works on each part: for each scalar set it sorts a permutation of element
 * positions by comparing the unchanged state, then carries that permutation out on the state
 * through pairwise exchanges. The permutations are working storage shared by all calls: init()
 * sets them to the identity, and applyPermutation() returns them to it, so the next sort starts
 * afresh. The scalar sets must therefore arrive before init(), and init() must run before the
 * first put.
 */
#include "verifier/filters/symmetry_filter.h"

#include <utility>

#include "base/exceptions.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

pipeline::Connectable* SymmetryFilter::create(const FilterConfiguration*)
{
    return new SymmetryFilter();
}

void SymmetryFilter::setProperty(const pipeline::Property& property)
{
    if (const ScalarsetInfo* const* info = property.get(pipeline::keys::SCALARSET_INFO)) {
        // Cleared first, so new information replaces the old; a null pointer leaves no scalar set,
        // and canonicalise() then changes nothing.
        scalarsets.clear();
        if (*info != nullptr) {
            const auto& records = (*info)->getScalarsets();
            scalarsets.assign(records.begin(), records.end());
        }
    } else {
        property.take(pipeline::keys::SYSTEM, system);
    }
}

void SymmetryFilter::init()
{
    permutations.resize(scalarsets.size());
    for (size_t r = 0; r < scalarsets.size(); ++r) {
        // Records whose element list disagrees with their size are refused
        // by the compiler's consistency check; never index past the list.
        const size_t size = scalarsets[r].elements.size();
        permutations[r].resize(size);
        for (size_t i = 0; i < size; ++i) permutations[r][i] = i;
    }
}

bool SymmetryFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Symmetry filter given the end-of-batch element");
    SymbolicState* state = successor->state.get();
    if (state->federation.isEmpty()) return false;
    bool accepted = false;
    // The zones are read from this copy because the state's own federation is overwritten below.
    const dbm::fed_t zones = state->federation;
    if (zones.size() > 1) {
        // The given state comes last because canonicalising it permutes its discrete part, while
        // the other zones still number their clocks in the old order. With zones Z0, Z1 and Z2,
        // new states carry Z1 and Z2, and the given one then carries Z0.
        auto zone = zones.begin();
        for (++zone; zone != zones.end(); ++zone) {
            Successor element{base::pooled(state->copyDiscrete()), successor->transition, {}};
            element.state->federation = dbm::fed_t(*zone);
            canonicalise(element.state.get());
            // The put stands left of the "||", so an earlier acceptance does not skip it.
            accepted = sink->put(&element) || accepted;
        }
    }
    state->federation = dbm::fed_t(*zones.begin());
    canonicalise(state);
    return sink->put(successor) || accepted;
}

void SymmetryFilter::canonicalise(SymbolicState* state)
{
    if (permutations.size() != scalarsets.size()) throw Bug("Symmetry filter used before init");
    for (size_t s = 0; s < scalarsets.size(); ++s) {
        const ScalarsetRecord& r = scalarsets[s];
        std::vector<uint64_t>& p = permutations[s];
        // Cocktail shaker sort of the positions, comparing on the state as
        // it is; only strictly out-of-order pairs are exchanged, so equal
        // elements keep their order.
        size_t lo = 1;
        size_t hi = p.size();
        // Entries below lo - 1 and from hi on are settled. A set of no or one element never enters
        // the loop.
        while (lo < hi) {
            bool exchanged = false;
            for (size_t l = lo; l < hi; ++l) {
                if (compareElements(state, r, p[l - 1], p[l])) {
                    std::swap(p[l - 1], p[l]);
                    exchanged = true;
                }
            }
            if (!exchanged) break;
            // The pair at hi - 1 was just settled by the forward pass, so the way back starts one
            // lower. As lo is at least 1, the unsigned m stops at lo - 1 without wrapping. With
            // four elements, the first round compares at l = 1, 2, 3 and then at m = 2, 1.
            for (size_t m = hi - 2; m >= lo; --m) {
                if (compareElements(state, r, p[m - 1], p[m])) std::swap(p[m - 1], p[m]);
            }
            ++lo;
            --hi;
        }
        applyPermutation(state, r, p);
    }
}

bool SymmetryFilter::compareElements(SymbolicState* state, const ScalarsetRecord& r, uint64_t a,
                                     uint64_t b) const
{
    const ScalarsetElement& A = r.elements[a];
    const ScalarsetElement& B = r.elements[b];
    // The first criterion that tells the elements apart decides; a full tie answers false, so the
    // sort leaves the pair alone.
    Order order = compareLocations(state, A, B);
    if (order == Order::Equal) order = compareVariables(state, r, A, B);
    if (order == Order::Equal) order = compareClocks(state, A, B);
    return order == Order::BFirst;
}

SymmetryFilter::Order SymmetryFilter::compareLocations(SymbolicState* state,
                                                       const ScalarsetElement& a,
                                                       const ScalarsetElement& b) const
{
    const size_t n = std::min(a.locations.size(), b.locations.size());
    for (size_t k = 0; k < n; ++k) {
        const Location* la = state->getLocation(static_cast<uint32_t>(a.locations[k]));
        const Location* lb = state->getLocation(static_cast<uint32_t>(b.locations[k]));
        // A process without a location counts as index -1. Indices are compared, not pointers,
        // because the two locations belong to different processes.
        const int32_t ia = la != nullptr ? la->index : -1;
        const int32_t ib = lb != nullptr ? lb->index : -1;
        if (ia != ib) return ia < ib ? Order::AFirst : Order::BFirst;
    }
    return Order::Equal;
}

SymmetryFilter::Order SymmetryFilter::compareVariables(SymbolicState* state,
                                                       const ScalarsetRecord& r,
                                                       const ScalarsetElement& a,
                                                       const ScalarsetElement& b) const
{
    const std::vector<Variable*>& data = r.data;
    const size_t n = std::min(a.variables.size(), b.variables.size());
    size_t d = 0;
    size_t k = 0;
    auto compare = [](int32_t x, int32_t y) {
        return x < y ? Order::AFirst : x > y ? Order::BFirst : Order::Equal;
    };
    // Merges the two lists by variable id, which relies on both being in ascending order. With
    // data ids 3 and 7 and element ids 5 and 7, it visits 3 as data, 5 as a plain variable and 7
    // as both.
    while (d < data.size() || k < n) {
        // Testing k == n first keeps the index within the element's variables.
        if (d < data.size() && (k == n || data[d]->id < a.variables[k]->id)) {
            // A variable whose value is an element: the element it names
            // goes first.
            const int32_t v = data[d]->getValue(state);
            if (v == a.id) return Order::AFirst;
            if (v == b.id) return Order::BFirst;
            ++d;
        } else if (d == data.size() || a.variables[k]->id < data[d]->id) {
            const Order order =
                compare(a.variables[k]->getValue(state), b.variables[k]->getValue(state));
            if (order != Order::Equal) return order;
            ++k;
        } else {
            // An element's own variable holding an element: B's value is
            // read as it would be with A and B exchanged.
            int32_t y = b.variables[k]->getValue(state);
            // With ids 0 and 1, if A's variable holds 0 and B's holds 1, each names its own
            // element: y becomes 0 and the two compare equal.
            if (y == a.id)
                y = b.id;
            else if (y == b.id)
                y = a.id;
            const Order order = compare(a.variables[k]->getValue(state), y);
            if (order != Order::Equal) return order;
            ++d;
            ++k;
        }
    }
    return Order::Equal;
}

SymmetryFilter::Order SymmetryFilter::compareClocks(SymbolicState* state, const ScalarsetElement& a,
                                                    const ScalarsetElement& b) const
{
    const size_t n = std::min(a.clocks.size(), b.clocks.size());
    if (n == 0 || state->federation.isEmpty()) return Order::Equal;
    // Only the first zone is read, which is enough because put() leaves one zone in each state.
    const dbm::zone_t& zone = *state->federation.begin();
    const uint32_t dim = zone.getDimension();
    for (size_t k = 0; k < n; ++k) {
        const uint32_t ca = static_cast<uint32_t>(a.clocks[k]);
        const uint32_t cb = static_cast<uint32_t>(b.clocks[k]);
        if (ca >= dim || cb >= dim) continue;
        const dbm::bound_t d = zone.at(ca, cb); // x_a - x_b
        const dbm::bound_t e = zone.at(cb, ca); // x_b - x_a
        // A bound keeps its weak bit lowest, so 1 means "<= 0" and anything up to 1 says that x_a
        // never exceeds x_b. With d = 1 and e = 7 (x_b - x_a <= 3), A goes first.
        if (d <= 1) {
            if (d == 1 && e == 1) continue; // x_a = x_b
            return Order::AFirst;
        }
        // When both bounds exceed 1, the zone allows either order, and the next pair of clocks has
        // to decide.
        if (e <= 1) return Order::BFirst;
    }
    return Order::Equal;
}

void SymmetryFilter::applyPermutation(SymbolicState* state, const ScalarsetRecord& r,
                                      std::vector<uint64_t>& p)
{
    // Transpositions: position i receives what element p[i] held; the entry
    // that wanted what position i held now finds it at p[i].
    for (size_t i = 0; i < p.size(); ++i) {
        // For p = {2, 0, 1}, step 0 exchanges elements 2 and 0 and leaves {0, 2, 1}; step 1
        // exchanges 2 and 1 and leaves the identity. Contents A, B, C become C, A, B.
        const uint64_t a = p[i];
        if (a == i) continue;
        // Entries before i already hold their own index, so the search for i starts behind it.
        size_t j = i + 1;
        while (j < p.size() && p[j] != i) ++j;
        if (j == p.size()) throw Bug("Symmetry permutation is not a permutation");
        swapElements(state, r, r.elements[a], r.elements[i]);
        p[j] = a;
        p[i] = i;
    }
}

Location* SymmetryFilter::locationOf(uint32_t process, int32_t index) const
{
    const Process* owner = system ? system->getProcess(process) : nullptr;
    if (owner == nullptr || index < 0 || static_cast<size_t>(index) >= owner->locations.size())
        throw Bug("Symmetric processes do not have the same locations");
    // A location belongs to one process, so an exchange carries over the index and looks up this
    // process's own location there.
    return owner->locations[static_cast<size_t>(index)];
}

void SymmetryFilter::swapElements(SymbolicState* state, const ScalarsetRecord& r,
                                  const ScalarsetElement& a, const ScalarsetElement& b)
{
    for (Variable* v : r.data) {
        const int32_t value = v->getValue(state);
        // Both cases are tested on the value read once, so a renamed value is not turned back:
        // with ids 0 and 2, the values 0, 2, 1 become 2, 0, 1.
        if (value == a.id)
            v->setValue(state, b.id);
        else if (value == b.id)
            v->setValue(state, a.id);
    }
    const size_t locations = std::min(a.locations.size(), b.locations.size());
    for (size_t k = 0; k < locations; ++k) {
        const uint32_t pa = static_cast<uint32_t>(a.locations[k]);
        const uint32_t pb = static_cast<uint32_t>(b.locations[k]);
        const Location* la = state->getLocation(pa);
        const Location* lb = state->getLocation(pb);
        if (la == nullptr || lb == nullptr) continue;
        const int32_t ia = la->index;
        const int32_t ib = lb->index;
        // If pa is at index 3 and pb at index 1, pa moves to its own location 1 and pb to its own
        // location 3.
        state->setLocation(pa, locationOf(pa, ib));
        state->setLocation(pb, locationOf(pb, ia));
    }
    const size_t variables = std::min(a.variables.size(), b.variables.size());
    for (size_t k = 0; k < variables; ++k) {
        const int32_t va = a.variables[k]->getValue(state);
        const int32_t vb = b.variables[k]->getValue(state);
        // A variable that is also in r.data was renamed above and now changes places too: own ids
        // 0 and 1 become 1 and 0, then 0 and 1 again. This is the exchange compareVariables()
        // reckons with.
        a.variables[k]->setValue(state, vb);
        b.variables[k]->setValue(state, va);
    }
    const size_t clocks = std::min(a.clocks.size(), b.clocks.size());
    for (size_t k = 0; k < clocks; ++k)
        state->federation.swapClocks(static_cast<uint32_t>(a.clocks[k]),
                                     static_cast<uint32_t>(b.clocks[k]));
}
