#pragma once

#include "base/exceptions.h"
#include "base/object.h"
#include "pipeline/pipeline.h"
#include "verifier/core/filter_names.h"

#include <map>
#include <string>
#include <string_view>

class FilterConfiguration;

// Makes a new element; the caller owns it.
using FilterFactory = pipeline::Connectable* (*)(const FilterConfiguration*);

// The registry that turns filter names into new pipeline elements. Pipelines
// are assembled by name so that the verifier driver can change what a name
// produces without the compound elements that use the name knowing about it.
// Every factory receives the registry, so compounds build their members
// through it too.
//
// Names are compared by text. The registry keeps its own copies of them, so
// a caller may pass a name that does not outlive the call. A name asked for
// that is neither set on the registry nor one of filter_names is a misspelt
// one: a Bug naming it, never an element silently left out.
class FilterConfiguration : public base::Object {
public:
    // A registry without names; the one the model checker starts from is
    // DefaultFilterConfiguration (checker/).
    FilterConfiguration() = default;

    // A new element, or null when the name has no factory.
    pipeline::Connectable* create(const char* name) const;

    // A new element converted to the interface the caller needs, or null
    // when the name has no factory: for a member a chain goes without when
    // the model or the options do not call for it. An element of another
    // kind is a Bug.
    template <class I>
    I* optional(const char* name) const;

    // As optional, for a member a chain cannot do without: a name that
    // yields nothing is a Bug naming the filter.
    template <class I>
    I* require(const char* name) const;

    // Sets the factory of a name, registering the name when absent.
    void setFactory(const char* name, FilterFactory factory);

    // Gives name the factory that existing has now; later changes to existing
    // do not carry over. An absent existing name is registered with no
    // factory, and name then receives none.
    void alias(const char* name, const char* existing);

    void remove(const char* name);

    bool contains(const char* name) const;
    // Null when the name has no factory.
    FilterFactory getFactory(const char* name) const;

private:
    FilterFactory& entry(const char* name);
    [[noreturn]] static void wrongKind(const char* name);
    [[noreturn]] static void unknown(const char* name);

    std::map<std::string, FilterFactory, std::less<>> factories;
};

// The three below are inline: a registry that receives its names one by one
// (the model checker's, once per query) then costs no call per name.

inline FilterFactory& FilterConfiguration::entry(const char* name)
{
    if (!name) throw Bug("Filter name missing");
    auto it = factories.find(std::string_view(name));
    if (it == factories.end()) it = factories.emplace(name, nullptr).first;
    return it->second;
}

inline void FilterConfiguration::setFactory(const char* name, FilterFactory factory)
{
    entry(name) = factory;
}

inline void FilterConfiguration::alias(const char* name, const char* existing)
{
    // Look the existing name up first: inserting name may not disturb it,
    // but its factory must be the one it has before the call.
    const FilterFactory factory = entry(existing);
    entry(name) = factory;
}

template <class I>
I* FilterConfiguration::optional(const char* name) const
{
    pipeline::Connectable* element = create(name);
    if (!element) return nullptr;
    I* converted = dynamic_cast<I*>(element);
    if (!converted) {
        delete element;
        wrongKind(name);
    }
    return converted;
}

template <class I>
I* FilterConfiguration::require(const char* name) const
{
    I* element = optional<I>(name);
    if (!element) throw Bug(std::string("Missing filter: ") + (name ? name : "(null)"));
    return element;
}
