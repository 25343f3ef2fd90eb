/*
 * Renders declarations, edges, priority levels and instance bindings as text by appending to
 * strings, and finds the text of the expression at a source span. declarationsText joins the
 * results of four part functions, which rest on variableText and funcdecl_t::toString, and these
 * on the type and expression printers. Lists are built by adding a separator after each item and
 * taking the last one back. The span lookup works differently: SpanSearch is handed to the
 * document as a visitor, receives its expressions one by one and keeps the best match, so its
 * answer may be read only after the visit has ended.
 */
#include "modellib/documenttext.h"

#include <climits>
#include <cstdint>

#include "modellib/statement.h"
#include "modellib/statementvisitor.h"
#include "modellib/system.h"

namespace VORN {

namespace {

// Splits the variables between constantsText and variablesText: both ask this one test, so a
// declaration lands in one of the two parts and not in both.
bool isConstant(const vardecl_t& variable)
{
    return variable.symbol.getType().getKind() == nodekind_t::CONSTANT;
}

std::string channelText(const expression_t& channel)
{
    // An empty printed form stands for the default channel, so the keyword has to be put in by
    // hand.
    const std::string text = channel.toString();
    return text.empty() ? "default" : text;
}

// An initialiser as it is written: a brace list (nested lists and field
// names included) in braces, anything else as the expression's text. The
// expression printer writes a list without its braces.
std::string initialiserText(const expression_t& init)
{
    // Emptiness is tested first because getKind throws Bug on the empty expression.
    if (init.empty() || init.getKind() != nodekind_t::LIST) return init.toString();
    const type_t fields = init.getType();
    std::string text = "{";
    for (uint32_t i = 0; i < init.getSize(); ++i) {
        if (i > 0) text += ", ";
        // The list's type runs parallel to its operands, so label i names operand i. With labels
        // "x" and none over the operands 1 and {2, 3} the result is "{x: 1, {2, 3}}".
        const std::string field = fields.getLabel(i);
        if (!field.empty()) text += field + ": ";
        text += initialiserText(init.get(i));
    }
    return text + "}";
}

// A parameter as it is declared: a reference reads "type &name".
std::string parameterText(const type_t& type, const std::string& name)
{
    // The referenced type is operand 0 of the REF type. It is printed in place of the REF itself,
    // so a reference to int named x gives "int &x".
    if (type.getKind() == nodekind_t::REF && type.size() > 0) {
        return type.get(0).declarationText() + " &" + name;
    }
    return type.declarationText() + " " + name;
}

// Removes a trailing ", " left by a list.
void dropSeparator(std::string& text)
{
    // Cuts two characters without looking at them, so the text must end in a separator. Shorter
    // text is left alone, which covers lists that wrote no item at all.
    if (text.size() >= 2) text.resize(text.size() - 2);
}

} // namespace

std::string declarationsText(const declarations_t& declarations, bool skipFirstVariable)
{
    // The newlines between the parts are written even when a part is empty: a scope with no
    // variables, type definitions or functions yields three bare newlines.
    return constantsText(declarations) + "\n" + typeDefinitionsText(declarations.declarationScope) +
           "\n" + variablesText(declarations, skipFirstVariable) + "\n" +
           functionsText(declarations);
}

std::string constantsText(const declarations_t& declarations)
{
    // Only a scope without variables drops the heading. One that has variables but no constants
    // still gets the heading line with nothing under it.
    if (declarations.variables.empty()) return "";
    std::string text = "// constants\n";
    for (const vardecl_t& v : declarations.variables) {
        if (isConstant(v)) text += variableText(v) + ";\n";
    }
    return text;
}

std::string typeDefinitionsText(const scope_t& scope)
{
    std::string text;
    if (scope.empty()) return text;
    for (uint32_t i = 0; i < scope.getSize(); ++i) {
        const type_t type = scope.getSymbol(i).getType();
        if (type.getKind() != nodekind_t::TYPEDEF) continue;
        // The heading waits for the first type definition, because a scope also holds other
        // symbols and may have no type definition among them.
        if (text.empty()) text = "// type definitions\n";
        text += type.declarationText() + ";\n";
    }
    return text;
}

std::string variablesText(const declarations_t& declarations, bool skipFirstVariable)
{
    const auto& variables = declarations.variables;
    // A list whose only entry is the skipped one counts as empty, so no heading is written for it.
    // This also means the iterator below has an entry to step over.
    if (variables.empty() || (skipFirstVariable && variables.size() == 1)) return "";
    std::string text = "// variables\n";
    auto it = variables.begin();
    if (skipFirstVariable) ++it;
    for (; it != variables.end(); ++it) {
        if (!isConstant(*it)) text += variableText(*it) + ";\n";
    }
    return text;
}

std::string functionsText(const declarations_t& declarations)
{
    if (declarations.functions.empty()) return "";
    std::string text = "// functions\n";
    for (const funcdecl_t& f : declarations.functions) text += f.toString() + "\n\n";
    return text;
}

std::string variableText(const vardecl_t& variable)
{
    const type_t type = variable.symbol.getType();
    const std::string declared = type.declarationText();
    const std::string name = variable.symbol.getName();
    std::string text;
    const size_t bracket = type.is(nodekind_t::ARRAY) ? declared.find('[') : std::string::npos;
    if (bracket != std::string::npos) {
        text = declared.substr(0, bracket) + " " + name + declared.substr(bracket);
    } else {
        text = declared + " " + name;
    }
    // The test keeps a dangling " = " off declarations without an initialiser.
    if (!variable.initialiser.empty()) text += " = " + initialiserText(variable.initialiser);
    return text;
}

std::string funcdecl_t::toString() const
{
    const type_t type = symbol.getType();
    std::string text = type.get(0).declarationText() + " " + symbol.getName() + "(";
    bool anyParameter = false;
    // Entry 0 of a function type is the return type, so parameters start at 1. An entry without a
    // label is left out of the text.
    for (uint32_t i = 1; i < type.size(); ++i) {
        const std::string label = type.getLabel(i);
        if (label.empty()) continue;
        text += parameterText(type.get(i), label) + ", ";
        anyParameter = true;
    }
    // Only a separator that was written is taken back.
    if (anyParameter) dropSeparator(text);
    text += ")\n{\n";
    for (const vardecl_t& v : localVariables) text += "    " + variableText(v) + ";\n";
    // The body is null until the statement builder sets it; such a function prints its local
    // variables between otherwise empty braces.
    if (body) text += body->toString("\t");
    return text + "}";
}

std::string locationText(const locdecl_t& location)
{
    return "LOCATION (" + location.symbol.getName() + ", " + location.invariant.toString() + ")";
}

namespace {

std::string endText(const locdecl_t* location, const branchdecl_t* branchpoint)
{
    // A location wins over a branchpoint when both are set. With neither, the end is empty text
    // and the edge still prints.
    if (location != nullptr) return locationText(*location);
    if (branchpoint != nullptr) return "BRANCHPOINT (" + branchpoint->symbol.getName() + ")";
    return "";
}

} // namespace

std::string edgeText(const edgedecl_t& edge)
{
    return "EDGE (" + endText(edge.sourceLocation, edge.sourceBranchpoint) + " " +
           endText(edge.targetLocation, edge.targetBranchpoint) + ")\n" + "\t" +
           edge.guard.toString() + ", " + edge.synchronisation.toString() + ", " +
           edge.assignment.toString();
}

std::string priorityText(const priolevel_t& level)
{
    std::string text = "chan priority " + channelText(level.head);
    // A separator belongs to the member after it. For head a and members (',', b) and ('<', c) the
    // text grows from "a" to "a, b" and then "a, b < c"; only '<' gets a space in front.
    for (const priolevel_t::member_t& m : level.members) {
        if (m.separator == '<') text += ' ';
        text += m.separator;
        text += ' ';
        text += channelText(m.channel);
    }
    return text;
}

std::string parametersText(const instdecl_t& instance)
{
    std::string text;
    if (instance.parameters.empty()) return text;
    for (uint32_t i = 0; i < instance.parameters.getSize(); ++i) {
        const symref_t p = instance.parameters.getSymbol(i);
        text += p.getType().declarationText() + " " + p.getName() + ", ";
    }
    dropSeparator(text);
    return text;
}

std::string argumentsText(const instdecl_t& instance)
{
    std::string text;
    if (instance.parameters.empty()) return text;
    for (uint32_t i = 0; i < instance.parameters.getSize(); ++i) {
        // Walking the parameters rather than the map gives declaration order. A parameter without
        // a binding is skipped and leaves no gap in the list.
        auto it = instance.argumentMap.find(instance.parameters.getSymbol(i));
        if (it != instance.argumentMap.end()) text += it->second.toString() + ", ";
    }
    dropSeparator(text);
    return text;
}

std::string bindingsText(const instdecl_t& instance)
{
    std::string text;
    // Lines come in the order of the map, which need not be the order of the parameters.
    for (const auto& [parameter, argument] : instance.argumentMap) {
        text += parameter.getName() + " = " + argument.toString() + "\n";
    }
    return text;
}

namespace {

// The text a diagnostic quotes for an expression: its printed form, except
// that a spawn and an exit read as they are written, where the printed form
// names only the kind of node.
std::string quotedText(const expression_t& expr)
{
    if (expr.getKind() == nodekind_t::EXIT) return "exit()";
    // Operand 0 is what is spawned and the rest are its arguments, so operands P, 1 and 2 read
    // "spawn P(1, 2)". A spawn without operands goes to the printer, since expr[0] would throw.
    if (expr.getKind() != nodekind_t::SPAWN || expr.getSize() == 0) return expr.toString();
    std::string text = "spawn " + expr[0].toString() + "(";
    for (uint32_t i = 1; i < expr.getSize(); ++i) {
        if (i > 1) text += ", ";
        text += expr[i].toString();
    }
    return text + ")";
}

// Looks at every expression of a document, the sub-expressions and the
// expressions of function bodies included, for the one at a span.
class SpanSearch : public SystemVisitor, private ExpressionVisitor {
public:
    explicit SpanSearch(srcspan_t span) : span(span) {}

    std::string text() const
    {
        // A node with exactly the span beats a node that merely encloses it, whichever was met
        // first.
        if (!exact.empty()) return quotedText(exact);
        return holding.empty() ? std::string() : quotedText(holding);
    }

    void visitVariable(vardecl_t& variable) override { look(variable.initialiser); }
    void visitLocation(locdecl_t& location) override
    {
        look(location.invariant);
        look(location.exponentialRate);
        look(location.costRate);
    }
    void visitEdge(edgedecl_t& edge) override
    {
        look(edge.guard);
        look(edge.synchronisation);
        look(edge.assignment);
        look(edge.probability);
    }
    void visitInstance(instdecl_t& instance) override { arguments(instance); }
    void visitProcess(instdecl_t& process) override { arguments(process); }
    void visitFunction(funcdecl_t& function) override
    {
        // Statements hand their expressions to visitExpression, through the privately inherited
        // visitor interface. A function without a body has nothing to search.
        if (function.body) function.body->accept(this);
    }
    void visitProgressMeasure(progressdecl_t& measure) override
    {
        look(measure.guard);
        look(measure.measure);
    }
    void visitGanttDecl(ganttdecl_t& gantt) override
    {
        for (const ganttentry_t& entry : gantt.entries) {
            look(entry.predicate);
            look(entry.mapping);
        }
    }
    void visitMessage(lscMessage_t& message) override { look(message.label); }
    void visitCondition(lscCondition_t& condition) override { look(condition.label); }
    void visitUpdate(lscUpdate_t& update) override { look(update.label); }

private:
    void visitExpression(const expression_t& expr) override { look(expr); }

    void arguments(const instdecl_t& instance)
    {
        for (const auto& [parameter, argument] : instance.argumentMap) look(argument);
    }

    void look(const expression_t& expr)
    {
        // Once an exact match is found, later calls return at once, so the first match in visiting
        // order stays.
        if (expr.empty() || !exact.empty()) return;
        const srcspan_t at = expr.getPosition();
        if (at == span) {
            // A node made around the user's expression (a constant true
            // conjoined to an invariant, say) has its span too: the
            // innermost node of the span that is no such constant is what
            // was written there.
            exact = expr;
            for (bool deeper = true; deeper;) {
                deeper = false;
                for (uint32_t i = 0; i < exact.getSize() && !deeper; ++i) {
                    if (!exact[i].empty() && exact[i].getPosition() == span &&
                        exact[i].getKind() != nodekind_t::CONSTANT) {
                        exact = exact[i];
                        // Ends the scan over operands, because i counted those of the node just
                        // left. The outer loop starts again at operand 0 of the new node.
                        deeper = true;
                    }
                }
            }
            return;
        }
        // A node made without a place in the text (its span reaches to
        // the end of every text) holds every span and says nothing.
        if (at.end != INT_MAX && at.start <= span.start && span.end <= at.end &&
            (holding.empty() ||
             static_cast<int64_t>(at.end) - at.start <
                 static_cast<int64_t>(holding.getPosition().end) - holding.getPosition().start))
            holding = expr;
        // Operands are searched even when this node does not hold the span, since a node without a
        // place in the text can have operands that do have one.
        for (uint32_t i = 0; i < expr.getSize(); ++i) look(expr[i]);
    }

    srcspan_t span;
    // The node whose position equals the span, after stepping inward; empty until one is found.
    expression_t exact;
    // The narrowest enclosing node so far. Only a strictly narrower one replaces it, so of two
    // equally wide nodes the first visited stays.
    expression_t holding;
};

} // namespace

std::string expressionTextAt(TimedAutomataSystem& document, srcspan_t span)
{
    // A span reaching to INT_MAX marks something without a place in the text. Searching for it
    // would match made-up nodes that carry the same span.
    if (span.end == INT_MAX) return {};
    SpanSearch search(span);
    document.accept(search);
    return search.text();
}

} // namespace VORN
