/*
 * Keeps symbols and the scopes that contain them as light handles on shared records, so copies of
 * a handle see the same data. A scope holds counted references to its symbols and its parent,
 * while a symbol refers back only weakly, which avoids ownership cycles. Each scope keeps its
 * symbols in order of adding, with an index from name to position, and lookup goes from the inner
 * scope outwards. Reading a null symbol gives defaults, whereas changing it throws Bug.
 */
#include "modellib/symbols.h"

#include <map>
#include <ostream>
#include <vector>

#include "base/exceptions.h"
#include "modellib/type.h"

namespace VORN {

struct symref_t::symbol_data {
    std::weak_ptr<scope_t::scope_data> scope; // weak: a scope may die before its symbols
    type_t type;
    SymbolData* data = nullptr; // owned by whoever set it
    std::string name;
};

// The index holds positions in symbols, so each change of that vector must keep the two in step.
// Symbols without a name are in the vector only.
struct scope_t::scope_data {
    std::shared_ptr<scope_data> parent; // counted: the parent outlives its children
    std::vector<symref_t> symbols;
    std::map<std::string, int32_t, std::less<>> index;
};

namespace {
template <class R>
R& deref(const std::shared_ptr<R>& r, const char* what)
{
    if (!r) throw Bug(what);
    return *r;
}
constexpr const char* NO_SYMBOL = "change of the null symbol";
constexpr const char* NO_SCOPE = "use of the null scope";
} // namespace

// ---- symref_t ---------------------------------------------------------------

symref_t symref_t::create(const scope_t& scope, const type_t& type, const std::string& name,
                          SymbolData* data)
{
    // The new symbol knows its scope but is not yet listed there; addSymbol does both.
    auto r = std::make_shared<symbol_data>();
    r->scope = scope.record;
    r->type = type;
    r->data = data;
    r->name = name;
    return symref_t(std::move(r));
}

type_t symref_t::getType() const { return record ? record->type : type_t(); }
void symref_t::setType(const type_t& type) { deref(record, NO_SYMBOL).type = type; }
std::string symref_t::getName() const { return record ? record->name : std::string(); }
// Only the record changes. A scope that already lists the symbol keeps it indexed under the name
// it had when added.
void symref_t::setName(const std::string& name) { deref(record, NO_SYMBOL).name = name; }
SymbolData* symref_t::getData() noexcept { return record ? record->data : nullptr; }
const SymbolData* symref_t::getData() const noexcept { return record ? record->data : nullptr; }
void symref_t::setData(SymbolData* data) { deref(record, NO_SYMBOL).data = data; }
// Once the scope has died, lock gives a null pointer and the caller gets the null scope.
scope_t symref_t::getScope() const { return record ? scope_t(record->scope.lock()) : scope_t(); }
void symref_t::setScope(const scope_t& scope) { deref(record, NO_SYMBOL).scope = scope.record; }

std::ostream& operator<<(std::ostream& os, const symref_t& symbol)
{
    if (symbol.empty()) return os << type_t().toString() << ' ';
    return os << symbol.getType().toString() << ' ' << symbol.getName();
}

// ---- scope_t ----------------------------------------------------------------

scope_t scope_t::createRoot() { return scope_t(std::make_shared<scope_data>()); }

scope_t scope_t::createChild(const scope_t& parent)
{
    auto r = std::make_shared<scope_data>();
    // A null parent is accepted and makes the new scope a root.
    r->parent = parent.record;
    return scope_t(std::move(r));
}

uint32_t scope_t::getSize() const
{
    return record ? static_cast<uint32_t>(record->symbols.size()) : 0;
}

// Unlike getSize, this throws Bug on the null scope, and an index past the end throws
// std::out_of_range.
symref_t scope_t::getSymbol(uint32_t i) const { return deref(record, NO_SCOPE).symbols.at(i); }

int32_t scope_t::getIndexOf(const std::string& name) const
{
    if (!record) return -1;
    auto it = record->index.find(name);
    return it == record->index.end() ? -1 : it->second;
}

int32_t scope_t::getIndexOf(const symref_t& symbol) const
{
    if (!record) return -1;
    const auto& symbols = record->symbols;
    // A linear search, since the name index cannot reach unnamed symbols or those hidden by a
    // later one of the same name.
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] == symbol) return static_cast<int32_t>(i);
    }
    return -1;
}

bool scope_t::hasParent() const { return record && record->parent != nullptr; }

scope_t scope_t::getParent() const
{
    if (!hasParent()) throw NoParentException();
    return scope_t(record->parent);
}

bool scope_t::resolve(const std::string& name, symref_t& out) const
{
    // Walks the chain iteratively: no recursion depth to worry about.
    for (const scope_data* s = record.get(); s != nullptr; s = s->parent.get()) {
        // The innermost match wins, so an inner x hides an outer x. When no scope has the name,
        // out is left untouched.
        auto it = s->index.find(name);
        if (it != s->index.end()) {
            out = s->symbols[it->second];
            return true;
        }
    }
    return false;
}

symref_t scope_t::resolve(const std::string& name) const
{
    // Stays the null symbol when the name is not found.
    symref_t result;
    resolve(name, result);
    return result;
}

void scope_t::add(const symref_t& symbol)
{
    deref(record, NO_SCOPE).symbols.push_back(symbol);
    std::string name = symbol.empty() ? std::string() : symbol.getName();
    if (!name.empty()) {
        // A repeated name overwrites the index entry while both symbols stay listed: after adding
        // x, y, x the size is 3 and x resolves to position 2.
        record->index[name] = static_cast<int32_t>(record->symbols.size() - 1);
    }
}

symref_t scope_t::addSymbol(const std::string& name, const type_t& type, SymbolData* data)
{
    deref(record, NO_SCOPE);
    symref_t symbol = symref_t::create(*this, type, name, data);
    add(symbol);
    return symbol;
}

void scope_t::add(const scope_t& other)
{
    deref(record, NO_SCOPE);
    if (!other.record) return;
    // Copy first: adding a scope to itself must not walk a growing list.
    std::vector<symref_t> symbols = other.record->symbols;
    // The symbols are shared, not moved: they stay in the other scope and still name their former
    // scope as their own.
    for (const auto& s : symbols) add(s);
}

void scope_t::transferSymbolsTo(const scope_t& target)
{
    deref(record, NO_SCOPE);
    deref(target.record, NO_SCOPE);
    if (target.record == record) return;
    std::vector<symref_t> symbols;
    // The swap empties the source, which remains usable as an empty scope.
    symbols.swap(record->symbols);
    record->index.clear();
    scope_t to = target;
    for (auto& s : symbols) {
        to.add(s);
        // Handles share the record, so this also updates the entry just added to the target.
        if (!s.empty()) s.setScope(to);
    }
}

void scope_t::remove(const symref_t& symbol)
{
    deref(record, NO_SCOPE);
    std::vector<symref_t> symbols;
    // The list is rebuilt because later positions shift: removing b from a, b, c moves c from 2 to
    // 1. Rebuilding also makes an earlier symbol of the removed name resolvable again.
    symbols.swap(record->symbols);
    record->index.clear();
    for (auto& s : symbols) {
        if (s == symbol) continue;
        add(s);
        if (!s.empty()) s.setScope(*this);
    }
}

std::ostream& operator<<(std::ostream& os, const scope_t& scope)
{
    os << '{';
    // The null scope has size 0 and prints as an empty pair of braces.
    for (uint32_t i = 0; i < scope.getSize(); ++i) {
        if (i > 0) os << ", ";
        os << scope.getSymbol(i);
    }
    return os << '}';
}

} // namespace VORN
