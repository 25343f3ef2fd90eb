// Scenario (live sequence chart) callbacks of the system builder: instance
// lines and the instances they stand for, messages, conditions, updates and
// the prechart flag.

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/systembuilder.h"

namespace VORN {

// ---------------------------------------------------------------------------
// Instance lines

void SystemBuilder::procInstanceLine()
{
    // The new line has no name yet. The naming callbacks fill it in, so this call must come before
    // instanceName and instancNameEnd.
    currentInstanceLine = system->addInstanceLine(requireTemplate("procInstanceLine"));
}

void SystemBuilder::instanceName(const char* name, bool hasArguments)
{
    tmpldecl_t& templ = requireTemplate("instanceName");
    if (currentInstanceLine == nullptr) internalError("no instance line is open", "instanceName");

    const std::string text = name;
    symref_t symbol;
    if (hasArguments) {
        // The template name is the part before the first bracket: "T(1,2)" gives "T". Text without
        // a bracket is taken whole.
        const std::string templateName = text.substr(0, text.find('('));
        if (!resolve(templateName, symbol) || symbol.getType().getKind() != nodekind_t::INSTANCE) {
            handleError("$Not_a_template");
        }
    } else if (resolve(text, symbol) && symbol.getType().getKind() == nodekind_t::INSTANCE) {
        const instdecl_t* record = asInstance(symbol.getData());
        // A bare name supplies no arguments, so a template with parameters still unbound cannot be
        // used this way; one with none left can.
        if (record != nullptr && record->unboundCount > 0) {
            handleError("$Wrong_number_of_arguments_in_instance_line_name");
        }
    }
    // The symbol is added even after an error above, so messages and conditions can still find the
    // line. It is filed under the full text, so a line named "T(1,2)" must be referred to by
    // exactly that. Its kind and data are what resolveInstanceLine checks.
    currentInstanceLine->symbol = templ.declarationScope.addSymbol(
        text, type_t::createLeaf(nodekind_t::INSTANCE_LINE, position()), currentInstanceLine);
}

// The scope pushed here stays open while the arguments are read, and instancNameEnd takes it over
// and pops it.
void SystemBuilder::instanceNameBegin(const char*) { pushPendingParameters(); }

void SystemBuilder::instancNameEnd(const char* name, size_t arguments)
{
    requireExpressions(arguments, "instancNameEnd");
    // The parameter scope is kept for the binding below and popped before the lookup, so a
    // parameter that shares the template's name cannot hide the template.
    const scope_t parameters = currentScope();
    popScope();

    symref_t symbol;
    instdecl_t* record = nullptr;
    if (resolve(name, symbol) && symbol.getType().getKind() == nodekind_t::INSTANCE) {
        record = asInstance(symbol.getData());
    }
    if (record == nullptr) {
        // Not a template: instanceName reports it when the reader names
        // the line; the arguments only have to leave the stack.
        popExpressions(static_cast<uint32_t>(arguments));
        return;
    }
    std::vector<expression_t> values;
    // takeArguments has already reported a wrong count, so the line is neither named nor bound.
    if (!takeArguments(symbol, arguments, "instancNameEnd", values)) return;
    // The line's name is rebuilt from the arguments: T with 1 and 2 becomes "T(1,2)". instanceName
    // then cuts it at the bracket to find T again.
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ",";
        text += values[i].toString();
    }
    text += ")";
    instanceName(text.c_str(), true);

    if (currentInstanceLine == nullptr) internalError("no instance line is open", "instancNameEnd");
    // Binding follows naming and uses the saved parameter scope, not the current one.
    system->bindInstanceLine(*currentInstanceLine, *record, parameters, values);
    // Variables read by arguments for restricted parameters become restricted for this line too,
    // so the restriction carries over from the template to the instance.
    restrictArguments(*record, values, currentInstanceLine->restrictedSymbols);
}

// ---------------------------------------------------------------------------
// Messages

void SystemBuilder::procMessage(const char* source, const char* target, int32_t location,
                                bool inPrechart)
{
    tmpldecl_t& templ = requireTemplate("procMessage");
    // The previous message is dropped before the checks, so its label cannot be overwritten if
    // this one fails.
    currentMessage = nullptr;
    const symref_t from = resolveInstanceLine(source);
    // Both ends are looked up before leaving, so one bad message can report a missing source and a
    // missing destination together.
    if (from.empty()) handleError("$No_such_instance_line_(source)");
    const symref_t to = resolveInstanceLine(target);
    if (to.empty()) handleError("$No_such_instance_line_(destination)");
    if (from.empty() || to.empty()) return;
    currentMessage = system->addMessage(templ, from, to, location, inPrechart);
}

void SystemBuilder::procMessage(int32_t direction)
{
    // The channel is popped even when the message was refused, which keeps the stack level for the
    // next callback.
    expression_t channel = popExpression("procMessage");
    if (currentMessage != nullptr) {
        currentMessage->label = expression_t::createSync(channel, direction, position());
    }
}

// ---------------------------------------------------------------------------
// Conditions

void SystemBuilder::procCondition(const std::vector<std::string>& anchors, int32_t location,
                                  bool inPrechart, bool hot)
{
    tmpldecl_t& templ = requireTemplate("procCondition");
    currentCondition = nullptr;
    std::vector<symref_t> lines;
    bool failed = false;
    // The loop goes on after a failure so that each unknown anchor is reported. Lines are no
    // longer gathered by then, because the condition will not be created.
    for (const std::string& anchor : anchors) {
        const symref_t line = resolveInstanceLine(anchor);
        if (line.empty()) {
            handleError("$No_such_instance_line_(anchor)");
            failed = true;
        } else if (!failed) {
            lines.push_back(line);
        }
    }
    // Heat has no meaning in the prechart, so a hot condition there is kept as a cold one with a
    // warning rather than refused.
    if (inPrechart && hot) {
        handleWarning("$In_the_prechart_all_conditions_are_cold");
        hot = false;
    }
    if (failed) return;
    currentCondition = system->addCondition(templ, lines, location, inPrechart, hot);
    // A condition without a label keeps the constant 1, that is, it holds; procCondition() without
    // arguments replaces it.
    currentCondition->label = makeConstant(1);
}

void SystemBuilder::procCondition()
{
    expression_t label = popExpression("procCondition");
    if (currentCondition != nullptr) currentCondition->label = label;
}

// ---------------------------------------------------------------------------
// Updates

void SystemBuilder::procLscUpdate(const char* anchor, int32_t location, bool inPrechart)
{
    tmpldecl_t& templ = requireTemplate("procLscUpdate");
    // As with conditions, the old update is released first, so a bad anchor leaves nothing for the
    // label to be written to.
    currentUpdate = nullptr;
    const symref_t line = resolveInstanceLine(anchor);
    if (line.empty()) {
        handleError("$No_such_instance_line_(anchor)");
        return;
    }
    currentUpdate = system->addLscUpdate(templ, line, location, inPrechart);
    // This is the default until the label callback delivers the real update expression.
    currentUpdate->label = makeConstant(1);
}

void SystemBuilder::procLscUpdate()
{
    expression_t label = popExpression("procLscUpdate");
    if (currentUpdate != nullptr) currentUpdate->label = label;
}

// The flag belongs to the template, not to single elements, so it can be set whenever a template
// is open.
void SystemBuilder::hasPrechart(bool flag) { requireTemplate("hasPrechart").hasPrechart = flag; }

} // namespace VORN
