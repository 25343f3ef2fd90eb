#pragma once

// The records of a parsed model held by the document (TimedAutomataSystem):
// templates, instances, processes, locations, branchpoints, edges, scenario
// elements, queries, channel priority levels and diagnostics. They are open
// structures; the document creates them through its adders and owns them.
// Records that are stored in lists and deques keep their addresses, so
// symbols (user data) and other records refer to them by plain pointers.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modellib/declarations.h"
#include "modellib/expression.h"
#include "modellib/positions.h"
#include "modellib/symbols.h"

namespace VORN {

struct tmpldecl_t;

// An instance of a template; also the first part of templates, instance
// lines and processes.
struct instdecl_t : SymbolData {
    symref_t symbol;
    // Template: its parameters. Instance: its own free parameters first,
    // then all parameters of the record it was made from.
    scope_t parameters;
    std::map<symref_t, expression_t> argumentMap; // parameter -> argument
    uint64_t argumentCount = 0;                   // arguments given when made
    uint64_t unboundCount = 0;                    // own free parameters
    tmpldecl_t* templateRecord = nullptr;         // a template points at itself
    // Symbols whose values must be known when the model is compiled.
    std::set<symref_t> restrictedSymbols;

    instdecl_t() : SymbolData(SymbolDataKind::Instance) {}

protected:
    explicit instdecl_t(SymbolDataKind kind) : SymbolData(kind) {}
};

// A process of the system line: a whole copy of the instance it names, under
// a symbol of its own. Whatever the source was, the copy is an instance.
struct procdecl_t : instdecl_t {
    procdecl_t() = default;
    explicit procdecl_t(const instdecl_t& instance) : instdecl_t(instance)
    {
        static_cast<SymbolData&>(*this) = SymbolData(SymbolDataKind::Instance);
    }
};

struct locdecl_t : SymbolData {
    symref_t symbol;              // kind LOCATION; urgent/committed are prefixes of its type
    expression_t invariant;       // empty when none
    expression_t exponentialRate; // empty when none
    expression_t costRate;        // set by the type checker when it splits the invariant
    // The invariant as the user wrote it, before the type checker split it:
    // the text that messages about the invariant show. Empty when none.
    std::string invariantText;
    int32_t index = 0; // position in the template's locations

    locdecl_t() : SymbolData(SymbolDataKind::Location) {}
};

struct branchdecl_t : SymbolData {
    symref_t symbol;   // kind BRANCHPOINT
    int32_t index = 0; // position in the template's branchpoints

    branchdecl_t() : SymbolData(SymbolDataKind::BranchPoint) {}
};

struct edgedecl_t {
    int32_t index = 0; // previous last edge's index plus one, 0 for the first
    bool isControllable = false;
    std::string actionName;
    // Exactly one source and one target pointer is set.
    locdecl_t* sourceLocation = nullptr;
    branchdecl_t* sourceBranchpoint = nullptr;
    locdecl_t* targetLocation = nullptr;
    branchdecl_t* targetBranchpoint = nullptr;
    scope_t selectScope;
    expression_t guard;
    expression_t assignment;
    expression_t synchronisation;
    expression_t probability;
    // The select values chosen so far, in select order; the compiler fills
    // it in the copies it makes while expanding the selects.
    std::vector<int32_t> selectValues;
};

// A scenario instance line. Its instance part is empty until the builder
// names the line and binds it to an instance.
struct lscInstanceLine_t : instdecl_t {
    int32_t number = 0; // position in the template's instanceLines
    // Symbol of the instance (or template) the line was bound to; null while
    // the line is unbound. The scenario translation names the line after it.
    symref_t boundInstance;

    lscInstanceLine_t() : instdecl_t(SymbolDataKind::InstanceLine) {}
};

struct lscMessage_t {
    int32_t number = -1;  // -1 marks an empty message
    int32_t location = 0; // vertical position in the chart
    lscInstanceLine_t* source = nullptr;
    lscInstanceLine_t* destination = nullptr;
    expression_t label; // the channel synchronisation
    bool isInPrechart = false;
};

struct lscUpdate_t {
    int32_t number = -1; // -1 marks an empty update
    int32_t location = 0;
    lscInstanceLine_t* instanceLine = nullptr;
    expression_t label;
    bool isInPrechart = false;
};

struct lscCondition_t {
    int32_t number = -1; // -1 marks an empty condition
    int32_t location = 0;
    std::vector<lscInstanceLine_t*> anchors;
    expression_t label;
    bool isInPrechart = false;
    bool isHot = false;
};

// A template: a timed automaton or a scenario (live sequence chart).
struct tmpldecl_t : instdecl_t, declarations_t {
    symref_t initialLocation; // null until the builder sets it
    std::deque<locdecl_t> locations;
    std::deque<branchdecl_t> branchpoints;
    std::deque<edgedecl_t> edges;
    // Expressions the compiler keeps for the template and refers to by
    // index (the process-variable accesses of a dynamic template).
    std::vector<expression_t> compiledExpressions;
    bool isTimedAutomaton = true;
    std::deque<lscInstanceLine_t> instanceLines;
    std::deque<lscMessage_t> messages;
    std::deque<lscUpdate_t> updates;
    std::deque<lscCondition_t> conditions;
    std::string scenarioType;
    std::string scenarioMode;
    bool hasPrechart = false;
    bool isDynamic = false;
    int32_t dynamicIndex = 0;
    bool isDefined = false;

    tmpldecl_t() : instdecl_t(SymbolDataKind::Template) {}

    // A scenario whose mode is "invariant" (any letter case); never a timed
    // automaton.
    bool isInvariant() const;

    // Scenario searches (scenarioregions.cpp); lines are compared by number.
    // Each finds the first element in list order and leaves out unchanged
    // on a miss. findCondition: a condition at the location anchored on the
    // line; findUpdate: an update at the location on the line;
    // findUpdateForCondition: findUpdate for each anchor in order.
    bool findCondition(const lscInstanceLine_t& line, int32_t location, lscCondition_t*& out);
    bool findUpdate(const lscInstanceLine_t& line, int32_t location, lscUpdate_t*& out);
    bool findUpdateForCondition(const std::vector<lscInstanceLine_t*>& anchors, int32_t location,
                                lscUpdate_t*& out);
};

struct querydecl_t {
    std::string formula;
    std::string comment;
    std::string location;
};

// One channel priority declaration: a first channel followed by further
// channels, each after its separator. An empty channel expression stands for
// the default priority.
struct priolevel_t {
    struct member_t {
        char separator = ','; // ',' or '<'
        expression_t channel;
    };
    expression_t head;
    std::list<member_t> members;
};

// An error or a warning with the line records of both ends of its span.
// The column of the start is span.start - start.position, of the end
// span.end - end.position.
struct diagnostic_t {
    Positions::line_t start;
    Positions::line_t end;
    srcspan_t span;
    std::string message; // as a rule a "$" key
    std::string context; // additional context, possibly empty
};

// The record behind a symbol's user data, or null when the symbol carries
// no record of that kind. asInstance accepts every record with an instance
// part: templates, instances, processes and instance lines.
instdecl_t* asInstance(SymbolData* data) noexcept;
tmpldecl_t* asTemplate(SymbolData* data) noexcept;
locdecl_t* asLocation(SymbolData* data) noexcept;
branchdecl_t* asBranchpoint(SymbolData* data) noexcept;
lscInstanceLine_t* asInstanceLine(SymbolData* data) noexcept;

} // namespace VORN
