// Integer intervals, symbols and scopes.

#include <gtest/gtest.h>

#include <sstream>

#include "doc_fixture.h"
#include "modellib/expression.h"
#include "modellib/interval.h"

using namespace VORN;
using K = nodekind_t;

namespace VORN {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// interval_t. Bounds are written as stored, so an empty interval can appear as [6,4].
void PrintTo(const interval_t& i, std::ostream* os)
{
    *os << '[' << i.lower << ',' << i.upper << ']';
}
} // namespace VORN

TEST(CoreInterval, Operations)
{
    // The default bounds are neutral for join: the smaller of INT_MAX and 3 is 3, the larger of
    // INT_MIN and 5 is 5, so [3,5] comes back unchanged from either side.
    const interval_t empty;
    EXPECT_EQ(INT_MAX, empty.lower);
    EXPECT_EQ(INT_MIN, empty.upper);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(interval_t(3, 5), empty.join(interval_t(3, 5)));
    EXPECT_EQ(interval_t(3, 5), interval_t(3, 5) | empty);

    // The larger lower bound is 6 and the smaller upper bound is 4. The crossed pair is kept as it
    // is, and lower > upper is what makes the result empty.
    const interval_t disjoint = interval_t(1, 4).intersect(interval_t(6, 9));
    EXPECT_EQ(interval_t(6, 4), disjoint);
    EXPECT_TRUE(disjoint.isEmpty());
    EXPECT_EQ(0u, disjoint.size());
    EXPECT_EQ(interval_t(3, 4), interval_t(1, 4) & interval_t(3, 9));
    EXPECT_EQ(interval_t(1, 9), interval_t(1, 4).join(interval_t(6, 9)));

    EXPECT_EQ(interval_t(7, 7), interval_t(7));
    EXPECT_EQ(interval_t(5, 2).lower, 5); // bounds are not reordered
    EXPECT_TRUE(interval_t(5, 2).isEmpty());

    EXPECT_TRUE(interval_t(1, 4).contains(1));
    EXPECT_TRUE(interval_t(1, 4).contains(4));
    EXPECT_FALSE(interval_t(1, 4).contains(5));
    EXPECT_TRUE(interval_t(1, 9).includes(interval_t(2, 9)));
    EXPECT_FALSE(interval_t(1, 9).includes(interval_t(0, 3)));
    EXPECT_NE(interval_t(1, 2), interval_t(1, 3));
}

TEST(CoreInterval, SizeCountsEveryValue)
{
    EXPECT_EQ(1u, interval_t(0, 0).size());
    EXPECT_EQ(65536u, interval_t(-32768, 32767).size());
    // Upper minus lower plus one is 2147483647 + 2147483647 + 1 = 4294967295, the largest 32-bit
    // unsigned count. One value more needs a wider result type.
    EXPECT_EQ(4294967295u, interval_t(INT_MIN + 1, INT_MAX).size());
    // The whole 32-bit range is 2^32 values, not an empty count.
    EXPECT_EQ(4294967296u, interval_t(INT_MIN, INT_MAX).size());
}

namespace {
using docfix::intType;
} // namespace

// Both symbols stay listed, at 0 and 1, while lookup by name leads to the later one. Symbols
// compare by identity, so equal names do not make them equal.
TEST(CoreScope, SameNameTwiceInOneScope)
{
    scope_t s = scope_t::createRoot();
    symref_t first = s.addSymbol("x", intType());
    symref_t second = s.addSymbol("x", type_t::createLeaf(K::BOOL));
    EXPECT_EQ(2u, s.getSize());
    EXPECT_EQ(1, s.getIndexOf("x"));
    EXPECT_EQ(0, s.getIndexOf(first));
    EXPECT_EQ(second, s.resolve("x"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.getName(), second.getName());
    EXPECT_EQ(first, s[0]);
    EXPECT_EQ(s, first.getScope());
}

TEST(CoreScope, AnonymousSymbolsAreListedNotIndexed)
{
    scope_t s = scope_t::createRoot();
    symref_t anon = s.addSymbol("", intType());
    EXPECT_EQ(1u, s.getSize());
    EXPECT_EQ(-1, s.getIndexOf(""));
    symref_t out = anon;
    EXPECT_FALSE(s.resolve("", out));
    EXPECT_EQ(anon, out); // left unchanged
    EXPECT_EQ(0, s.getIndexOf(anon));
    // Creating a symbol directly does not list it in s, and sharing the empty name with anon does
    // not make it match.
    EXPECT_EQ(-1, s.getIndexOf(symref_t::create(s, intType(), "")));
}

TEST(CoreScope, ResolutionThroughParents)
{
    scope_t global = scope_t::createRoot();
    symref_t g = global.addSymbol("g", intType());
    symref_t outer = global.addSymbol("v", intType());
    // middle declares nothing, so finding "g" from inner takes two steps up. The search goes
    // towards parents only: middle must not see the "v" of inner.
    scope_t middle = scope_t::createChild(global);
    scope_t inner = scope_t::createChild(middle);
    symref_t shadow = inner.addSymbol("v", intType());

    EXPECT_EQ(g, inner.resolve("g")); // from the grandparent
    EXPECT_EQ(shadow, inner.resolve("v"));
    EXPECT_EQ(outer, middle.resolve("v"));
    EXPECT_TRUE(inner.resolve("nothing").empty());
    EXPECT_EQ(-1, inner.getIndexOf("g")); // getIndexOf stays in its own scope

    EXPECT_TRUE(inner.hasParent());
    EXPECT_EQ(middle, inner.getParent());
    EXPECT_FALSE(global.hasParent());
    EXPECT_THROW(global.getParent(), NoParentException);
}

// A child shares ownership of its parent. The parent handle dies with the block, but the scope
// lives on through child, and so g can still reach it.
TEST(CoreScope, ChildKeepsItsParentAlive)
{
    scope_t child;
    symref_t g;
    {
        scope_t parent = scope_t::createRoot();
        g = parent.addSymbol("g", intType());
        child = scope_t::createChild(parent);
    }
    EXPECT_EQ(g, child.resolve("g"));
    EXPECT_FALSE(child.getParent().empty());
    EXPECT_FALSE(g.getScope().empty());
}

// The link from a symbol to its scope is weak. Once s is gone the scope reads as empty, while name
// and type remain in the symbol's own record.
TEST(CoreScope, SymbolOutlivesItsScope)
{
    symref_t survivor;
    {
        scope_t s = scope_t::createRoot();
        survivor = s.addSymbol("x", intType());
        EXPECT_EQ(s, survivor.getScope());
    }
    EXPECT_TRUE(survivor.getScope().empty());
    EXPECT_EQ("x", survivor.getName());
    EXPECT_TRUE(survivor.getType().is(K::INT));
}

TEST(CoreScope, RemoveShiftsAndReindexes)
{
    scope_t s = scope_t::createRoot();
    symref_t a = s.addSymbol("a", intType());
    symref_t b = s.addSymbol("b", intType());
    symref_t c = s.addSymbol("c", intType());
    scope_t other = scope_t::createRoot();
    other.add(b); // b now also listed elsewhere

    // Positions 0, 1, 2 close up to b at 0 and c at 1, and the name index has to follow the shift.
    s.remove(a);
    ASSERT_EQ(2u, s.getSize());
    EXPECT_EQ(b, s[0]);
    EXPECT_EQ(c, s[1]);
    EXPECT_EQ(0, s.getIndexOf("b"));
    EXPECT_EQ(1, s.getIndexOf("c"));
    EXPECT_EQ(-1, s.getIndexOf("a"));
    EXPECT_EQ(s, b.getScope());
    EXPECT_EQ(s, c.getScope());

    // s now lists b, c, b. A removal that stopped at the first match would leave two entries
    // instead of one.
    s.add(b);
    s.remove(b); // every occurrence goes
    EXPECT_EQ(1u, s.getSize());
    EXPECT_EQ(-1, s.getIndexOf(b));
}

TEST(CoreScope, TransferAndAdd)
{
    scope_t from = scope_t::createRoot();
    symref_t x = from.addSymbol("x", intType());
    symref_t y = from.addSymbol("y", intType());
    scope_t to = scope_t::createRoot();
    symref_t z = to.addSymbol("z", intType());

    // Moved symbols are appended after z, giving z, x, y, and their declaring scope becomes the
    // target.
    from.transferSymbolsTo(to);
    EXPECT_EQ(0u, from.getSize());
    EXPECT_TRUE(from.resolve("x").empty());
    ASSERT_EQ(3u, to.getSize());
    EXPECT_EQ(x, to[1]);
    EXPECT_EQ(y, to.resolve("y"));
    EXPECT_EQ(to, x.getScope());
    EXPECT_EQ(to, y.getScope());

    // add keeps the declaring scope.
    scope_t view = scope_t::createRoot();
    view.add(to);
    EXPECT_EQ(3u, view.getSize());
    EXPECT_EQ(z, view.resolve("z"));
    EXPECT_EQ(to, z.getScope());
    // The count must be fixed before copying, or the copy would chase a list that keeps growing.
    view.add(view); // adding a scope to itself doubles it once
    EXPECT_EQ(6u, view.getSize());

    // Appending and then clearing the source would empty the scope here, because source and target
    // are the same.
    to.transferSymbolsTo(to); // onto itself: nothing is lost
    EXPECT_EQ(3u, to.getSize());
}

TEST(CoreScope, Text)
{
    scope_t s = scope_t::createRoot();
    s.addSymbol("x", intType());
    s.addSymbol("c", type_t::createPrefix(intType(), K::CONSTANT));
    std::ostringstream os;
    os << s;
    EXPECT_EQ("{(int) x, (const (int)) c}", os.str());
    std::ostringstream one;
    one << s[1];
    EXPECT_EQ("(const (int)) c", one.str());
}

// Queries on a null handle give neutral answers such as 0, -1 or an empty handle, but changes
// throw because there is no record to write to.
TEST(CoreScope, NullHandles)
{
    scope_t none;
    EXPECT_EQ(0u, none.getSize());
    EXPECT_FALSE(none.hasParent());
    EXPECT_TRUE(none.resolve("x").empty());
    EXPECT_EQ(-1, none.getIndexOf("x"));
    EXPECT_THROW(none.addSymbol("x", intType()), std::logic_error);
    symref_t nobody;
    EXPECT_TRUE(nobody.getScope().empty());
    EXPECT_EQ(nullptr, nobody.getData());
    EXPECT_THROW(nobody.setName("x"), std::logic_error);
}

namespace {
// The fixed kind passed to the base lets code that holds only a SymbolData pointer find out what
// it points to.
class LocationRecord : public SymbolData {
public:
    LocationRecord() : SymbolData(SymbolDataKind::Location) {}
    int index = 3;
};
} // namespace

TEST(CoreSymbol, UserDataCarriesItsKind)
{
    // The symbol borrows this pointer. loc is a stack object declared before the scope, so it
    // outlives the symbols that refer to it.
    LocationRecord loc;
    scope_t s = scope_t::createRoot();
    symref_t sym = s.addSymbol("idle", type_t::createLeaf(K::LOCATION), &loc);
    ASSERT_NE(nullptr, sym.getData());
    EXPECT_TRUE(sym.getData()->isA(SymbolDataKind::Location));
    EXPECT_EQ(SymbolDataKind::Location, sym.getData()->getDataKind());
    EXPECT_FALSE(sym.getData()->bodyUsesFP());
    sym.setData(nullptr);
    EXPECT_EQ(nullptr, sym.getData());

    sym.setName("busy");
    sym.setType(type_t::createLeaf(K::BRANCHPOINT));
    EXPECT_EQ("busy", s[0].getName()); // handles share the record
    EXPECT_TRUE(s[0].getType().is(K::BRANCHPOINT));
}
