#pragma once

// The query side of the parser protocol: turns the text of a query into
// parsed properties. Each complete formula is type-checked against the loaded
// document, refused when this verifier cannot check it on that model, and
// classified into a PropertyKind; an EXPECT comment before a query annotates
// it with the expected result and resource limits.
//
// Refusals are recorded as errors of the document (as TypeException through
// the parser), except for a scenario name that does not name a scenario,
// which leaves parse as a ClientError.

#include <cstdint>
#include <string>
#include <vector>

#include "base/object.h"
#include "modellib/expression.h"
#include "modellib/statementbuilder.h"
#include "modellib/typechecker.h"
#include "verifier/core/search_job.h"

namespace VORN {
class TimedAutomataSystem;
}

// One query formula of a query text. A new property has every field zero
// and an empty formula.
struct ParsedProperty {
    int32_t line = 0;  // line of the builder's position when the formula was complete
    int32_t index = 0; // position in the builder's list, from 0
    PropertyKind kind = PK_AG;
    VORN::expression_t formula;
    bool hasExpectation = false;
    double expectedValue = 0.0; // 1 satisfied, 0 not satisfied, NaN error, or a number
    uint64_t timeLimit = 0;     // milliseconds
    uint64_t memoryLimit = 0;   // KiB
};

class PropertyBuilder : public VORN::StatementBuilder, public base::Object {
public:
    explicit PropertyBuilder(VORN::TimedAutomataSystem& document);
    ~PropertyBuilder() override;

    // ---- builder protocol ----

    // A non-empty text replaces the pending EXPECT text; null or empty is
    // ignored.
    void handleExpect(const char* text) override;
    // Takes the complete formula off the expression stack, checks it and,
    // when the document holds no errors, appends it and classifies it.
    void property() override;
    // Checks that the name is a scenario (live-sequence-chart template).
    void scenario(const char* name) override;
    // Empties the property list and parses the text as query text.
    void parse(const char* text) override;
    bool isPropertyBuilder() override;
    // Queries cannot declare anything: both throw NotSupportedException.
    VORN::vardecl_t* addVariable(VORN::type_t type, const std::string& name,
                                 VORN::expression_t initialiser) override;
    bool addFunction(VORN::type_t type, const std::string& name) override;

    // Sets the kind of the last property of the list and enforces the
    // restrictions that depend on the kind.
    virtual void classifyProperty(VORN::expression_t formula);

    const std::vector<ParsedProperty>& getProperties() const { return properties; }

    // Whether the expression is the deadlock predicate or has one among its
    // operands, at any depth.
    static bool containsDeadlock(const VORN::expression_t& expression);
    // Statistical query forms and MITL formulas.
    static bool isStatisticalFormula(const VORN::expression_t& expression);

    // Reads an EXPECT text into the expectation and limit fields of the
    // property; pieces it cannot read are reported on standard error and
    // skipped.
    static void readExpectation(const std::string& text, ParsedProperty& property);

    // Statistical queries need every channel of the compiled model to be a
    // broadcast channel; throws "All channels must be broadcast" otherwise.
    static void requireBroadcastChannels(bool everyChannelBroadcast);

protected:
    // Whether every channel of the executable model's global channel table
    // is a broadcast channel (true for a table without channels); tests may
    // answer it themselves.
    virtual bool everyChannelIsBroadcast() const;

private:
    VORN::TypeChecker checker;
    std::string expectText;
    std::vector<ParsedProperty> properties;
};
