#pragma once

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "pipeline/property.h"

// The element framework of the exploration engine. Every step of a search or
// a simulation is an element: it receives values through put, passes results
// to the element it is connected to, and takes its parameters through the one
// generic setProperty, as typed properties (pipeline/property.h).
//
// Values handed to put belong to the caller for the duration of the call. For
// values that carry a symbolic state the state travels with the value: an
// element that passes it on hands it over, one that drops it answers false.
// A state handed over bare is the receiver's to return to its pool; a record
// that owns its state returns whatever nobody took when it goes. put's result
// only says whether the value was accepted; a search is stopped through
// setProperty.
//
// Exceptions thrown inside put pass through every element unchanged.

namespace pipeline {

// Common root of every element. Connectable is a virtual base everywhere, so
// an element that is a sink of one type and a source or generator of another
// has one set of init, cleanup and setProperty.
class Connectable {
public:
    Connectable() = default;
    Connectable(const Connectable&) = delete;
    Connectable& operator=(const Connectable&) = delete;
    virtual ~Connectable() = default;

    // Called once after connecting and configuring, before the first value.
    virtual void init() {}
    // Called once after a run, before reuse or destruction; also without any
    // put in between.
    virtual void cleanup() {}
    // Unknown keys are ignored.
    virtual void setProperty(const Property& property) {}
};

template <class T>
class Sink : public virtual Connectable {
public:
    virtual bool put(T* value) = 0;
};

template <class T>
class Source : public virtual Connectable {
public:
    // False when nothing is left.
    virtual bool get(T* out) = 0;
};

// The producing side of an element. It does not own the sink it is connected
// to, but it does own an adapter sink installed with setAdapterSink (a
// function adapter a compound created for it).
template <class T>
class Generator {
public:
    Generator() = default;
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    virtual ~Generator() { delete adapter; }

    virtual void setSink(Sink<T>* sink) = 0;

    // Connects an adapter and takes ownership of it; an adapter installed
    // before is disconnected and deleted.
    void setAdapterSink(Sink<T>* newAdapter)
    {
        Sink<T>* old = std::exchange(adapter, newAdapter);
        if (old) forgetSink(old);
        if (newAdapter) setSink(newAdapter);
        delete old;
    }
    Sink<T>* getAdapterSink() const { return adapter; }

protected:
    // Disconnects a sink that is about to be deleted. An element that keeps
    // a single sink forgets it when it is the one connected; one that keeps
    // several must drop it from its list.
    virtual void forgetSink(Sink<T>* old)
    {
        if (sink == old) sink = nullptr;
    }

    // The connected sink, not owned.
    Sink<T>* sink = nullptr;

private:
    Sink<T>* adapter = nullptr;
};

template <class In, class Out>
class Filter : public Sink<In>, public Generator<Out> {};

// A filter with exactly one sink; a later setSink replaces the earlier one.
template <class In, class Out>
class AbstractFilter : public Filter<In, Out> {
public:
    void setSink(Sink<Out>* s) override { this->sink = s; }
    Sink<Out>* getSink() const { return this->sink; }
};

// Owns the members of a compound element. Members are kept most recently
// added first, and the broadcasts visit them in that order.
class ConnectableCollection {
public:
    ConnectableCollection() = default;
    ConnectableCollection(const ConnectableCollection&) = delete;
    ConnectableCollection& operator=(const ConnectableCollection&) = delete;
    ~ConnectableCollection();

    // Takes ownership; null is ignored. The member is deleted if it cannot be
    // recorded, so it never leaks.
    void add(Connectable* member);
    void init();
    void cleanup();
    void setProperty(const Property& property);
    bool empty() const { return head == nullptr; }

private:
    struct Node {
        Connectable* member;
        Node* next;
    };
    Node* head = nullptr;
};

// An element made of owned members. init, cleanup and setProperty are
// broadcast to the members; each compound wires its members in its own init
// (connecting the last one to the compound's sink) and may act on parameters
// itself before or after broadcasting them.
template <class In, class Out>
class CompoundFilter : public AbstractFilter<In, Out> {
public:
    void init() override { members.init(); }
    void cleanup() override { members.cleanup(); }
    void setProperty(const Property& property) override { members.setProperty(property); }

protected:
    // Takes ownership of a member and hands it back for wiring; a null
    // member (a name the registry left empty) is simply left out.
    template <class M>
    M* addMember(M* member)
    {
        if (member) members.add(member);
        return member;
    }

    ConnectableCollection members;
};

// Cleans up an element or a collection after a search through it. finish()
// cleans up where the search ended, and a failing cleanup leaves it as any
// error would. Without finish(), on the way out of a search that threw, the
// destructor cleans up and drops a failure of its own, so that the error of
// the search is the one that leaves.
template <class T>
class CleanupGuard {
public:
    explicit CleanupGuard(T& target) noexcept : target(&target) {}
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;
    ~CleanupGuard()
    {
        if (target == nullptr) return;
        try {
            target->cleanup();
        } catch (...) {
            // Already unwinding: the search's own error goes on.
        }
    }

    void finish()
    {
        T* done = target;
        target = nullptr;
        done->cleanup();
    }

private:
    T* target;
};

// An element that takes in values of one type and hands out values of
// another, such as a waiting list.
template <class In, class Out>
class Buffer : public Sink<In>, public Source<Out> {
public:
    virtual size_t size() const = 0;
};

// A pass-through filter whose observer may veto a value before it goes on and
// may rewrite the sink's answer afterwards.
template <class T>
class ObservableFilter : public AbstractFilter<T, T> {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        // False keeps the value from the sink; put then answers false.
        virtual bool beforePut(T* value) { return true; }
        virtual bool afterPut(bool result) { return result; }
    };

    // Not owned; null lets every value through unchanged.
    void setObserver(Observer* o) { observer = o; }
    Observer* getObserver() const { return observer; }

    bool put(T* value) override
    {
        assert(this->sink != nullptr);
        if (observer && !observer->beforePut(value)) return false;
        const bool result = this->sink->put(value);
        return observer ? observer->afterPut(result) : result;
    }

private:
    Observer* observer = nullptr;
};

// Offers each value to its sinks in the order they were connected and stops
// at the first that refuses it. setSink appends.
template <class T>
class While : public Filter<T, T> {
public:
    void setSink(Sink<T>* s) override
    {
        if (s) sinks.push_back(s);
    }

    bool put(T* value) override
    {
        for (Sink<T>* s : sinks) {
            if (!s->put(value)) return false;
        }
        return true;
    }

protected:
    void forgetSink(Sink<T>* old) override { std::erase(sinks, old); }

private:
    std::vector<Sink<T>*> sinks;
};

// A sink that hands each value to a function object and answers its result;
// used to bind a member function of an element as the sink of another.
template <class F, class T>
class FunctionToSinkAdapter : public Sink<T> {
public:
    explicit FunctionToSinkAdapter(F f) : function(std::move(f)) {}

    bool put(T* value) override { return function(value); }

private:
    F function;
};

// new FunctionToSinkAdapter with the function object's type deduced.
template <class T, class F>
FunctionToSinkAdapter<F, T>* makeSinkAdapter(F f)
{
    return new FunctionToSinkAdapter<F, T>(std::move(f));
}

// Connects the present elements of a chain in the order given, each to the
// next present one and the last to tail; null elements are left out.
// Returns the head: the first present element, or tail when none is.
template <class T>
Sink<T>* linkChain(std::initializer_list<Filter<T, T>*> elements, Sink<T>* tail)
{
    Sink<T>* next = tail;
    for (auto it = std::rbegin(elements); it != std::rend(elements); ++it) {
        if (*it == nullptr) continue;
        (*it)->setSink(next);
        next = *it;
    }
    return next;
}

} // namespace pipeline
