// Instantiations, the system line, process priorities and channel
// priorities.

#include <boost/format.hpp>

#include "modellib/exceptions.h"
#include "modellib/systembuilder.h"

namespace VORN {

namespace {

// Templates have an instance type as well, so this accepts the name of a template or of an earlier
// instance.
bool isInstanceKind(nodekind_t kind)
{
    return kind == nodekind_t::INSTANCE || kind == nodekind_t::LSC_INSTANCE;
}

} // namespace

// ---------------------------------------------------------------------------
// Instantiation

void SystemBuilder::instantiationBegin(const char* name, size_t, const char* templateName)
{
    // Neither error returns early: instantiationEnd takes the current scope as the parameters and
    // pops it whatever was reported here, so the push below has to happen on every path.
    if (currentScope().getIndexOf(std::string(name)) != -1) {
        handleError((boost::format("$Duplicate_definition_of %1%") % name).str());
    }
    symref_t symbol;
    if (!resolve(templateName, symbol) || !isInstanceKind(symbol.getType().getKind())) {
        handleError("$Not_a_template");
    }
    // The arguments may use the instance's own new parameters.
    pushPendingParameters();
}

// Pops exactly the given number of arguments on both outcomes, which keeps the expression stack
// balanced. With 2 expected and 3 given it reports too many, pops all 3 and leaves values
// untouched.
bool SystemBuilder::takeArguments(const symref_t& symbol, size_t arguments, const char* op,
                                  std::vector<expression_t>& values)
{
    const size_t expected = symbol.getType().size();
    if (arguments != expected) {
        handleError(arguments < expected ? "$Too_few_arguments" : "$Too_many_arguments");
        popExpressions(static_cast<uint32_t>(arguments));
        return false;
    }
    values = topExpressions(arguments, op);
    popExpressions(static_cast<uint32_t>(arguments));
    return true;
}

void SystemBuilder::instantiationEnd(const char* name, size_t, const char* templateName,
                                     size_t arguments)
{
    requireExpressions(arguments, "instantiationEnd");
    // The parameter scope is fetched before it is popped, and popped before templateName is
    // resolved. The name is thus looked up from the same scope as in instantiationBegin, and a new
    // parameter of the same name cannot hide the template.
    const scope_t parameters = currentScope();
    popScope();

    symref_t symbol;
    instdecl_t* record = nullptr;
    nodekind_t kind = nodekind_t::UNKNOWN;
    if (resolve(templateName, symbol)) {
        kind = symbol.getType().getKind();
        if (isInstanceKind(kind)) record = asInstance(symbol.getData());
    }
    if (record == nullptr) {
        // instantiationBegin has reported it.
        popExpressions(static_cast<uint32_t>(arguments));
        return;
    }
    std::vector<expression_t> values;
    if (!takeArguments(symbol, arguments, "instantiationEnd", values)) return;
    instdecl_t* instance = kind == nodekind_t::INSTANCE
                               ? system->addInstance(name, *record, parameters, values)
                               : system->addLscInstance(name, *record, parameters, values);
    restrictArguments(*record, values, instance->restrictedSymbols);
}

// ---------------------------------------------------------------------------
// System line

void SystemBuilder::process(const char* name)
{
    symref_t symbol;
    if (!resolve(name, symbol)) {
        throw TypeException(boost::format("$No_such_process: %1%") % name);
    }
    // An LSC_INSTANCE leaves record null here and is rejected, although instantiationBegin accepts
    // that kind.
    instdecl_t* record =
        symbol.getType().getKind() == nodekind_t::INSTANCE ? asInstance(symbol.getData()) : nullptr;
    if (record == nullptr) {
        throw TypeException(boost::format("$Not_a_template: %1%") % symbol.getName());
    }
    system->addProcess(*record);
    // Both failures above throw, so a priority is only set for a process that was added.
    procPriority(name);
}

void SystemBuilder::processListEnd() {}

void SystemBuilder::done() {}

// ---------------------------------------------------------------------------
// Priorities

void SystemBuilder::incProcPriority() { ++priorityLevel; }

// Gives the name the current priorityLevel. The level is shared by the whole list: each
// incProcPriority call raises it for the names that follow, and names with no call between them
// get equal priority.
void SystemBuilder::procPriority(const char* name)
{
    symref_t symbol;
    if (!resolve(name, symbol)) {
        handleError((boost::format("$No_such_process: %1%") % name).str());
        return;
    }
    system->setProcPriority(name, priorityLevel);
}

// The empty expression stands for the default entry; beginChanPriority or addChanPriority pops it
// like a channel expression.
void SystemBuilder::defaultChanPriority() { pushExpression(expression_t()); }

void SystemBuilder::beginChanPriority()
{
    system->beginChanPriority(popExpression("beginChanPriority"));
}

void SystemBuilder::addChanPriority(char separator)
{
    system->addChanPriority(separator, popExpression("addChanPriority"));
}

} // namespace VORN
