#include "verifier/core/filter_configuration.h"

#include <string>

pipeline::Connectable* FilterConfiguration::create(const char* name) const
{
    FilterFactory factory = getFactory(name);
    return factory ? factory(this) : nullptr;
}

void FilterConfiguration::setFactory(const char* name, FilterFactory factory)
{
    entry(name) = factory;
}

void FilterConfiguration::alias(const char* name, const char* existing)
{
    // Look the existing name up first: inserting name may not disturb it,
    // but its factory must be the one it has before the call.
    const FilterFactory factory = entry(existing);
    entry(name) = factory;
}

void FilterConfiguration::remove(const char* name)
{
    if (!name) return;
    auto it = factories.find(std::string_view(name));
    if (it != factories.end()) factories.erase(it);
}

bool FilterConfiguration::contains(const char* name) const
{
    return name && factories.find(std::string_view(name)) != factories.end();
}

FilterFactory FilterConfiguration::getFactory(const char* name) const
{
    if (!name) return nullptr;
    auto it = factories.find(std::string_view(name));
    return it == factories.end() ? nullptr : it->second;
}

FilterFactory& FilterConfiguration::entry(const char* name)
{
    if (!name) throw Bug("Filter name missing");
    auto it = factories.find(std::string_view(name));
    if (it == factories.end()) it = factories.emplace(name, nullptr).first;
    return it->second;
}

void FilterConfiguration::wrongKind(const char* name)
{
    throw Bug(std::string("Filter ") + name + " does not have the interface its chain needs");
}
