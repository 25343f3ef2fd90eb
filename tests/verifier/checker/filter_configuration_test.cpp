/*
 * Checks the registry that maps filter names to the factories creating them. A name can be
 * registered with a factory, registered without one, or merely known to filter_names; create()
 * yields null for the last two and throws a Bug for an unknown name. The tests replace factories
 * by makeAlpha and makeBeta and use kindOf() to see which one a name leads to. Elements belong to
 * whoever asked for them, and liveElements shows whether each counted one was deleted.
 */
#include "verifier/checker/default_filter_configuration.h"

#include "base/object.h"
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "verifier/filters/broadcast_successor_filter.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/csp_transition_filter.h"
#include "verifier/filters/priority_filter.h"
#include "verifier/filters/symmetry_filter.h"
#include "verifier/liveness/liveness_transition_filter.h"

namespace {

// The number of Counted elements alive. It is shared by the tests, which expect 0 at their end, so
// a leak in one of them also fails the later ones that check it.
int liveElements = 0;

// Elements are deleted through Connectable pointers, and the overriding destructor keeps the count
// right there too.
struct Counted : pipeline::Connectable {
    Counted() { ++liveElements; }
    ~Counted() override { --liveElements; }
};
struct Alpha : Counted {};
struct Beta : Counted {};
// A pipeline type that Alpha does not have, for asking the registry for the wrong kind.
struct IntSink : pipeline::Sink<int> {
    bool put(int*) override { return true; }
};

// The factories ignore the configuration they are handed; the element belongs to the caller.
pipeline::Connectable* makeAlpha(const FilterConfiguration*) { return new Alpha; }
pipeline::Connectable* makeBeta(const FilterConfiguration*) { return new Beta; }

// Creates the element and tells which kind it is: "" for null.
std::string kindOf(const FilterConfiguration& registry, const char* name)
{
    // Any element that is neither Alpha nor Beta counts as "other", which is how the tests
    // recognise a default filter.
    pipeline::Connectable* element = registry.create(name);
    std::string kind = !element                        ? ""
                       : dynamic_cast<Alpha*>(element) ? "alpha"
                       : dynamic_cast<Beta*>(element)  ? "beta"
                                                       : "other";
    delete element;
    return kind;
}

// Written out here rather than read from the registry, so a default that disappears fails a test.
const char* const defaultNames[] = {"extrapolation-filter",
                                    "duva-extrapolation-filter",
                                    "difference-extrapolation-filter",
                                    "local-extrapolation-filter",
                                    "lu-local-extrapolation-filter",
                                    "delay-filter",
                                    "successor-filter",
                                    "successor-filter-liveness",
                                    "transition-filter",
                                    "transition-filter-liveness",
                                    "tracestore-filter",
                                    "copy-filter",
                                    "priority-filter",
                                    "query-filter",
                                    "polyhedra-filter",
                                    "expansion-filter",
                                    "canonize-filter",
                                    "reachability-filter",
                                    "distance-filter"};

} // namespace

TEST(FilterConfiguration, KnowsTheNineteenDefaultNamesAndNotTheDriversOwn)
{
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration);
    for (const char* name : defaultNames) EXPECT_TRUE(registry->contains(name)) << name;
    // The names come with the model checker's registry, not with the
    // registry as such.
    FilterConfiguration plain;
    // A registry of the base class starts without these entries.
    for (const char* name : defaultNames) EXPECT_FALSE(plain.contains(name)) << name;
    for (const char* name : {"progress-filter", "sorting-filter", "symmetry-filter",
                             "passed-waiting-list", "passed-list"}) {
        EXPECT_FALSE(registry->contains(name)) << name;
        // These names are known but not registered, so creating them gives null and does not
        // throw.
        EXPECT_EQ(registry->create(name), nullptr);
    }
}

TEST(FilterConfiguration, NamesAreComparedByText)
{
    DefaultFilterConfiguration registry;
    std::string built = std::string("delay-") + "filter";
    registry.setFactory(built.c_str(), makeAlpha);
    built.assign("overwritten"); // the registry kept its own copy of the name
    // The literal has another address than the buffer the name was set from, so only a comparison
    // of the text finds the entry. Getting "alpha" also shows that the default factory was
    // replaced.
    EXPECT_EQ(kindOf(registry, "delay-filter"), "alpha");
    EXPECT_EQ(liveElements, 0);
}

// Goes through the ways to get null without an error: a null name, a registered name whose factory
// is null, and a known name that is not registered.
TEST(FilterConfiguration, NullFactoriesCreateNothing)
{
    DefaultFilterConfiguration registry;
    EXPECT_EQ(registry.create(nullptr), nullptr);
    registry.setFactory("reachability-filter", nullptr);
    EXPECT_EQ(registry.create("reachability-filter"), nullptr); // registered, no factory
    // A name of the house the registry has not been given yet.
    EXPECT_FALSE(registry.contains("sorting-filter"));
    EXPECT_EQ(registry.create("sorting-filter"), nullptr);
    EXPECT_EQ(registry.getFactory("sorting-filter"), nullptr);
    // optional() accepts the absence too, whereas require() throws for it.
    EXPECT_EQ(registry.optional<pipeline::Connectable>("sorting-filter"), nullptr);
    // A name set on the registry is known to it, whatever its text.
    registry.setFactory("test-only", makeAlpha);
    EXPECT_EQ(kindOf(registry, "test-only"), "alpha");
}

// A misspelt name must not build a chain without the member: every way of
// asking for it is a Bug that names it.
TEST(FilterConfiguration, UnknownNameIsABugNamingIt)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*ask)(const FilterConfiguration&, const char*);
    };
    const Case cases[] = {
        {"create", [](const FilterConfiguration& r, const char* n) { delete r.create(n); }},
        {"optional", [](const FilterConfiguration& r,
                        const char* n) { delete r.optional<pipeline::Connectable>(n); }},
        {"require", [](const FilterConfiguration& r,
                       const char* n) { delete r.require<pipeline::Connectable>(n); }},
        {"getFactory", [](const FilterConfiguration& r, const char* n) { (void)r.getFactory(n); }},
    };
    DefaultFilterConfiguration registry;
    for (const char* name : {"succesor-filter", "no-such-filter", ""}) {
        // Each name is tried with each way of asking. An element returned by mistake is deleted
        // inside the lambda, and the failure is recorded without ending the loops.
        for (const Case& c : cases) {
            try {
                c.ask(registry, name);
                ADD_FAILURE() << c.what << " accepted '" << name << "'";
            } catch (const Bug& e) {
                // The whole message is compared, so the wording is fixed as well as the name.
                EXPECT_EQ(std::string(e.what()), std::string("Unknown filter: ") + name) << c.what;
            }
        }
    }
    // contains() only answers the question: for an unknown name it returns false and does not
    // throw.
    EXPECT_FALSE(registry.contains("no-such-filter"));
    EXPECT_EQ(liveElements, 0);
}

TEST(FilterConfiguration, EveryHouseNameIsKnownAndDistinct)
{
    FilterConfiguration plain;
    std::set<std::string> seen;
    for (const char* name : filter_names::ALL) {
        // Null from an empty registry means that the name is known, since an unknown one would
        // throw here.
        EXPECT_EQ(plain.create(name), nullptr) << name;
        // insert() reports false in its second member when the name is already in the set.
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    }
    for (const char* name : defaultNames) EXPECT_TRUE(filter_names::isKnown(name)) << name;
}

TEST(FilterConfiguration, AliasCopiesTheFactoryOfTheMoment)
{
    struct Case {
        const char* what;
        void (*setup)(FilterConfiguration&);
        // The kinds expected in the end, for y (alias) and x (existing); an empty text means
        // registered without a factory.
        std::string alias, existing;
    };
    const Case cases[] = {
        {"alias to a set name, later change does not carry over",
         [](FilterConfiguration& r) {
             r.setFactory("x", makeAlpha);
             // alias(y, x) gives y the factory that x has at this moment. When x turns to makeBeta
             // afterwards, y still creates an Alpha.
             r.alias("y", "x");
             r.setFactory("x", makeBeta);
         },
         "alpha", "beta"},
        {"alias of a new name to an absent one registers both, empty",
         [](FilterConfiguration& r) {
             r.setFactory("y", makeAlpha);
             // x has never been set, so y loses makeAlpha and both names end up registered without
             // a factory.
             r.alias("y", "x");
         },
         "", ""},
        {"remove, then alias to the removed name",
         [](FilterConfiguration& r) {
             r.setFactory("x", makeAlpha);
             r.setFactory("y", makeBeta);
             r.remove("x");
             r.alias("y", "x");
         },
         "", ""},
        {"alias of a name to itself keeps it",
         [](FilterConfiguration& r) {
             r.setFactory("x", makeBeta);
             // Aliasing a name to itself must not lose the factory on the way; the next line
             // passes it on to y to prove it.
             r.alias("x", "x");
             r.alias("y", "x");
         },
         "beta", "beta"},
    };
    for (const Case& c : cases) {
        DefaultFilterConfiguration registry;
        c.setup(registry);
        // Both names must be registered in each case, even where they create nothing.
        EXPECT_TRUE(registry.contains("x")) << c.what;
        EXPECT_TRUE(registry.contains("y")) << c.what;
        EXPECT_EQ(kindOf(registry, "y"), c.alias) << c.what;
        EXPECT_EQ(kindOf(registry, "x"), c.existing) << c.what;
    }
}

TEST(FilterConfiguration, DriverStyleRewritingOfTheExtrapolationNames)
{
    DefaultFilterConfiguration registry;
    registry.setFactory("extrapolation-filter", makeAlpha);
    // The alias already has a default entry, which this call overwrites.
    registry.alias("duva-extrapolation-filter", "extrapolation-filter");
    EXPECT_EQ(kindOf(registry, "duva-extrapolation-filter"), "alpha");

    registry.remove("extrapolation-filter");
    EXPECT_FALSE(registry.contains("extrapolation-filter"));
    // The removed name is still a known one, hence null and not a Bug.
    EXPECT_EQ(registry.create("extrapolation-filter"), nullptr);
    // Aliasing to the removed name registers it again without a factory, and the alias loses
    // makeAlpha at the same time.
    registry.alias("duva-extrapolation-filter", "extrapolation-filter");
    EXPECT_TRUE(registry.contains("extrapolation-filter"));
    EXPECT_EQ(kindOf(registry, "extrapolation-filter"), "");
    EXPECT_EQ(kindOf(registry, "duva-extrapolation-filter"), "");
}

TEST(FilterConfiguration, CopyReplacesEveryEntry)
{
    DefaultFilterConfiguration fresh;
    DefaultFilterConfiguration used;
    // Three departures from the defaults: one entry replaced, one added, one removed. The
    // assignment has to undo all three; merely merging the entries would leave sorting-filter
    // behind.
    used.setFactory("transition-filter", makeAlpha);
    used.setFactory("sorting-filter", makeBeta);
    used.remove("delay-filter");
    used = fresh;
    EXPECT_EQ(kindOf(used, "transition-filter"), "other"); // the default element again
    EXPECT_FALSE(used.contains("sorting-filter"));
    EXPECT_TRUE(used.contains("delay-filter"));
}

TEST(FilterConfiguration, RequiredFilterThatIsMissingIsABugNamingIt)
{
    DefaultFilterConfiguration registry;
    registry.setFactory("copy-filter", makeAlpha);
    registry.setFactory("reachability-filter", nullptr);
    registry.setFactory("distance-filter", nullptr);
    // The first name is registered without a factory, the second is unknown. require() throws a
    // Bug for both.
    for (const char* name : {"reachability-filter", "no-such-filter"}) {
        try {
            delete registry.require<pipeline::Connectable>(name);
            FAIL() << name;
        } catch (const Bug& e) {
            // Only the name is looked for, so the rest of the message may differ between the two
            // cases.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    pipeline::Connectable* copy = registry.require<pipeline::Connectable>("copy-filter");
    EXPECT_NE(dynamic_cast<Alpha*>(copy), nullptr);
    delete copy;

    // An element of the wrong kind is refused and not leaked.
    EXPECT_THROW(registry.optional<IntSink>("copy-filter"), Bug);
    // With a null factory there is no element whose kind could be wrong, so the result is null and
    // not a Bug.
    EXPECT_EQ(registry.optional<IntSink>("distance-filter"), nullptr);
    // Covers the Alpha that optional<IntSink> refused: the registry must have deleted it before
    // throwing.
    EXPECT_EQ(liveElements, 0);
}

TEST(FilterConfiguration, OffersTheFeatureFiltersUnderTheNamesTheModelCheckerInstalls)
{
    using namespace filter_names;
    DefaultFilterConfiguration registry;
    // The second argument only carries the type to test for; it is a null pointer and is not
    // dereferenced. A name that creates nothing gives false, because dynamic_cast of null is null.
    auto is = [&registry](const char* name, auto* kind) {
        std::unique_ptr<pipeline::Connectable> element(registry.create(name));
        return dynamic_cast<decltype(kind)>(element.get()) != nullptr;
    };
    // The written-out name and the PRIORITY constant must both lead to a PriorityFilter.
    EXPECT_TRUE(is("priority-filter", static_cast<PriorityFilter*>(nullptr)));
    EXPECT_TRUE(is(PRIORITY, static_cast<PriorityFilter*>(nullptr)));
    EXPECT_TRUE(is(SYMMETRY_REDUCTION, static_cast<SymmetryFilter*>(nullptr)));
    EXPECT_TRUE(is(BROADCAST_SUCCESSOR, static_cast<SuccessorFilterBroadcast*>(nullptr)));
    EXPECT_TRUE(is(CSP_TRANSITION, static_cast<CSPTransitionFilter*>(nullptr)));
    // The three names share one filter class, so this test cannot tell them apart.
    for (const char* name : {LIVENESS_TRANSITION_PRIORITY, LIVENESS_TRANSITION_PRIORITY_BROADCAST,
                             LIVENESS_TRANSITION_BROADCAST})
        EXPECT_TRUE(is(name, static_cast<SpecialLivenessTransitionFilter*>(nullptr))) << name;
    // Still only offered: the names the pipelines use keep their defaults.
    EXPECT_TRUE(is("copy-filter", static_cast<LazyCopyFilter*>(nullptr)));
    EXPECT_FALSE(registry.contains("symmetry-filter"));
}
