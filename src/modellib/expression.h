#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modellib/exceptions.h"
#include "modellib/nodekind.h"
#include "modellib/symbols.h"
#include "modellib/type.h"

namespace VORN {

class Statement;

// A node of an expression tree of the modelling or query language. Handles
// share the node: copying a handle is cheap, and changing a node (setType,
// replacing an operand through operator[]) is seen by every holder. The null
// handle is the empty expression.
class expression_t {
public:
    expression_t() noexcept = default;

    bool empty() const noexcept { return !record; }
    // Identity: the same node (two null handles are equal).
    bool operator==(const expression_t& o) const noexcept { return record == o.record; }
    bool operator!=(const expression_t& o) const noexcept { return record != o.record; }
    // Node address order; false when either handle is null.
    bool operator<(const expression_t& o) const noexcept;
    // Structural equality: kinds, values, symbols and operands; types are
    // not compared. Double constants compare by their numeric value.
    bool equal(const expression_t& other) const;

    // Accessors; not for the null handle unless noted.
    nodekind_t getKind() const;
    srcspan_t getPosition() const;
    type_t getType() const;
    void setType(const type_t& type);
    // The integer value of an int-typed node; for any other type the value
    // normalised to 0 or 1.
    int32_t getValue() const;
    double getDoubleValue() const;
    // Field index of a member access.
    int32_t getIndex() const;
    // Direction of a synchronisation: 0 receive, 1 send, 2 CSP.
    int32_t getSync() const;
    // Number of operands as fixed by the kind (the stored count for n-ary
    // kinds); 0 for the null handle.
    uint32_t getSize() const noexcept;
    // Operand i; may be replaced in place.
    expression_t& operator[](uint32_t i);
    const expression_t& operator[](uint32_t i) const;
    const expression_t& get(uint32_t i) const;
    expression_t getSub(uint32_t i) const;
    // The symbol that an lvalue-like expression denotes, or the null symbol.
    symref_t getSymbol() const;
    // Binding strength of the node's kind; a kind the printer has no
    // precedence for is a Bug ("Strange expression").
    int32_t getPrecedence() const;

    // Height of the tree: 1 for a leaf, 0 for the null handle.
    uint32_t getDepth() const noexcept;

    // Factories.
    static expression_t create(nodekind_t kind, srcspan_t position = srcspan_t());
    static expression_t createConstant(int32_t value, srcspan_t position = srcspan_t());
    static expression_t createDouble(double value, srcspan_t position = srcspan_t());
    static expression_t createExit(srcspan_t position = srcspan_t());
    static expression_t createDeadlock(srcspan_t position = srcspan_t());
    static expression_t createIdentifier(const symref_t& symbol, srcspan_t position = srcspan_t());
    static expression_t createSync(const expression_t& channel, int32_t direction,
                                   srcspan_t position = srcspan_t());
    static expression_t createDot(const expression_t& operand, int32_t index,
                                  srcspan_t position = srcspan_t(), const type_t& type = type_t());
    static expression_t createUnary(nodekind_t kind, const expression_t& operand,
                                    srcspan_t position = srcspan_t(),
                                    const type_t& type = type_t());
    static expression_t createBinary(nodekind_t kind, const expression_t& left,
                                     const expression_t& right, srcspan_t position = srcspan_t(),
                                     const type_t& type = type_t());
    static expression_t createTernary(nodekind_t kind, const expression_t& a, const expression_t& b,
                                      const expression_t& c, srcspan_t position = srcspan_t(),
                                      const type_t& type = type_t());
    static expression_t createNary(nodekind_t kind, const std::vector<expression_t>& operands,
                                   srcspan_t position = srcspan_t(), const type_t& type = type_t());

    // Copies; none changes its input.
    // Same node contents, same operand handles.
    expression_t clone() const;
    // Every node copied.
    expression_t deepClone() const;
    // Deep copy in which the symbol from becomes to.
    expression_t subst(const symref_t& from, const symref_t& to) const;
    // Replaces identifiers of symbol by expr, sharing untouched leaves.
    expression_t substitute(const symref_t& symbol, const expression_t& expr) const;
    // Deep copy whose symbols are resolved again by name in target (and its
    // parents), then in fallback; the null symbol when neither knows it.
    expression_t cloneRenamed(const scope_t& target, const scope_t& fallback) const;

    // Tests; all accept the null handle.
    bool isDynamic() const noexcept;
    bool hasDynamicPart() const;
    bool isTrue() const;
    bool usesClock() const;
    bool usesFP() const;

    // Read and write analyses (defined with the statement visitors).
    void gatherWrites(std::set<symref_t>& writes) const;
    void gatherReads(std::set<symref_t>& reads, bool random = false) const;
    void gatherLvalueSymbols(std::set<symref_t>& symbols) const;
    bool writesAnyVariable() const;
    bool writesAnyOf(const std::set<symref_t>& symbols) const;
    bool readsAnyOf(const std::set<symref_t>& symbols, bool random = false) const;
    bool lvalueRefersToAnyOf(const std::set<symref_t>& symbols) const;
    // Whether a function body computes in floating point.
    static bool functionBodyUsesFP(const Statement& body);

    // Model text of the expression; the empty text for the null handle.
    // oldSyntax prints a plain assignment as ":=".
    std::string toString(bool oldSyntax = false) const;
    // The text as messages to the client write it: like toString, but a
    // process of a template with parameters is named as the load listing
    // and the query name it, Train(1), not by the subscripts it is built
    // from. Plot labels and series names keep toString's Train[1].
    std::string toMessageText(bool oldSyntax = false) const;

    struct expression_data;

private:
    explicit expression_t(std::shared_ptr<expression_data> r) noexcept : record(std::move(r)) {}
    // Bits of the print style.
    static constexpr unsigned OLD_SYNTAX = 1;
    static constexpr unsigned INSTANCE_CALLS = 2;
    void print(std::string& out, unsigned style) const;
    // Records the node's height from its operands.
    void takeOperandDepth() noexcept;
    void printBoundPrefix(std::string& out) const;
    // Operand i of the stored operands, or the null handle past their end.
    const expression_t& operandOrNull(uint32_t i) const noexcept;

    std::shared_ptr<expression_data> record;
};

std::ostream& operator<<(std::ostream& os, const expression_t& expr);

} // namespace VORN
