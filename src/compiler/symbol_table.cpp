/*
 * Builds a tree of entries from declared types and looks symbols up in it. Declaring branches on
 * the kind of type and recurses for elements, fields, parameters and locals; a function's entry
 * visits its own body, so the locals end up below it. An entry gets its symbol only after it was
 * declared, which is why the lookup index keeps a list of children whose symbol was still empty. A
 * search climbs from an entry through its ancestors, scanning small scopes and indexing larger
 * ones. Offsets are relative to the parent, so absolute cells are sums along the same chain.
 */
#include "compiler/symbol_table.h"

#include <iostream>
#include <utility>

#include "base/exceptions.h"
#include "modellib/declarations.h"
#include "modellib/records.h"
#include "modellib/statement.h"

using VORN::nodekind_t;
using VORN::scope_t;
using VORN::symref_t;
using VORN::type_t;

namespace {

// Below this many children a scan of the child list beats the index.
constexpr uint32_t INDEX_THRESHOLD = 8;

// The type with its reference level removed and the wrappers above it
// rebuilt. Labels are passed like prefixes, so whenever type_t::is sees a
// reference this finds it; a type with no reachable reference comes back
// unchanged.
type_t stripReference(const type_t& type)
{
    std::vector<type_t> wrappers; // outermost first
    type_t t = type;
    for (;;) {
        const nodekind_t kind = t.getKind();
        if (kind == nodekind_t::REF && t.size() > 0) {
            t = t.get(0);
            break;
        }
        if ((type_t::isPrefix(kind) || kind == nodekind_t::LABEL) && t.size() > 0) {
            wrappers.push_back(t);
            t = t.get(0);
            continue;
        }
        return type;
    }
    // The list is outermost first, so rebuilding runs backwards from the innermost wrapper. A
    // constant prefix over a label over a reference to int becomes the label over int, then the
    // constant prefix over that.
    for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
        if (it->getKind() == nodekind_t::LABEL)
            t = type_t::createLabel(t, it->getLabel(0), it->getPosition());
        else
            t = type_t::createPrefix(t, it->getKind(), it->getPosition());
    }
    return t;
}

// Whether objects of the type occupy cells that an initialiser fills:
// clocks, integers, doubles and booleans, arrays of them, and records with
// at least one such field.
bool hasValueCells(const type_t& type)
{
    const type_t element = type.elementType();
    switch (element.getKind()) {
    case nodekind_t::CLOCK:
    case nodekind_t::INT:
    case nodekind_t::DOUBLE:
    case nodekind_t::BOOL: return true;
    case nodekind_t::RECORD:
        // One field with cells is enough, at any nesting depth; a record holding only channels has
        // none.
        for (uint32_t i = 0; i < element.size(); ++i) {
            if (hasValueCells(element.get(i))) return true;
        }
        return false;
    default: return false;
    }
}

// Types for which declare makes a single entry without children.
bool isLeafType(const type_t& type)
{
    return type.isIntegral() || type.is(nodekind_t::CLOCK) || type.is(nodekind_t::CHANNEL) ||
           type.is(nodekind_t::LOCATION) || type.is(nodekind_t::SCALAR) ||
           type.is(nodekind_t::COST) || type.is(nodekind_t::DOUBLE);
}

} // namespace

Symbol::Symbol() = default;

Symbol::~Symbol()
{
    // Siblings are released one by one: letting each `next` release the
    // following one would recurse once per declaration of a scope.
    lastChild.reset();
    base::ref<Symbol> child = std::move(firstChild);
    while (child) {
        // A child that is still referenced elsewhere outlives this entry and must not keep a
        // dangling parent pointer.
        child->parent = nullptr;
        // Taking the link out before the child is released leaves it without a sibling, so its own
        // destructor does not run down the list.
        base::ref<Symbol> following = std::move(child->next);
        child.reset();
        child = std::move(following);
    }
}

Symbol* Symbol::addChild(const std::string& childName, const type_t& childType)
{
    base::ref<Symbol> child(new Symbol());
    child->name = childName;
    child->type = childType;
    child->parent = this;
    // Ordinals count up from 0 in order of appending and children are only added at the end, so a
    // smaller ordinal means an earlier sibling.
    child->ordinal = childCount++;
    if (lastChild)
        lastChild->next = child;
    else
        firstChild = child;
    lastChild = child;
    return child.get();
}

// The first matching branch decides the shape. The id and symbol of the new entry are left to the
// caller, which can set them only when the result is not null.
Symbol* Symbol::declare(const std::string& declName, const type_t& declType,
                        VORN::SymbolData* declData)
{
    Symbol* entry = nullptr;
    if (declType.is(nodekind_t::REF)) {
        entry = addChild(declName, declType);
        entry->isReference = true;
        // A reference x to an int gives an entry x marked as a reference with one child x of type
        // int. The child gets no data, and therefore no initialiser.
        const type_t referenced = stripReference(declType);
        // A reference that cannot be stripped would declare itself forever.
        if (!referenced.is(nodekind_t::REF)) entry->declare(declName, referenced, nullptr);
        entry->data = declData;
    } else if (isLeafType(declType)) {
        entry = addChild(declName, declType);
        entry->data = declData;
    } else if (declType.is(nodekind_t::ARRAY)) {
        entry = addChild(declName, declType);
        entry->data = declData;
        // One nested entry stands for all elements, so a two-dimensional array gives a chain of
        // two unnamed entries. They share the declaration's data, so an element entry with value
        // cells carries the initialiser of the whole array.
        entry->declare(std::string(), declType.getSub(), declData);
    } else if (declType.is(nodekind_t::RECORD)) {
        entry = addChild(declName, declType);
        entry->data = declData;
        const uint32_t fields = declType.fieldCount();
        for (uint32_t i = 0; i < fields; ++i) {
            Symbol* field = entry->declare(declType.fieldLabel(i), declType.getSub(i), nullptr);
            if (field == nullptr) continue;
            // The id stays the field's index in the record type even if an earlier field gave no
            // entry, so findById can be asked with field indices.
            field->id = static_cast<int32_t>(i);
            field->symbol = symbol;
        }
    } else if (declType.is(nodekind_t::PROCESS) || declType.is(nodekind_t::PROCESS_SET)) {
        entry = addChild(declName, declType);
        entry->data = declData;
        if (VORN::instdecl_t* instance = VORN::asInstance(declData)) {
            Symbol* innermost = entry;
            // Each unbound parameter adds one level. With two of them the members sit below the
            // third entry of the chain.
            for (uint64_t i = 0; i < instance->unboundCount; ++i)
                innermost = innermost->addChild(declName, declType);
            innermost->declareInstanceMembers(instance);
        }
    } else if (declType.is(nodekind_t::FUNCTION)) {
        entry = addChild(declName, declType);
        entry->data = declData;
        // Declared before the body is walked, so the return value is the function's first child.
        entry->declare("return value", declType.getSub(0), nullptr);
        VORN::funcdecl_t* function = VORN::asFunction(declData);
        if (function != nullptr && function->body) function->body->accept(entry);
    } else if (declType.is(nodekind_t::VOID)) {
        addChild(declName, declType);
        // The entry exists, but the null answer means that callers give it neither id nor symbol.
        return nullptr;
    } else {
        return nullptr;
    }

    if (declData != nullptr && hasValueCells(declType)) {
        if (const VORN::vardecl_t* variable = VORN::asVariable(declData)) {
            // The flag is set even if the initialiser is the empty expression, so it does not
            // prove that there is a value.
            entry->hasExpression = true;
            entry->expression = variable->initialiser;
        }
    }
    return entry;
}

void Symbol::declareInstanceMembers(VORN::instdecl_t* instance)
{
    const VORN::tmpldecl_t* templ = instance->templateRecord;
    const scope_t parameters = instance->parameters;
    const uint32_t parameterCount = parameters.empty() ? 0 : parameters.getSize();
    for (uint32_t i = 0; i < parameterCount; ++i) {
        symref_t parameter = parameters.getSymbol(i);
        if (parameter.empty()) continue;
        Symbol* entry = declare(parameter.getName(), parameter.getType(), parameter.getData());
        if (entry == nullptr) continue;
        int32_t position = -1;
        if (templ != nullptr && !templ->parameters.empty())
            position = templ->parameters.getIndexOf(parameter);
        // The id is the parameter's position in the template, not in this instance's own list,
        // whose order may differ. A parameter the template does not have gets 0.
        entry->id = position < 0 ? 0 : position;
        entry->symbol = parameter;
        // Set after declare, so that the bound argument replaces an initialiser declare may have
        // stored.
        entry->hasExpression = true;
        entry->isParameter = true;
        // Reading the binding leaves the document's map as it is; an unbound
        // parameter gets the empty expression.
        const auto bound = instance->argumentMap.find(parameter);
        entry->expression =
            bound == instance->argumentMap.end() ? VORN::expression_t() : bound->second;
    }

    if (templ == nullptr || templ->declarationScope.empty()) return;
    const scope_t declarations = templ->declarationScope;
    // The parameters were declared above, so as many leading symbols of the declaration scope are
    // skipped. With 2 parameters and 3 further symbols the loop runs over 2, 3 and 4, and these
    // become the ids.
    const uint32_t first = templ->parameters.empty() ? 0 : templ->parameters.getSize();
    for (uint32_t i = first; i < declarations.getSize(); ++i) {
        symref_t member = declarations.getSymbol(i);
        if (member.empty()) continue;
        Symbol* entry = declare(member.getName(), member.getType(), member.getData());
        if (entry == nullptr) continue;
        entry->id = static_cast<int32_t>(i);
        entry->symbol = member;
        entry->isParameter = false;
    }
}

void Symbol::declareScope(const scope_t& scope)
{
    if (scope.empty()) return;
    for (uint32_t i = 0; i < scope.getSize(); ++i) {
        symref_t declared = scope.getSymbol(i);
        if (declared.empty()) continue;
        Symbol* entry = declare(declared.getName(), declared.getType(), declared.getData());
        if (entry == nullptr) continue;
        // The id is the index in the scope, not a count of entries: if the second of three symbols
        // makes no entry, the others get 0 and 2.
        entry->id = static_cast<int32_t>(i);
        entry->symbol = declared;
    }
}

Symbol* Symbol::declareDynamicInstance(VORN::SymbolData* templateData)
{
    VORN::instdecl_t* instance = VORN::asInstance(templateData);
    if (instance == nullptr) throw Bug("Dynamic instance without a template record");
    // No levels are added for unbound parameters here; the members lie directly below the frame.
    Symbol* frame = addChild(std::string(), type_t::createProcess(instance->parameters));
    frame->data = templateData;
    frame->declareInstanceMembers(instance);
    return frame;
}

int32_t Symbol::visitBlockStatement(VORN::BlockStatement* block)
{
    // Nested blocks are visited by this same entry, so all their locals become its direct
    // children. Equal names in different blocks stay apart because lookup goes by symbol.
    declareScope(block->scope);
    return AbstractStatementVisitor::visitBlockStatement(block);
}

int32_t Symbol::visitIterationStatement(VORN::IterationStatement* statement)
{
    const symref_t variable = statement->variable;
    if (!variable.empty()) {
        // Without data the variable gets no initialiser, and its id keeps the default 0.
        Symbol* entry = declare(variable.getName(), variable.getType(), nullptr);
        if (entry != nullptr) entry->symbol = variable;
    }
    return AbstractStatementVisitor::visitIterationStatement(statement);
}

// ---- lookup ----------------------------------------------------------------

Symbol* Symbol::find(const symref_t& wanted)
{
    // The null symbol names nothing; it must not match a generated entry.
    if (wanted.empty()) return nullptr;
    // The search starts among this entry's own children; the entry itself is matched only when its
    // parent's children are searched.
    for (Symbol* scope = this; scope != nullptr; scope = scope->parent) {
        if (Symbol* found = scope->findChild(wanted)) return found;
    }
    return nullptr;
}

void Symbol::indexChild(Symbol* child)
{
    if (child->symbol.empty()) {
        index->unnamed.push_back(child);
        return;
    }
    auto [it, inserted] = index->bySymbol.emplace(child->symbol, child);
    // Late-named children are indexed out of order, so the ordinal decides between duplicates. If
    // child 5 is indexed and child 2 later turns out to have the same symbol, child 2 takes its
    // place.
    if (!inserted && child->ordinal < it->second->ordinal) it->second = child;
}

Symbol* Symbol::findChild(const symref_t& wanted)
{
    if (childCount <= INDEX_THRESHOLD) {
        for (Symbol* c = firstChild.get(); c != nullptr; c = c->next.get()) {
            if (c->symbol == wanted) return c;
        }
        return nullptr;
    }

    if (!index) index = std::make_unique<ChildIndex>();
    // Resuming after the last indexed child means that each sibling is passed once, however many
    // lookups come between additions.
    Symbol* c = index->lastIndexed ? index->lastIndexed->next.get() : firstChild.get();
    for (; c != nullptr; c = c->next.get()) {
        indexChild(c);
        index->lastIndexed = c;
    }

    auto it = index->bySymbol.find(wanted);
    if (it == index->bySymbol.end()) {
        // Entries named after the indexer passed them.
        bool promoted = false;
        auto& unnamed = index->unnamed;
        for (size_t i = 0; i < unnamed.size();) {
            if (unnamed[i]->symbol.empty()) {
                ++i;
                continue;
            }
            Symbol* named = unnamed[i];
            // The last element fills the gap, so i stays put and the moved entry is examined next.
            // The list loses its order, which indexChild makes up for through the ordinals.
            unnamed[i] = unnamed.back();
            unnamed.pop_back();
            indexChild(named);
            promoted = true;
        }
        if (!promoted) return nullptr;
        it = index->bySymbol.find(wanted);
        if (it == index->bySymbol.end()) return nullptr;
    }
    // The stored key may be out of date, so a hit counts only if the entry still has the wanted
    // symbol.
    if (it->second->symbol == wanted) return it->second;

    // An entry's symbol changed after it was indexed: start the index anew.
    index.reset();
    // This call is answered by a plain scan; the next lookup builds a fresh index.
    for (Symbol* s = firstChild.get(); s != nullptr; s = s->next.get()) {
        if (s->symbol == wanted) return s;
    }
    return nullptr;
}

Symbol* Symbol::findById(int32_t wanted)
{
    // Entries that were never given an id hold 0, so a search for 0 can return one of them, such
    // as a function's return value.
    for (Symbol* c = firstChild.get(); c != nullptr; c = c->next.get()) {
        if (c->id == wanted) return c;
    }
    return nullptr;
}

// ---- cells -----------------------------------------------------------------

int32_t Symbol::getAbsoluteOffset() const
{
    // Cell numbers wrap in 32 bits like every other cell computation.
    uint32_t sum = 0;
    for (const Symbol* s = this; s != nullptr; s = s->parent) sum += s->offset;
    return static_cast<int32_t>(sum);
}

void Symbol::setOffset(int32_t absolute)
{
    // The parent's position must be final first, since moving it later moves this entry too. With
    // the parent at 14, absolute 17 stores 3; absolute 12 stores 4294967294, which wraps back to
    // 12 when summed.
    const uint32_t base = parent ? static_cast<uint32_t>(parent->getAbsoluteOffset()) : 0u;
    offset = static_cast<uint32_t>(absolute) - base;
}

// ---- listing ---------------------------------------------------------------

void Symbol::print(const std::string& prefix) const { print(std::cout, prefix); }

void Symbol::print(std::ostream& os, const std::string& prefix) const
{
    // The offset shown is relative to the parent, and entries without an index range show 0 to 0.
    os << prefix << "name: '" << name << "'"
       << ", array: " << lower << " to " << upper << ", size: " << size << ", offset: " << offset
       << ", ref: " << (isReference ? 1 : 0) << ", type: " << type << "\n"
       << std::flush;
    const std::string inner = prefix + "    ";
    for (const Symbol* c = firstChild.get(); c != nullptr; c = c->next.get()) c->print(os, inner);
}
