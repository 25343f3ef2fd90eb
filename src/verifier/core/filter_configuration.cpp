#include "verifier/core/filter_configuration.h"

#include "verifier/core/successor.h"

#include <string>

pipeline::Connectable* FilterConfiguration::create(const char* name) const
{
    FilterFactory factory = getFactory(name);
    return factory ? factory(this) : nullptr;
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

void FilterConfiguration::wrongKind(const char* name)
{
    throw Bug(std::string("Filter ") + name + " does not have the interface its chain needs");
}

SuccessorListing createSuccessorListing(const FilterConfiguration& registry,
                                        pipeline::ConnectableCollection& members)
{
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    using SuccessorFilterBase = pipeline::Filter<Successor, Successor>;
    SuccessorListing listing{};
    listing.transition = registry.require<StateFilter>("transition-filter");
    members.add(listing.transition);
    listing.successor = registry.createAs<SuccessorFilterBase>("successor-filter");
    members.add(listing.successor);
    listing.copy = registry.createAs<SuccessorFilterBase>("copy-filter");
    members.add(listing.copy);
    return listing;
}
