/*
 * Keeps named counters with unowned pointers to their providers, which withdraw their entries when
 * they change collector or die.
 */
#include "verifier/core/statistics.h"

#include "base/exceptions.h"

#include <cstring>

namespace {

// Building a std::string from null is undefined, so null becomes empty.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

} // namespace

void DefaultStatisticsCollector::addStatistic(const StatisticsDescriptor& d)
{
    // A reader calls the provider of every entry it finds.
    if (!d.provider) throw Bug("Statistics provider missing");
    entries.push_back(
        Entry{d.id, d.provider, text(d.component), text(d.name), text(d.unit), d.first, d.second});
}

void DefaultStatisticsCollector::removeProvider(const StatisticsProvider* provider)
{
    entries.remove_if([provider](const Entry& e) { return e.provider == provider; });
}

const DefaultStatisticsCollector::Entry* DefaultStatisticsCollector::find(const char* name) const
{
    if (!name) return nullptr;
    const size_t length = std::strlen(name);
    for (const Entry& e : entries) {
        // Equal lengths keep memcmp within both texts and rule out prefixes: "Load" (4) misses
        // "Loader" (6).
        if (e.name.size() == length && std::memcmp(e.name.data(), name, length) == 0) return &e;
    }
    return nullptr;
}

AbstractStatisticsProvider::~AbstractStatisticsProvider()
{
    // Entries left behind would point to a destroyed provider.
    if (collector) collector->removeProvider(this);
}

void AbstractStatisticsProvider::setCollector(StatisticsCollector* c)
{
    // Must precede the assignment, which loses the old collector.
    if (collector) collector->removeProvider(this);
    collector = c;
}

void AbstractStatisticsProvider::addStatistic(int id, const char* component, const char* name,
                                              const char* unit)
{
    // Without a collector the registration is dropped, not queued for a later one.
    if (collector) collector->addStatistic({id, this, component, name, unit});
}
