#include "verifier/lists/state_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"

namespace {

// The orders never look into a state; the tests hand them the address of an
// int that holds the state's priority.
SymbolicState* stateWithPriority(int32_t& priority)
{
    return reinterpret_cast<SymbolicState*>(&priority);
}

int32_t readPriority(SymbolicState* state) { return *reinterpret_cast<int32_t*>(state); }

// A key like the bit-state list's: a bit index, a keep flag and a pointer.
struct Element {
    uint32_t bit;
    int32_t keep;
    const char* end;
};

template <class T>
std::unique_ptr<StateOrder<T>> makeOrder(int kind)
{
    switch (kind) {
    case 0: return std::make_unique<QueueOrder<T>>();
    case 1: return std::make_unique<StackOrder<T>>();
    default: {
        auto order = std::make_unique<PriorityOrder<T>>();
        order->setProperty(pipeline::keys::PRIORITYFUNCTION(&readPriority));
        return order;
    }
    }
}

std::string popAll(StateOrder<char>& order)
{
    std::string out;
    char key;
    while (order.pop(key)) out += key;
    return out;
}

TEST(StateOrder, OrdersTakeKeysInTheirOrder)
{
    struct Case {
        int kind;
        std::vector<int32_t> priorities; // of a, b, c, ...
        const char* pops;
    } cases[] = {
        {0, {0, 0, 0}, "abc"},
        {1, {0, 0, 0}, "cba"},
        {2, {5, 3, 5, 3}, "dbca"},
        {2, {-1, 7, -2147483647 - 1, 2147483647, 7}, "caebd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pops);
        auto order = makeOrder<char>(c.kind);
        std::vector<int32_t> priorities = c.priorities;
        for (size_t i = 0; i < priorities.size(); ++i) {
            order->push(stateWithPriority(priorities[i]), static_cast<char>('a' + i));
        }
        EXPECT_EQ(order->size(), priorities.size());
        EXPECT_EQ(popAll(*order), c.pops);
        // Empty: pop fails and the count stays 0, also when asked again.
        char key = '?';
        EXPECT_FALSE(order->pop(key));
        EXPECT_EQ(key, '?');
        EXPECT_EQ(order->size(), 0u);
        // An emptied order works as a new one.
        int32_t p = 0;
        order->push(stateWithPriority(p), 'z');
        EXPECT_EQ(popAll(*order), "z");
    }
}

// Long runs of mixed pushes and pops, against a plain model of each order.
// The key counts pass several buffer sizes, with the ring's start anywhere.
TEST(StateOrder, MixedPushesAndPopsMatchAReferenceModel)
{
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        auto order = makeOrder<Element>(kind);
        std::deque<uint32_t> fifoOrLifo;
        std::map<int32_t, std::deque<uint32_t>> byPriority;
        uint64_t held = 0;
        std::mt19937 random(12345 + kind);
        std::vector<int32_t> priorityOf(1u << 16);
        uint32_t next = 0;
        for (int step = 0; step < 60000; ++step) {
            // Phases that grow the order and phases that drain it.
            const bool growing = (step / 5000) % 2 == 0;
            if (random() % 4 != 0 ? growing : !growing) {
                const uint32_t bit = next++ % priorityOf.size();
                priorityOf[bit] = static_cast<int32_t>(random() % 5) - 2;
                order->push(stateWithPriority(priorityOf[bit]), Element{bit, 1, nullptr});
                if (kind == 2) {
                    byPriority[priorityOf[bit]].push_front(bit);
                } else {
                    fifoOrLifo.push_back(bit);
                }
                ++held;
            } else {
                Element e{};
                const bool popped = order->pop(e);
                ASSERT_EQ(popped, held > 0);
                if (!popped) continue;
                uint32_t expected;
                if (kind == 0) {
                    expected = fifoOrLifo.front();
                    fifoOrLifo.pop_front();
                } else if (kind == 1) {
                    expected = fifoOrLifo.back();
                    fifoOrLifo.pop_back();
                } else {
                    auto first = byPriority.begin();
                    expected = first->second.front();
                    first->second.pop_front();
                    if (first->second.empty()) byPriority.erase(first);
                }
                ASSERT_EQ(e.bit, expected) << "step " << step;
                --held;
            }
            ASSERT_EQ(order->size(), held);
        }
    }
}

TEST(StateOrder, RandomisedPriorityTiesGoToEitherEnd)
{
    PriorityOrder<int> order;
    order.setProperty(pipeline::keys::PRIORITYFUNCTION(&readPriority));
    int32_t low = 1;
    int32_t high = 2;
    order.setProperty(pipeline::keys::RANDOMISE(true));
    srand48(7);
    for (int i = 0; i < 64; ++i) order.push(stateWithPriority(i % 2 ? high : low), i);

    // Every key comes out once, the low priority first; within a priority
    // the keys pushed to the front come newest first, then those pushed to
    // the back oldest first.
    std::vector<int> evens;
    std::vector<int> odds;
    int key;
    while (order.pop(key)) (key % 2 ? odds : evens).push_back(key);
    ASSERT_EQ(evens.size(), 32u);
    ASSERT_EQ(odds.size(), 32u);
    for (const std::vector<int>* level : {&evens, &odds}) {
        size_t turn = 1;
        while (turn < level->size() && (*level)[turn] < (*level)[turn - 1]) ++turn;
        ASSERT_LT(turn, level->size()) << "no key went to the back";
        for (size_t i = turn + 1; i < level->size(); ++i) {
            EXPECT_GT((*level)[i], (*level)[i - 1]);
        }
    }

    // False switches randomisation off again: last in, first out.
    order.setProperty(pipeline::keys::RANDOMISE(false));
    for (int i = 0; i < 8; ++i) order.push(stateWithPriority(low), i);
    for (int i = 7; i >= 0; --i) {
        ASSERT_TRUE(order.pop(key));
        EXPECT_EQ(key, i);
    }
}

TEST(StateOrder, PriorityOrderNeedsItsOwnPriorityFunction)
{
    int32_t p = 0;
    PriorityOrder<char*> order;
    EXPECT_THROW(order.push(stateWithPriority(p), nullptr), Bug);
    EXPECT_EQ(order.size(), 0u);

    order.setProperty(pipeline::keys::PRIORITYFUNCTION(&readPriority));
    std::unique_ptr<StateOrder<char*>> clone(order.cloneEmpty());
    ASSERT_NE(dynamic_cast<PriorityOrder<char*>*>(clone.get()), nullptr);
    EXPECT_THROW(clone->push(stateWithPriority(p), nullptr), Bug);

    // Other keys are ignored; the function is set through the order's
    // list like any other parameter.
    pipeline::ConnectableCollection list;
    list.add(clone.release());
    auto* member = new PriorityOrder<char*>;
    list.add(member);
    list.setProperty(pipeline::keys::STATE_ORDER(p));
    EXPECT_THROW(member->push(stateWithPriority(p), nullptr), Bug);
    list.setProperty(pipeline::keys::PRIORITYFUNCTION(&readPriority));
    char text[] = "x";
    member->push(stateWithPriority(p), text);
    char* out = nullptr;
    EXPECT_TRUE(member->pop(out));
    EXPECT_EQ(out, text);
}

TEST(StateOrder, CloneEmptyGivesAnEmptyOrderOfTheSameClass)
{
    int32_t p = 0;
    for (int kind = 0; kind < 2; ++kind) {
        auto order = makeOrder<char>(kind);
        order->push(stateWithPriority(p), 'a');
        order->push(stateWithPriority(p), 'b');
        std::unique_ptr<StateOrder<char>> clone(order->cloneEmpty());
        EXPECT_EQ(clone->size(), 0u);
        clone->push(stateWithPriority(p), 'x');
        clone->push(stateWithPriority(p), 'y');
        EXPECT_EQ(popAll(*clone), kind == 0 ? "xy" : "yx");
        EXPECT_EQ(order->size(), 2u);
    }
}

} // namespace
