/*
 * Keeps filter factories in one map, where a name may be present with a null factory. Creation
 * goes through getFactory, which returns null for a null name or a known one without a factory.
 */
#include "verifier/core/filter_configuration.h"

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
    // A name registered with a null factory counts too, so true does not promise an element.
    return name && factories.find(std::string_view(name)) != factories.end();
}

FilterFactory FilterConfiguration::getFactory(const char* name) const
{
    if (!name) return nullptr;
    auto it = factories.find(std::string_view(name));
    if (it != factories.end()) return it->second;
    // Only names absent from the map get here.
    if (!filter_names::isKnown(name)) unknown(name);
    return nullptr;
}

void FilterConfiguration::wrongKind(const char* name)
{
    throw Bug(std::string("Filter ") + name + " does not have the interface its chain needs");
}

void FilterConfiguration::unknown(const char* name)
{
    throw Bug(std::string("Unknown filter: ") + name);
}
