#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modellib/nodekind.h"
#include "modellib/symbols.h"

namespace VORN {

class expression_t;

// The type of a symbol or an expression: a tree of shared, unchanging nodes
// whose kinds come from nodekind_t. Prefixes (const, urgent, committed,
// broadcast, hybrid, meta), references, labels and ranges wrap one child;
// arrays, structs, functions, processes and instances have several. The null
// handle reads as kind UNKNOWN.
class type_t {
public:
    type_t() noexcept = default;

    bool operator==(const type_t& o) const noexcept { return record == o.record; }
    bool operator!=(const type_t& o) const noexcept { return record != o.record; }
    bool operator<(const type_t& o) const noexcept
    {
        return std::less<const void*>()(record.get(), o.record.get());
    }

    // Plain accessors of this node.
    nodekind_t getKind() const noexcept;
    bool isUnknown() const noexcept;
    srcspan_t getPosition() const noexcept;
    expression_t getExpression() const;
    uint32_t size() const noexcept;
    type_t get(uint32_t i) const;
    type_t operator[](uint32_t i) const { return get(i); }
    std::string getLabel(uint32_t i) const;
    bool isPrefix() const noexcept;
    static bool isPrefix(nodekind_t kind) noexcept;

    // Kind tests. is() looks through prefixes, ranges, references and labels
    // but not through type definitions.
    bool is(nodekind_t kind) const noexcept;
    bool isIntegral() const noexcept;
    bool isInvariant() const noexcept;
    bool isGuard() const noexcept;
    bool isConstraint() const noexcept;
    bool isFormula() const noexcept;
    bool isProbability() const noexcept;
    bool isConstant() const noexcept;
    bool isNonConstant() const noexcept;

    // Accessors that first descend through prefixes, references and labels.
    type_t getArraySize() const;
    uint32_t fieldCount() const noexcept;
    // The label of child i of the node reached; empty when there is none.
    std::string fieldLabel(uint32_t i) const;
    // Child 0 (or i) of the node reached, wrapped again in fresh prefix nodes
    // of the prefixes passed on the way; references and labels are dropped.
    type_t getSub() const;
    type_t getSub(uint32_t i) const;
    // Strips prefixes, references, labels and ranges.
    type_t unwrap() const;
    // Position of the first child of the unwrapped type labelled name, or -1.
    int32_t fieldIndex(const std::string& name) const;
    // The unwrapped element type below any number of array levels.
    type_t elementType() const;
    // The (lower, upper) bound expressions of the first range met going down
    // through child 0; empty expressions when there is none.
    std::pair<expression_t, expression_t> getRange() const;

    // Factories; each makes one new node over the given children.
    static type_t create(nodekind_t kind, srcspan_t position = srcspan_t(), uint32_t n = 0);
    static type_t createLeaf(nodekind_t kind, srcspan_t position = srcspan_t());
    static type_t createPrefix(const type_t& child, nodekind_t kind,
                               srcspan_t position = srcspan_t());
    static type_t createPrefix(nodekind_t kind, const type_t& child,
                               srcspan_t position = srcspan_t());
    static type_t createLabel(const type_t& child, const std::string& name,
                              srcspan_t position = srcspan_t());
    static type_t createTypeDef(const std::string& name, const type_t& child,
                                srcspan_t position = srcspan_t());
    static type_t createArray(const type_t& element, const type_t& size,
                              srcspan_t position = srcspan_t());
    static type_t createRange(const type_t& base, const expression_t& lower,
                              const expression_t& upper, srcspan_t position = srcspan_t());
    static type_t createRecord(const std::vector<type_t>& types,
                               const std::vector<std::string>& labels,
                               srcspan_t position = srcspan_t());
    static type_t createFunction(const type_t& result, const std::vector<type_t>& types,
                                 const std::vector<std::string>& labels,
                                 srcspan_t position = srcspan_t());
    static type_t createProcess(const scope_t& scope, srcspan_t position = srcspan_t());
    static type_t createInstance(const scope_t& scope, srcspan_t position = srcspan_t());
    static type_t createLscInstance(const scope_t& scope, srcspan_t position = srcspan_t());
    static type_t createProcessSet(const type_t& type, srcspan_t position = srcspan_t());

    // Deep copies. rename() relabels the label nodes named from; subst()
    // substitutes the expression for the symbol in every bound and size.
    type_t rename(const std::string& from, const std::string& to) const;
    type_t subst(const symref_t& symbol, const expression_t& expr) const;

    // Debug text, e.g. "(const (int))"; the text of "$Expression_of_type".
    std::string toString() const;
    // Declaration-like text, e.g. "const int", "int[0,3]", "typedef int T".
    std::string declarationText() const;

    struct type_data;

private:
    explicit type_t(std::shared_ptr<type_data> r) noexcept : record(std::move(r)) {}
    // The first node below this one that is no prefix, reference or label,
    // with the prefix kinds passed on the way, outermost first.
    type_t stripWrappers(std::vector<nodekind_t>* prefixes) const;
    type_t wrapIn(const std::vector<nodekind_t>& prefixes) const;

    std::shared_ptr<type_data> record;
};

std::ostream& operator<<(std::ostream& os, const type_t& type);

} // namespace VORN

#include "modellib/expression.h"
