/*
 * Turns query text into a list of checked, classified properties. The parser runs with this object
 * as its builder; for a finished formula, property type-checks it, refuses combinations the model
 * does not allow, appends a record and has its kind filled in. An expectation text waits in a
 * field until the next accepted property takes it. Refusals leave as exceptions, while type errors
 * are looked up in the document.
 */
#include "verifier/checker/property_builder.h"

#include <cctype>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "base/exceptions.h"
#include "model/channels.h"
#include "modellib/builder.h"
#include "modellib/exceptions.h"
#include "modellib/parser.h"
#include "modellib/system.h"

using VORN::expression_t;
using VORN::nodekind_t;

PropertyBuilder::PropertyBuilder(VORN::TimedAutomataSystem& document)
    : VORN::StatementBuilder(document), checker(document, 0)
{}

PropertyBuilder::~PropertyBuilder() = default;

void PropertyBuilder::handleExpect(const char* text)
{
    // Null or empty text leaves a pending expectation as it was.
    if (text && *text) expectText = text;
}

void PropertyBuilder::property()
{
    const expression_t formula = popExpression("property");

    checker.checkProperty(formula);
    // Any error in the document stops the formula here, even one recorded earlier, and no record
    // is added.
    if (system->hasErrors()) return;

    const nodekind_t kind = formula.getKind();
    if (system->declaresPriorities() || system->hasGuardedBroadcastReceivers) {
        switch (kind) {
        case nodekind_t::EF_STAR:
        case nodekind_t::AG_STAR:
        case nodekind_t::SCENARIO:
        case nodekind_t::SCENARIO_BOUNDS:
            throw VORN::TypeException("$Cannot_handle_this_formula_for_models_with_priorities_or_"
                                      "guarded_broadcast_receivers");
        default: break;
        }
        if (containsDeadlock(formula)) {
            throw VORN::TypeException("$Cannot_handle_deadlock_predicate_for_models_with_"
                                      "priorities_or_guarded_broadcast_receivers");
        }
    }
    // A deadlock predicate at any depth is accepted only when the outermost operator is EF or AG;
    // under leads-to, for example, it is refused.
    if (kind != nodekind_t::EF && kind != nodekind_t::AG && containsDeadlock(formula)) {
        throw VORN::TypeException("$Cannot_handle_this_deadlock_predicate");
    }
    if (!system->getDynamicTemplates().empty() && !isStatisticalFormula(formula)) {
        throw VORN::TypeException("Dynamic templates are only supported for SMC queries");
    }

    // The record has to be appended before classifyProperty runs, because that writes the kind
    // into the last element.
    ParsedProperty& added = properties.emplace_back();
    added.line = system->findPosition(getSpanStart()).line;
    added.index = static_cast<int32_t>(properties.size() - 1);
    added.formula = formula;
    readExpectation(expectText, added);
    // Cleared so that the next property does not inherit this one's expectation.
    expectText.clear();

    classifyProperty(formula);
}

// Only checks that the name denotes a chart instance and stores nothing; scenarioInstance looks
// the name up again when the query runs.
void PropertyBuilder::scenario(const char* name)
{
    const std::string text = name ? name : "";
    VORN::symref_t symbol;
    if (!resolve(text, symbol)) throw ClientError("$No_such_scenario: " + text);
    const VORN::type_t type = symbol.getType();
    if (type.getKind() != nodekind_t::LSC_INSTANCE) {
        throw ClientError("$Not_a_LSC_template: " + symbol.getName());
    }
}

void PropertyBuilder::parse(const char* text)
{
    // Indices start again at 0 with each parse, and references to earlier records become invalid.
    properties.clear();
    VORN::parseQueryText(text ? text : "", this, "");
}

bool PropertyBuilder::isPropertyBuilder() { return true; }

// Queries declare nothing: this override and addFunction both refuse with an exception.
VORN::vardecl_t* PropertyBuilder::addVariable(VORN::type_t, const std::string&, expression_t)
{
    throw VORN::NotSupportedException("addVariable is not supported");
}

bool PropertyBuilder::addFunction(VORN::type_t, const std::string&)
{
    throw VORN::NotSupportedException("addFunction is not supported");
}

void PropertyBuilder::classifyProperty(expression_t formula)
{
    if (properties.empty()) throw Bug("classifyProperty: no property to classify");
    if (formula.empty()) throw VORN::TypeException("$Invalid_property_type");

    // Every form that gets past the switch sets it.
    PropertyKind kind = PK_AG;
    // Marks the kinds that need a model without priorities and with broadcast channels only.
    // MITL_FORMULA leaves it false, so this is not the same set as isStatisticalFormula.
    bool statistical = false;
    switch (formula.getKind()) {
    case nodekind_t::AG: kind = PK_AG; break;
    case nodekind_t::EF: kind = PK_EF; break;
    case nodekind_t::EG: kind = PK_EG; break;
    case nodekind_t::AF: kind = PK_AF; break;
    case nodekind_t::LEADS_TO: kind = PK_LEADSTO; break;
    case nodekind_t::SUP_QUERY: kind = PK_SUP; break;
    case nodekind_t::INF_QUERY: kind = PK_INF; break;
    case nodekind_t::SCENARIO:
    case nodekind_t::SCENARIO_BOUNDS: kind = PK_SCENARIO; break;
    case nodekind_t::MITL_FORMULA: kind = PK_MITL; break;
    case nodekind_t::PROBA_BOX_GE:
        kind = PK_PR_BOX_TEST;
        statistical = true;
        break;
    case nodekind_t::PROBA_DIAMOND_GE:
        kind = PK_PR_DIAMOND_TEST;
        statistical = true;
        break;
    case nodekind_t::PROBA_BOX:
        kind = PK_PR_BOX;
        statistical = true;
        break;
    case nodekind_t::PROBA_DIAMOND:
        kind = PK_PR_DIAMOND;
        statistical = true;
        break;
    case nodekind_t::PROBA_CMP:
        kind = PK_PR_COMPARE;
        statistical = true;
        break;
    case nodekind_t::PROBA_EXP:
        kind = PK_EXPECTATION;
        statistical = true;
        break;
    case nodekind_t::SIMULATE:
        kind = PK_SIMULATE;
        statistical = true;
        break;
    case nodekind_t::SIMULATE_N:
        kind = PK_SIMULATE_FILTERED;
        statistical = true;
        break;
    // A[]* and E<>* have a kind but no procedure that could run them.
    default: throw VORN::TypeException("$Invalid_property_type");
    }

    properties.back().kind = kind;
    if (statistical) {
        if (system->declaresPriorities()) throw VORN::TypeException("Priorities are not supported");
        requireBroadcastChannels(everyChannelIsBroadcast());
    }
    // Statistical kinds with priorities have already been refused above, so this decides only for
    // the others.
    if (system->syncMode == VORN::SyncMode::CSP && system->declaresPriorities()) {
        throw VORN::TypeException("CSP synchronization is not implemented with priorities.");
    }
}

void PropertyBuilder::requireBroadcastChannels(bool everyChannelBroadcast)
{
    if (!everyChannelBroadcast) throw VORN::TypeException("All channels must be broadcast");
}

bool PropertyBuilder::everyChannelIsBroadcast() const
{
    // The compiled model's channels: the table holds those of the model the
    // verifier compiled last.
    const size_t count = ChannelTable::size();
    // Channel ids run from 1 to count inclusive. A model without channels skips the loop and
    // passes.
    for (size_t id = 1; id <= count; ++id) {
        if (!ChannelTable::isBroadcast(static_cast<int32_t>(id))) return false;
    }
    return true;
}

bool PropertyBuilder::containsDeadlock(const expression_t& expression)
{
    // Explicit stack: formulas can be nested deeply enough to make a
    // recursive walk a risk.
    std::vector<const expression_t*> pending;
    if (!expression.empty()) pending.push_back(&expression);
    while (!pending.empty()) {
        // The reference is to the expression, not to the stack slot, so it stays valid after the
        // pop.
        const expression_t& e = *pending.back();
        pending.pop_back();
        if (e.getKind() == nodekind_t::DEADLOCK) return true;
        // Counting down puts operand 0 on top, so operands are visited left to right; the test
        // before the decrement keeps the unsigned index from wrapping when there are none.
        for (uint32_t i = e.getSize(); i-- > 0;) {
            const expression_t& operand = e.get(i);
            if (!operand.empty()) pending.push_back(&operand);
        }
    }
    return false;
}

bool PropertyBuilder::isStatisticalFormula(const expression_t& expression)
{
    if (expression.empty()) return false;
    const nodekind_t kind = expression.getKind();
    // The range test relies on the declaration order of nodekind_t: a kind inserted between these
    // two counts as statistical. Only the outermost node is looked at.
    return kind == nodekind_t::MITL_FORMULA ||
           (kind >= nodekind_t::PROBA_UNARY && kind <= nodekind_t::SIMULATE_N);
}

namespace {

// A limit read as a double, as an unsigned 64-bit count. Negative values and
// values past the range would make the conversion undefined; they are
// clamped to 0 and to the largest count.
uint64_t toLimit(double value)
{
    // Written as a negation so that NaN also ends up here.
    if (!(value > 0.0)) return 0;
    constexpr double TWO_TO_64 = 18446744073709551616.0;
    // 2^64 is exact as a double while the largest count is not, hence the comparison with >=
    // against the power.
    if (value >= TWO_TO_64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}


void readPiece(const std::string& piece, ParsedProperty& property)
{
    if (piece == "T" || piece == "SAT" || piece == "SATISFIED" || piece == "TRUE") {
        property.hasExpectation = true;
        property.expectedValue = 1.0;
        return;
    }
    if (piece == "F" || piece == "UNSAT" || piece == "UNSATISFIED" || piece == "FALSE") {
        property.hasExpectation = true;
        property.expectedValue = 0.0;
        return;
    }
    if (piece == "E" || piece == "ERR" || piece == "ERROR") {
        property.hasExpectation = true;
        // NaN stands for an expected error. It compares unequal even to itself, so readers must
        // test for it with isnan.
        property.expectedValue = std::numeric_limits<double>::quiet_NaN();
        return;
    }

    std::istringstream in(piece);
    double number = 0.0;
    // A piece that is no expectation is passed over: it is the client's
    // text, and standard error is no place to tell the client anything.
    if (!(in >> number)) return;
    std::string unit;
    // A number without a unit is an expected value, so "0.95" expects 0.95; with a unit it can
    // only set a limit.
    if (!(in >> unit)) {
        property.hasExpectation = true;
        property.expectedValue = number;
        return;
    }

    constexpr double KIB = 1024.0;
    if (unit == "B") {
        // Memory limits are kept in units of 1024 bytes, fractions dropped: "2 GB" gives 2097152
        // and "512 B" gives 0.
        property.memoryLimit = toLimit(number / KIB);
    } else if (unit == "KB") {
        property.memoryLimit = toLimit(number);
    } else if (unit == "MB") {
        property.memoryLimit = toLimit(number * KIB);
    } else if (unit == "GB") {
        property.memoryLimit = toLimit(number * KIB * KIB);
    } else if (unit == "TB") {
        property.memoryLimit = toLimit(number * KIB * KIB * KIB);
    } else if (unit == "MS") {
        // Time limits are kept in milliseconds, so "2 M", two minutes, gives 120000. An unknown
        // unit changes nothing.
        property.timeLimit = toLimit(number);
    } else if (unit == "S") {
        property.timeLimit = toLimit(number * 1000.0);
    } else if (unit == "M") {
        property.timeLimit = toLimit(number * 60.0 * 1000.0);
    } else if (unit == "H") {
        property.timeLimit = toLimit(number * 60.0 * 60.0 * 1000.0);
    } else if (unit == "D") {
        property.timeLimit = toLimit(number * 24.0 * 60.0 * 60.0 * 1000.0);
    }
}

} // namespace

void PropertyBuilder::readExpectation(const std::string& text, ParsedProperty& property)
{
    if (text.empty()) return;
    std::string upper = text;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Pieces keep their blanks: " SAT" is not "SAT".
    size_t start = 0;
    // "sat,10 s" becomes "SAT", which sets the expectation to 1, then "10 S" from position 4,
    // which sets the time limit to 10000. A later piece overwrites an earlier one of the same
    // sort.
    for (;;) {
        const size_t comma = upper.find(',', start);
        readPiece(
            upper.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
            property);
        if (comma == std::string::npos) break;
        // After a trailing comma start equals the length, which substr accepts; the empty piece is
        // then passed over.
        start = comma + 1;
    }
}
