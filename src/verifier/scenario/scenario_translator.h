#pragma once

// Turns a live-sequence chart of a model document into an observer timed
// automaton and composes it with the document's processes, so that a
// scenario query becomes a leads-to query between two observer locations.
//
// The translator is a system builder over the document it changes: the
// observer template, its locations and edges, instances and processes are
// declared through the same callbacks the model readers use, and the labels
// it needs are built directly as model expressions. It lives on the stack for
// one translation.
//
// The work is split over three files: the translation core and the shared
// expression builders (scenario_translator.cpp), the observer automaton
// (scenario_observer.cpp) and its composition with the processes
// (scenario_composer.cpp).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/object.h"
#include "modellib/expression.h"
#include "modellib/records.h"
#include "modellib/scenarioregions.h"
#include "modellib/symbols.h"
#include "modellib/system.h"
#include "modellib/systembuilder.h"

class Compiler;
class System;

namespace verifier_scenario_detail {
// Orders cuts by their number, the order in which they were met.
struct CutNumberLess {
    bool operator()(const VORN::lscCut_t& a, const VORN::lscCut_t& b) const
    {
        return a.number < b.number;
    }
};
} // namespace verifier_scenario_detail

class Translator : public VORN::SystemBuilder {
public:
    // The argument table of an instance: parameter symbol to argument,
    // ordered by symbol like the document's tables.
    using ArgumentTable = std::map<VORN::symref_t, VORN::expression_t>;
    // Every process parameter binding of the executable model: (parameter
    // name, value text) in parameter order.
    using Bindings = std::vector<std::pair<std::string, std::string>>;

    // The document is changed in place; compiler and scenario are not owned;
    // system may be null when the checker has built no executable model.
    Translator(VORN::TimedAutomataSystem& document, Compiler* compiler, base::ref<System> system,
               VORN::instdecl_t* scenario);
    ~Translator() override;

    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // The whole translation. Failures are ModelFailure (the keyed
    // messages of the translation) or VORN::TypeException from the
    // document's adders; an error that a builder callback records in the
    // document while the translation runs fails it with that error's message.
    void translate();

    // ---- preparation of the model (scenario_translator.cpp) ----

    void prepareSystem();
    // Refuses, before anything is built, a chart the observer cannot follow:
    // no regions, no cut at which the prechart is done, or a cut short of the
    // whole chart at which no region is enabled ("$Invalid_scenario: %1%").
    void checkScenario();
    void checkInstanceLines();
    void expandProcessSets();
    // A whole copy of t for the one process: locations with invariants,
    // rates and kinds, branch points, edges with every select, guard,
    // synchronisation, update and weight, local declarations and functions.
    VORN::tmpldecl_t* copyTemplate(VORN::tmpldecl_t& t, const std::string& processName);
    void beginTemplateFrom(VORN::tmpldecl_t& t, const std::string& name);
    VORN::instdecl_t* declareInstance(const std::string& name, const std::string& templateName,
                                      const ArgumentTable& arguments, uint64_t argumentCount,
                                      uint64_t unboundCount);
    ArgumentTable getMapping(const Bindings& bindings);
    bool isSharedTemplate(const VORN::tmpldecl_t& t) const;

    // A deep copy of e with the instance's parameters replaced by the
    // compile-time values of their arguments.
    VORN::expression_t instantiate(const VORN::expression_t& e, const VORN::instdecl_t& instance);
    // The replacement itself, in place on a tree the caller owns.
    void substituteArguments(VORN::expression_t& e, const VORN::instdecl_t& instance);

    // Whether the channel of a synchronisation (an instantiated one) is one
    // the chart's messages use: any element of a channel array counts.
    bool isChartChannel(const VORN::expression_t& channel);

    // ---- expression builders (scenario_translator.cpp) ----
    // A missing name fails with "Unresolved symbol".

    VORN::expression_t makeAnd(const VORN::expression_t& a, const VORN::expression_t& b);
    VORN::expression_t makeIntEquals(const std::string& name, int32_t value);
    VORN::expression_t andIntEquals(const VORN::expression_t& a, const std::string& name,
                                    int32_t value);
    VORN::expression_t makeIntAssign(const std::string& name, int32_t value);
    VORN::expression_t appendAssign(const VORN::expression_t& update, const VORN::expression_t& a);
    VORN::expression_t appendIntAssign(const VORN::expression_t& update, const std::string& name,
                                       int32_t value);
    VORN::expression_t makeSrcDstReset();
    VORN::expression_t makeBoolTest(const std::string& name, bool positive);
    VORN::expression_t andBoolTest(const VORN::expression_t& guard, const std::string& name,
                                   bool positive);
    VORN::expression_t makeBoolAssign(const std::string& name, bool value);
    VORN::expression_t appendBoolAssign(const VORN::expression_t& update, const std::string& name,
                                        bool value);

    // ---- the observer automaton (scenario_observer.cpp) ----

    std::string startLocationName() const;
    std::string locationName(int32_t index) const;
    std::string nameNewCutLocation(bool prechartDone, bool complete);
    void beginObserver();
    std::vector<VORN::lscRegion_t> enabledRegions(const VORN::lscCut_t& cut);
    void expandCut(VORN::lscCut_t& cut);
    // Declares the location of a cut met for the first time, numbers the cut
    // and records it; returns the location's index and sets name to its name.
    int32_t addCutLocation(VORN::lscCut_t& cut, std::string& name);
    // Refuses a chart whose observer would get too many edges to "Err".
    void checkObserverSize(uint64_t messages) const;
    void labelRegionEdge(const VORN::lscRegion_t& region);
    void labelMessageEdge(const VORN::lscMessage_t* message, bool withTest, bool withReset);
    VORN::expression_t messagePairTest(const VORN::lscMessage_t& message);
    void addIgnoreLoops();
    void addColdConditionExits();
    // An edge from source to target for each way the condition of the region
    // can fail, taking the region's message when it has one; withReset also
    // clears the message pair, as going back to the start must.
    void addConditionViolationEdges(const VORN::lscRegion_t& region, const std::string& source,
                                    const char* target, bool withReset);
    void addPrechartResets();
    void addInvariantLoops();
    void addErrorLocation();
    VORN::expression_t negateCondition(const VORN::expression_t& e, bool add);

    // ---- composition with the processes (scenario_composer.cpp) ----

    void declareIntVariable(std::string name);
    void declareBoolVariable(std::string name, bool initial);
    void chooseChannelSuffix();
    VORN::symref_t declareChannelCopy(const VORN::expression_t& synchronisation,
                                      const std::string& name);
    void splitSendingEdges();
    void redirectObserverSyncs();
    void guardCommittedSends();
    void tagSendersAndReceivers();
    static void removeEdge(VORN::tmpldecl_t& t, int32_t index);

    // ---- state, open to the three parts of the translation ----

    std::map<VORN::lscCut_t, int32_t, verifier_scenario_detail::CutNumberLess> cutLocations;
    Compiler* compiler;         // not owned
    VORN::instdecl_t* scenario; // the chart instance; not owned
    VORN::instdecl_t* observer; // set when declared; not owned
    base::ref<System> system;   // may be null
    std::map<std::string, int32_t> processNumbers;
    std::string observerTemplateName = "obsTATemplate";
    std::string srcName = "src";
    std::string dstName = "dst";
    std::string nxtCmtName = "nxtCmt";
    std::string mayFireName = "mayFire";
    std::string channelSuffix = "_o";
    int32_t lminIndex = -1;
    int32_t lmaxIndex = -1;
    int32_t errIndex = -1;
    std::vector<VORN::lscRegion_t> regions;
    std::vector<VORN::expression_t> violationGuards;

protected:
    // The document being extended.
    VORN::TimedAutomataSystem& doc() const { return *VORN::ExpressionBuilder::system; }
    // The scenario instance's template (the chart).
    VORN::tmpldecl_t& scenarioTemplate() const;
    // resolve(name), or ModelFailure "Unresolved symbol".
    VORN::symref_t resolveOrFail(const std::string& name) const;
    // Types the declarations that a parse added to t's scope from position
    // first on, as loading a model types them.
    void typeDeclarations(VORN::tmpldecl_t& t, uint32_t first);
    // Throws the first error recorded in the document past the given count.
    void failOnRecordedErrors(size_t knownErrors) const;
    // A global int variable over the select variable's range that carries
    // its value from the first half of a split send to the second.
    VORN::symref_t declareSelectHolder(const VORN::symref_t& select);
};

// The translator the model checker builds; it adds nothing.
class Composer : public Translator {
public:
    using Translator::Translator;
    ~Composer() override;
};
