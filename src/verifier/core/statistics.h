#pragma once

#include "base/object.h"

#include <list>
#include <string>

// Live counters of a running query. The components that hold the bulk of a
// search register their counters by name with the query's collector; readers
// look a counter up by name and ask its provider for the current value.

class StatisticsProvider {
public:
    virtual ~StatisticsProvider() = default;
    // The current value of this provider's statistic number id; an id the
    // provider does not know is Bug "Unknown statistics ID".
    virtual int getStatistic(int id) const = 0;
};

// What a provider fills in to register one statistic; the collector copies the
// texts, so they need not outlive the call.
struct StatisticsDescriptor {
    int id;
    StatisticsProvider* provider;
    const char* component; // what is measured, e.g. "Passed/Waiting set"
    const char* name;      // the lookup key, e.g. "Load"
    const char* unit;      // e.g. "states"
    // Every provider registers 256 and 1; they are kept and nothing reads them.
    int first = 256;
    int second = 1;
};

class StatisticsCollector : public base::Object {
public:
    // Appends an entry; no duplicate check.
    virtual void addStatistic(const StatisticsDescriptor& descriptor) = 0;
    // Erases every entry of the provider; the others keep their order.
    virtual void removeProvider(const StatisticsProvider* provider) = 0;
};

class DefaultStatisticsCollector : public StatisticsCollector {
public:
    struct Entry {
        int id;
        StatisticsProvider* provider; // not owned
        std::string component;
        std::string name;
        std::string unit;
        int first;
        int second;
    };

    void addStatistic(const StatisticsDescriptor& descriptor) override;
    void removeProvider(const StatisticsProvider* provider) override;

    // The first registered entry with this name, or null. The entry is valid
    // only while its provider stays registered, so readers look it up again
    // each time rather than keep it.
    const Entry* find(const char* name) const;

    const std::list<Entry>& getEntries() const { return entries; }

private:
    std::list<Entry> entries; // registration order
};

// A provider registered with at most one collector at a time. On receiving a
// collector (the pipeline parameter "verifier:STATISTICS") a provider calls
// setCollector and then registers its statistics in its fixed order, so a
// reconfigured provider replaces its entries instead of doubling them.
class AbstractStatisticsProvider : public StatisticsProvider {
public:
    AbstractStatisticsProvider(const AbstractStatisticsProvider&) = delete;
    AbstractStatisticsProvider& operator=(const AbstractStatisticsProvider&) = delete;
    ~AbstractStatisticsProvider() override;

    // Removes this provider's entries from the collector it is registered
    // with (also when it is the same one), then holds the new collector; null
    // leaves the provider unregistered. Registers nothing by itself.
    void setCollector(StatisticsCollector* collector);
    StatisticsCollector* getCollector() const { return collector.get(); }

protected:
    AbstractStatisticsProvider() = default;

    // Registers one statistic of this provider with its collector, if any.
    void addStatistic(int id, const char* component, const char* name, const char* unit);

private:
    base::ref<StatisticsCollector> collector;
};
