/*
 * Tests how statistics providers and a collector keep their registrations in step. A small
 * provider registers two statistics, and the tests read them back through the collector's entries,
 * which hold a provider and an id and so fetch the value when asked. They cover registering twice,
 * looking up by name, destroying or detaching a provider, and moving it to another collector.
 */
#include "verifier/core/statistics.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A provider following the registration protocol with a "Size" and a "Load"
// statistic, as the passed/waiting lists do.
class ListLike : public AbstractStatisticsProvider {
public:
    explicit ListLike(int load) : load(load) {}
    void configure(StatisticsCollector* collector)
    {
        // The collector has to be set before the statistics are added, as they are registered with
        // it. Setting it again also drops the provider's earlier entries, so a second configure()
        // does not double them.
        setCollector(collector);
        addStatistic(1, "Passed/Waiting set", "Size", "states");
        addStatistic(2, "Passed/Waiting set", "Load", "states");
    }
    int getStatistic(int id) const override
    {
        switch (id) {
        // Size is twice the load, so a value shows both the provider and the statistic it came
        // from: a load of 5 lists as Size:10 and Load:5.
        case 1: return 2 * load;
        case 2: return load;
        }
        throw Bug("Unknown statistics ID");
    }

private:
    int load;
};

// "name:value" of every entry, in order.
std::vector<std::string> listing(const DefaultStatisticsCollector& c)
{
    std::vector<std::string> out;
    for (const auto& e : c.getEntries())
        out.push_back(e.name + ":" + std::to_string(e.provider->getStatistic(e.id)));
    return out;
}

} // namespace

TEST(Statistics, ReconfiguringWithTheSameCollectorKeepsOneSetOfEntries)
{
    base::ref<DefaultStatisticsCollector> collector(new DefaultStatisticsCollector);
    ListLike list(5);
    list.configure(collector.get());
    list.configure(collector.get());
    EXPECT_EQ(listing(*collector), (std::vector<std::string>{"Size:10", "Load:5"}));
    const auto& entry = collector->getEntries().front();
    EXPECT_EQ(entry.component, "Passed/Waiting set");
    EXPECT_EQ(entry.unit, "states");
    // configure() passes no value for these two fields, so this pins what they hold without one.
    EXPECT_EQ(entry.first, 256);
    EXPECT_EQ(entry.second, 1);
}

TEST(Statistics, FindAnswersTheFirstRegisteredUntilItsProviderGoes)
{
    base::ref<DefaultStatisticsCollector> collector(new DefaultStatisticsCollector);
    EXPECT_EQ(collector->find("Load"), nullptr);
    auto first = std::make_unique<ListLike>(1);
    auto second = std::make_unique<ListLike>(2);
    first->configure(collector.get());
    second->configure(collector.get());

    const auto* load = collector->find("Load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->provider->getStatistic(load->id), 1);
    // The whole name has to match: a prefix or a trailing blank finds nothing, and a null name
    // answers null.
    EXPECT_EQ(collector->find("Loa"), nullptr);
    EXPECT_EQ(collector->find("Load "), nullptr);
    EXPECT_EQ(collector->find(nullptr), nullptr);

    // Destroying a provider removes all its entries and only those.
    first.reset();
    EXPECT_EQ(listing(*collector), (std::vector<std::string>{"Size:4", "Load:2"}));
    // Looked up again because the earlier pointer referred to an entry that went with the first
    // provider.
    load = collector->find("Load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->provider->getStatistic(load->id), 2);

    // Unregistering with null leaves the provider outside any collector.
    second->setCollector(nullptr);
    EXPECT_EQ(second->getCollector(), nullptr);
    EXPECT_EQ(collector->find("Load"), nullptr);
    EXPECT_TRUE(collector->getEntries().empty());
}

TEST(Statistics, MovingToAnotherCollectorLeavesTheOldOne)
{
    base::ref<DefaultStatisticsCollector> oldOne(new DefaultStatisticsCollector);
    ListLike list(3);
    list.configure(oldOne.get());
    {
        base::ref<DefaultStatisticsCollector> newOne(new DefaultStatisticsCollector);
        list.configure(newOne.get());
        EXPECT_TRUE(oldOne->getEntries().empty());
        EXPECT_EQ(listing(*newOne), (std::vector<std::string>{"Size:6", "Load:3"}));
        // The provider keeps the collector alive after the job drops it.
    }
    ASSERT_NE(list.getCollector(), nullptr);
    // The local reference ended with the block, so the one left is the provider's own.
    EXPECT_EQ(list.getCollector()->getRefCount(), 1);
}

TEST(Statistics, AnEntryWithoutProviderIsRefused)
{
    base::ref<DefaultStatisticsCollector> collector(new DefaultStatisticsCollector);
    // The entry is refused before it is stored, so the list stays empty.
    EXPECT_THROW(collector->addStatistic({1, nullptr, "c", "Load", "u"}), Bug);
    EXPECT_TRUE(collector->getEntries().empty());
}
