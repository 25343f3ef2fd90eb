#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "modellib/exceptions.h"
#include "modellib/nodekind.h"

namespace VORN {

class type_t;
class scope_t;

// What a symbol's user data is. Every record attached to a symbol derives
// from SymbolData and carries one of these tags; code checks the tag before
// it converts the pointer to the record class.
enum class SymbolDataKind : uint8_t {
    Variable,
    Function,
    Template,
    Instance,
    Location,
    BranchPoint,
    InstanceLine,
};

// Common base of the records that the document, the builders and the
// compiler attach to symbols. The symbol never owns or frees it.
class SymbolData {
public:
    explicit SymbolData(SymbolDataKind kind) noexcept : dataKind(kind) {}
    SymbolData(const SymbolData&) = default;
    SymbolData& operator=(const SymbolData&) = default;
    virtual ~SymbolData() = default;

    SymbolDataKind getDataKind() const noexcept { return dataKind; }
    bool isA(SymbolDataKind kind) const noexcept { return dataKind == kind; }

    // Function records answer whether their body computes in floating
    // point; every other record, and a function without a body, says no.
    virtual bool bodyUsesFP() const { return false; }

private:
    SymbolDataKind dataKind;
};

// A declared name: its type, the scope that declared it and the record of
// its declaration. Handles share one record; the null handle is "no
// symbol". Handles compare by record identity and order by record address,
// so two symbols of the same name are different symbols.
class symref_t {
public:
    symref_t() noexcept = default;

    static symref_t create(const scope_t& scope, const type_t& type, const std::string& name,
                           SymbolData* data = nullptr);

    bool empty() const noexcept { return !record; }

    bool operator==(const symref_t& o) const noexcept { return record == o.record; }
    bool operator!=(const symref_t& o) const noexcept { return record != o.record; }
    bool operator<(const symref_t& o) const noexcept
    {
        return std::less<const void*>()(record.get(), o.record.get());
    }

    type_t getType() const;
    void setType(const type_t& type);
    std::string getName() const;
    void setName(const std::string& name);
    SymbolData* getData() noexcept;
    const SymbolData* getData() const noexcept;
    void setData(SymbolData* data);
    // The scope that declared the symbol, or the null scope once that scope
    // is gone: symbols only keep a weak link to it.
    scope_t getScope() const;

    struct symbol_data;

private:
    friend class scope_t;
    explicit symref_t(std::shared_ptr<symbol_data> r) noexcept : record(std::move(r)) {}
    void setScope(const scope_t& scope);

    std::shared_ptr<symbol_data> record;
};

// Writes the type's debug text, a blank and the name.
std::ostream& operator<<(std::ostream& os, const symref_t& symbol);

// One level of declarations: symbols in declaration order, an index from
// names to positions, and an optional enclosing scope. A child scope keeps
// its parent alive. Handles share one record; the null handle is "no scope".
class scope_t {
public:
    scope_t() noexcept = default;

    static scope_t createRoot();
    static scope_t createChild(const scope_t& parent);

    bool empty() const noexcept { return !record; }
    bool operator==(const scope_t& o) const noexcept { return record == o.record; }
    bool operator!=(const scope_t& o) const noexcept { return record != o.record; }

    uint32_t getSize() const;
    symref_t getSymbol(uint32_t i) const;
    symref_t operator[](uint32_t i) const { return getSymbol(i); }

    // Indexed position of the name (the latest symbol of that name), or -1.
    int32_t getIndexOf(const std::string& name) const;
    // First position holding this very symbol, or -1.
    int32_t getIndexOf(const symref_t& symbol) const;

    bool hasParent() const;
    // Throws NoParentException when there is no enclosing scope.
    scope_t getParent() const;

    // Looks the name up here and then in the enclosing scopes, innermost
    // first. On success stores the symbol in out and returns true; otherwise
    // returns false and leaves out as it was.
    bool resolve(const std::string& name, symref_t& out) const;
    // The same, returning the null symbol when the name is not found.
    symref_t resolve(const std::string& name) const;

    // Declares a new symbol in this scope. No duplicate check: a later
    // symbol of the same name shadows the earlier one in lookups.
    symref_t addSymbol(const std::string& name, const type_t& type, SymbolData* data = nullptr);
    // Appends an existing symbol; its declaring scope stays as it was.
    void add(const symref_t& symbol);
    // Appends every symbol of another scope, in order.
    void add(const scope_t& other);
    // Moves every symbol, in order, to target, which becomes their declaring
    // scope; this scope is left empty.
    void transferSymbolsTo(const scope_t& target);
    // Drops every occurrence of the symbol; the others shift down.
    void remove(const symref_t& symbol);

    struct scope_data;

private:
    friend class symref_t;
    explicit scope_t(std::shared_ptr<scope_data> r) noexcept : record(std::move(r)) {}

    std::shared_ptr<scope_data> record;
};

// Writes "{", the symbols separated by ", " and "}".
std::ostream& operator<<(std::ostream& os, const scope_t& scope);

} // namespace VORN

#include "modellib/type.h"
