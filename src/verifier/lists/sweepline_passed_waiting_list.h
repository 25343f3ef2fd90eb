#pragma once

// Sweep-line passed/waiting lists, chosen when the model declares progress
// measures. The values of all measures of a state form its progress vector;
// states are kept in layers, one per vector, and the layers are explored in
// list order. Once a layer has been explored its states are deleted: a state
// of lower progress can only be reached again through a transition that
// lowers some measure (a regress transition), and what such a transition
// reaches is stored persistent and explored in a further sweep. Memory then
// holds about one band of progress at a time instead of the whole state
// space; the price is that a state of a deleted layer reached again is
// explored again, so termination relies on the measures.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "verifier/lists/passed_waiting_list.h"

class Expression;

// The values of all progress measures of a state, in the order of the
// System's measures.
class ProgressVector {
public:
    ProgressVector() = default;
    explicit ProgressVector(std::vector<int32_t> values) : values(std::move(values)) {}

    // Evaluates every measure on the state, into this vector (its storage is
    // reused).
    void make(const std::vector<base::ref<Expression>>& measures, SymbolicState* state);
    // n entries of the value a measure has when its guard does not hold.
    static ProgressVector minimal(size_t n);

    // a[i] >= b[i] for every i.
    static bool isAtLeast(const ProgressVector& a, const ProgressVector& b) noexcept;
    static bool differs(const ProgressVector& a, const ProgressVector& b) noexcept;

    const std::vector<int32_t>& getValues() const noexcept { return values; }

private:
    std::vector<int32_t> values;
};

// Exact zones, with inclusion checked within the layer of a state.
class CSSSweepLinePassedWaitingList : public PassedWaitingList {
public:
    // The record behind the entries of this list that need one: the exact
    // list's, so both store their waiting zones alike.
    using key_t = CSSPassedWaitingList::key_t;

    // One progress vector's states: ordinary ones, deleted when the layer
    // has been explored, and persistent ones (reached through a regress
    // transition), kept.
    struct Layer {
        ProgressVector vector;
        std::unique_ptr<StateOrder<CSS::Entry*>> order;
        int32_t ordinary = 0;
        int32_t persistent = 0;
        ColourSet colours; // {ordinary, persistent}
    };

    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    CSSSweepLinePassedWaitingList() = default;
    ~CSSSweepLinePassedWaitingList() override;

    // Every key first goes on to the prototype order and the layers' orders.
    // "verifier:SYSTEM" (System*: its progress measures), "verifier:
    // COLOR_STATE_SET" (CSS*, retained), "verifier:STATE_ORDER" (0
    // queue, 1 stack, 2 priority, else none; the prototype of every new
    // layer's order), "verifier:STATISTICS", "verifier:MINCOST",
    // "verifier:PRUNING" (cost function).
    void setProperty(const pipeline::Property& property) override;
    // Both restart the list with one empty bottom layer.
    void init() override;
    void cleanup() override;

    bool put(Successor* successor) override;
    // Sweeps the layers from the current one on; when that finds nothing,
    // once more from the first layer.
    bool get(SymbolicStateReference** out) override;
    void getState(SymbolicState& out) override;
    void release(bool drop) override;

    // Finished layers are gone, so the list cannot enumerate its states.
    pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
    void clear() override;
    // Keys in all layers' orders.
    size_t size() const override;
    // 1 "Size" (entries of all layers), 2 "Load" (size()).
    int getStatistic(int id) const override;

    // For inspection.
    const std::list<Layer>& getLayers() const noexcept { return layers; }
    CSS* getStore() const noexcept { return store.get(); }
    // The number of entries of every layer's persistent colour.
    int64_t persistentCount() const;

protected:
    // The put of both lists: the state's layer keeps what no entry of it
    // covers. With Hull the state is its convex hull, and an entry it only
    // overlaps is joined into it.
    template <bool Hull>
    bool putInLayer(Successor* successor);
    // Files one entry per zone of the state's federation in the layer, with
    // the persistent colour when regress, and hands the successor on.
    bool storeAndForward(Successor* successor, const CSS::SearchKey& key, Layer& layer,
                         bool regress);
    // The layer of the state's progress vector, made when there is none.
    std::list<Layer>::iterator layerOf(SymbolicState* state);
    // Whether the layer lies below the current layer's progress.
    bool isRegress(const Layer& layer) const;
    // True when the bound prunes the state.
    bool pruned(SymbolicState* state) const;
    void requireReady();

    CSSRef store;
    std::list<Layer>::iterator current;

private:
    // Pops every key of the layer's order: entries still stored stop being
    // pending, removed ones are freed.
    void drainOrder(Layer& layer);
    // Drains the layer and removes its entries of both colours.
    void discardLayer(Layer& layer);
    void discardAllLayers();
    std::list<Layer>::iterator makeLayer(std::list<Layer>::iterator before,
                                         const ProgressVector& vector);
    bool sweep(SymbolicStateReference** out);


    CSS::Entry* taken = nullptr;
    std::unique_ptr<StateOrder<CSS::Entry*>> prototype;
    // The order parameters received so far; a layer's order, cloned empty
    // from the prototype, gets them again.
    StateCostFunction priorityFunction = nullptr;
    bool randomise = false;
    bool priorityFunctionSet = false;
    bool randomiseSet = false;
    std::vector<base::ref<Expression>> measures;
    std::list<Layer> layers;
    int32_t bound = NO_BOUND;
    StateCostFunction pruning = nullptr;
    // Scratch: the vector of the state being filed.
    ProgressVector scratch;
};

// One convex hull per discrete part within a layer.
class CHSweepLinePassedWaitingList : public CSSSweepLinePassedWaitingList {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    bool put(Successor* successor) override;
};
