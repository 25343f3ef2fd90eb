/*
 * Connects small test elements into pipelines and checks how values, broadcasts, exceptions and
 * deletions travel through them. The elements append a tagged entry to a shared log when they are
 * called or destroyed, so one comparison of the log checks both which calls happened and their
 * order. A value goes down by pointer through put, and the bool answer comes back up the same
 * chain. Sinks must be connected before the first put, and the log must outlive the elements that
 * write to it, because their destructors write too.
 */
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pipeline;

namespace {

// The framework's own test keys: it knows nothing of what the engine sends.
namespace keys {
// The elements here test only which key a property carries and don't read its value, so a null
// pointer serves as payload.
inline constexpr Key<const void*> SYSTEM{"test:SYSTEM"};
inline constexpr Key<int32_t> STATE_ORDER{"test:STATE_ORDER"};
} // namespace keys

// Shared record of what the test elements saw, in order.
using Log = std::vector<std::string>;

// A sink of ints that logs each value under its tag and answers as told.
class Recorder : public Sink<int> {
public:
    // Keeps a reference to the log, not a copy, so the log has to be declared before the recorder.
    Recorder(Log& log, std::string tag, bool answer = true)
        : log(log), tag(std::move(tag)), answer(answer)
    {}
    ~Recorder() override { log.push_back("~" + tag); }
    bool put(int* value) override
    {
        // Logged before answering, so a sink that refuses a value still shows up as having seen
        // it.
        log.push_back(tag + ":" + std::to_string(*value));
        return answer;
    }
    void init() override { log.push_back(tag + ".init"); }
    void cleanup() override { log.push_back(tag + ".cleanup"); }
    void setProperty(const pipeline::Property& property) override
    {
        if (property.is(keys::SYSTEM)) log.push_back(tag + ".system");
    }

private:
    Log& log;
    std::string tag;
    bool answer;
};

// A filter that adds a constant and passes the value on.
class AddFilter : public AbstractFilter<int, int> {
public:
    AddFilter(Log& log, std::string tag, int delta) : log(log), tag(std::move(tag)), delta(delta) {}
    ~AddFilter() override { log.push_back("~" + tag); }
    bool put(int* value) override
    {
        // The sum lives in a local, so the caller's value stays unchanged. The pointer handed on
        // is valid only during this put; a sink that wants the value later must copy it.
        int out = *value + delta;
        return sink->put(&out);
    }
    void init() override { log.push_back(tag + ".init"); }
    void setProperty(const pipeline::Property& property) override
    {
        if (property.is(keys::SYSTEM)) log.push_back(tag + ".system");
    }

private:
    Log& log;
    std::string tag;
    int delta;
};

// A compound of two adders that wires them in init, after broadcasting it.
class TwoStepCompound : public CompoundFilter<int, int> {
public:
    TwoStepCompound(Log& log)
    {
        // The base class deletes the members; first and second are plain pointers kept for wiring.
        // The order of adding matters, since broadcasts run from the last member back to the
        // first.
        first = addMember(new AddFilter(log, "a", 1));
        second = addMember(new AddFilter(log, "b", 10));
    }
    void init() override
    {
        CompoundFilter::init();
        first->setSink(second);
        // Passes on the sink pointer as it stands now, so the compound must be given its sink
        // before init is called.
        second->setSink(sink);
    }
    bool put(int* value) override { return first->put(value); }

private:
    AddFilter* first;
    AddFilter* second;
};

class EmptyCompound : public CompoundFilter<int, int> {
public:
    bool put(int*) override { return false; }
};

} // namespace

TEST(While, OffersEachValueInConnectionOrderUntilOneRefuses)
{
    struct Case {
        std::vector<bool> answers;
        bool result;
        Log seen;
    };
    const Case cases[] = {
        {{true, false, true}, false, {"s0:7", "s1:7"}},
        {{true, true, true}, true, {"s0:7", "s1:7", "s2:7"}},
        {{false, true}, false, {"s0:7"}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        Log log;
        {
            While<int> fanOut;
            // A deque keeps the addresses of its elements when it grows at the end. A vector could
            // move the recorders, leaving the fan-out with dangling pointers and adding destructor
            // entries to the log.
            std::deque<Recorder> sinks;
            for (size_t i = 0; i < c.answers.size(); ++i) {
                sinks.emplace_back(log, "s" + std::to_string(i), c.answers[i]);
                fanOut.setSink(&sinks.back());
            }
            int value = 7;
            EXPECT_EQ(fanOut.put(&value), c.result);
            // Compared while the recorders are still alive, so no "~s0" entries are in the log
            // yet.
            EXPECT_EQ(log, c.seen);
        }
    }
}

TEST(ObservableFilter, ObserverVetoesBeforeAndRewritesAfter)
{
    struct Observer : ObservableFilter<int>::Observer {
        bool veto = false;
        int afterCalls = 0;
        // Returning false stops the value before it reaches the sink, and afterPut is then not
        // called.
        bool beforePut(int* value) override { return !veto; }
        bool afterPut(bool result) override
        {
            ++afterCalls;
            // Inverting the answer makes the rewrite visible: the sink returns true, the caller
            // gets false.
            return !result;
        }
    };
    Log log;
    Recorder sink(log, "s", true);
    ObservableFilter<int> head;
    head.setSink(&sink);
    int value = 3;

    // Without an observer the filter is a plain pass-through.
    EXPECT_TRUE(head.put(&value));
    EXPECT_EQ(log, (Log{"s:3"}));

    Observer observer;
    head.setObserver(&observer);
    EXPECT_FALSE(head.put(&value)); // accepted, then rewritten
    EXPECT_EQ(observer.afterCalls, 1);

    observer.veto = true;
    log.clear();
    EXPECT_FALSE(head.put(&value));
    EXPECT_TRUE(log.empty());
    // Still 1 from the earlier put, which shows that a vetoed value doesn't reach afterPut.
    EXPECT_EQ(observer.afterCalls, 1);
}

TEST(FunctionToSinkAdapter, BindsAMemberFunctionOfItsOwner)
{
    struct Owner {
        std::vector<int> taken;
        bool take(int* v)
        {
            taken.push_back(*v);
            return *v > 0;
        }
    } owner;
    // The lambda holds a reference to owner, so owner must outlive the adapter. The producer takes
    // ownership of the adapter, so the test doesn't delete it.
    auto* adapter = makeSinkAdapter<int>([&owner](int* v) { return owner.take(v); });
    Log log;
    // A delta of 0 passes the numbers on unchanged, so 4 and -4 arrive as they are and their sign
    // decides the answer.
    AddFilter producer(log, "p", 0);
    producer.setAdapterSink(adapter);
    EXPECT_EQ(producer.getSink(), adapter);
    int plus = 4, minus = -4;
    EXPECT_TRUE(producer.put(&plus));
    EXPECT_FALSE(producer.put(&minus));
    EXPECT_EQ(owner.taken, (std::vector<int>{4, -4}));
}

TEST(Generator, OwnsItsAdapterAndDeletesItWhenReplacedOrDestroyed)
{
    Log log;
    {
        AddFilter producer(log, "p", 0);
        producer.setAdapterSink(new Recorder(log, "first"));
        producer.setAdapterSink(new Recorder(log, "second"));
        EXPECT_EQ(log, (Log{"~first"}));
        int value = 1;
        producer.put(&value);
        EXPECT_EQ(log.back(), "second:1");
        // Leaves only the destruction entries to compare. The filter's own destructor body runs
        // before its base part deletes the adapter, hence "~p" before "~second".
        log.clear();
    }
    // Destroying the generator deletes the adapter it owns, exactly once.
    EXPECT_EQ(log, (Log{"~p", "~second"}));

    // A fan-out that had the old adapter among its sinks forgets it.
    log.clear();
    While<int> fanOut;
    Recorder plain(log, "plain");
    fanOut.setSink(&plain);
    fanOut.setAdapterSink(new Recorder(log, "old"));
    fanOut.setAdapterSink(new Recorder(log, "new"));
    int value = 2;
    EXPECT_TRUE(fanOut.put(&value));
    EXPECT_EQ(log, (Log{"~old", "plain:2", "new:2"}));
    // A null adapter removes the current one from the fan-out, while the sink added by setSink
    // stays connected.
    fanOut.setAdapterSink(nullptr);
    log.clear();
    EXPECT_TRUE(fanOut.put(&value));
    EXPECT_EQ(log, (Log{"plain:2"}));
}

TEST(CompoundFilter, BroadcastsToMembersMostRecentFirstAndDeletesEachOnce)
{
    Log log;
    {
        Recorder out(log, "out");
        Connectable* compound = new TwoStepCompound(log);
        // Connectable is a virtual base, and static_cast can't go down from one, so the cast has
        // to be dynamic.
        auto* filter = dynamic_cast<TwoStepCompound*>(compound);
        filter->setSink(&out);
        compound->setProperty(keys::SYSTEM(nullptr));
        compound->init();
        EXPECT_EQ(log, (Log{"b.system", "a.system", "b.init", "a.init"}));
        log.clear();

        int value = 5;
        EXPECT_TRUE(filter->put(&value));
        // 5 enters at the first adder and becomes 6, the second makes it 16, and only that result
        // reaches the outer sink.
        EXPECT_EQ(log, (Log{"out:16"}));
        log.clear();

        compound->cleanup(); // members keep the default cleanup
        EXPECT_TRUE(log.empty());
        delete compound; // through its Connectable part
        EXPECT_EQ(log, (Log{"~b", "~a"}));
        log.clear();
    }
    // The outer sink is destroyed by its own scope, after the compound: a compound deletes its
    // members but not the sink it was given.
    EXPECT_EQ(log, (Log{"~out"}));

    // No members: the broadcasts do nothing.
    EmptyCompound empty;
    empty.init();
    empty.setProperty(keys::SYSTEM(&empty));
    empty.cleanup();
}

TEST(ConnectableCollection, IgnoresNullAndDeletesItsMembers)
{
    Log log;
    {
        ConnectableCollection members;
        EXPECT_TRUE(members.empty());
        members.add(nullptr);
        EXPECT_TRUE(members.empty());
        members.add(new Recorder(log, "x"));
        members.add(new Recorder(log, "y"));
        // Runs from the last added to the first, the same order in which the destructor deletes
        // the members.
        members.cleanup();
        EXPECT_EQ(log, (Log{"y.cleanup", "x.cleanup"}));
        log.clear();
    }
    EXPECT_EQ(log, (Log{"~y", "~x"}));
}

TEST(Pipeline, ExceptionsPassThroughUnchanged)
{
    struct Throwing : Sink<int> {
        bool put(int*) override { throw std::runtime_error("from below"); }
    } thrower;
    Log log;
    Recorder after(log, "after");
    While<int> fanOut;
    // Connected ahead of the recorder, so the exception leaves the fan-out before the recorder is
    // offered the value.
    fanOut.setSink(&thrower);
    fanOut.setSink(&after);
    ObservableFilter<int> head;
    head.setSink(&fanOut);
    int value = 0;
    try {
        head.put(&value);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from below");
    }
    EXPECT_TRUE(log.empty());
}

// An element that is a buffer of one type and a generator of another has one
// Connectable part: parameters sent through any of its faces reach the same
// overrider, and deleting it through that part runs its whole destructor.
TEST(Connectable, IsASingleVirtualBaseOfEveryFace)
{
    struct List : Generator<char>, Buffer<int, double> {
        Log& log;
        std::deque<int> held;
        explicit List(Log& log) : log(log) {}
        ~List() override { log.push_back("~list"); }
        void setSink(Sink<char>* s) override { sink = s; }
        bool put(int* v) override
        {
            held.push_back(*v);
            return true;
        }
        bool get(double* out) override
        {
            // An empty queue answers false and leaves the output untouched.
            if (held.empty()) return false;
            *out = held.front() / 2.0;
            held.pop_front();
            return true;
        }
        size_t size() const override { return held.size(); }
        void setProperty(const pipeline::Property& property) override
        {
            if (property.is(keys::STATE_ORDER)) log.push_back("order");
        }
    };
    Log log;
    auto* list = new List(log);
    Sink<int>* in = list;
    Source<double>* out = list;
    // Both casts give the same address only because the two faces share one Connectable; with
    // separate base parts the pointers would differ.
    EXPECT_EQ(static_cast<Connectable*>(in), static_cast<Connectable*>(out));
    in->setProperty(keys::STATE_ORDER(0));
    out->setProperty(keys::STATE_ORDER(1));
    EXPECT_EQ(log, (Log{"order", "order"}));

    int v = 3;
    in->put(&v);
    EXPECT_EQ(list->size(), 1u);
    double d = 0;
    EXPECT_TRUE(out->get(&d));
    // The held 3 comes out halved as 1.5, and taking it empties the queue, so the next get fails.
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(out->get(&d));

    delete static_cast<Connectable*>(out);
    EXPECT_EQ(log.back(), "~list");
}

namespace {

// An element whose cleanup counts its calls and fails when told to.
struct FailingCleanup : Connectable {
    int cleanups = 0;
    bool fail = false;
    void cleanup() override
    {
        // Counted before the throw, so a failing cleanup is counted as well.
        ++cleanups;
        if (fail) throw std::runtime_error("cleanup failed");
    }
};

} // namespace

TEST(CleanupGuard, CleansUpOnceWhicheverWayTheSearchEnds)
{
    struct Case {
        const char* what;
        bool searchThrows;
        bool cleanupFails;
        const char* error; // what leaves; null: nothing
    };
    const Case cases[] = {
        {"ended", false, false, nullptr},
        // Where the search ended, a failing cleanup is the error.
        {"ended, cleanup fails", false, true, "cleanup failed"},
        {"threw", true, false, "search failed"},
        // While unwinding, the cleanup's failure is dropped: the search's
        // error leaves, and the program is not terminated.
        {"threw, cleanup fails", true, true, "search failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the try block, so it outlives the guard and its count can still be read
        // after the catch.
        FailingCleanup element;
        element.fail = c.cleanupFails;
        std::string left;
        try {
            CleanupGuard<Connectable> guard(element);
            if (c.searchThrows) throw std::runtime_error("search failed");
            // Runs the cleanup on the normal path and lets its exception out. The guard's
            // destructor then runs during that unwinding and must not clean up a second time; on a
            // throwing search this line is skipped and the destructor does the cleanup.
            guard.finish();
        } catch (const std::runtime_error& e) {
            left = e.what();
        }
        EXPECT_EQ(element.cleanups, 1);
        // An empty string stands for nothing having left the block, which matches the null error
        // in the table.
        EXPECT_EQ(left, c.error != nullptr ? c.error : "");
    }
}
