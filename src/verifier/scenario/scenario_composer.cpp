// Composition of the observer with the processes: every send on a chart
// channel is split so that the observer receives a copy of it at once, the
// sender and the receiver leave their process numbers in "src" and "dst",
// and flags keep other sends from overtaking the observer.

#include <map>
#include <set>

#include "base/exceptions.h"
#include "modellib/builder.h"
#include "verifier/scenario/scenario_translator.h"

using namespace VORN;

namespace {

const char* const UNRESOLVED = "Unresolved symbol";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isCommitted(const locdecl_t* location)
{
    return location != nullptr && location->symbol.getType().is(nodekind_t::COMMITTED);
}

// The type of a channel copy: plain channels in the shape of the original's
// arrays, over the same index types.
type_t copyChannelType(const type_t& original)
{
    const type_t t = original.unwrap();
    if (t.getKind() == nodekind_t::ARRAY && t.size() >= 2) {
        // Only the element type is rebuilt; the index type is reused, so an index that fits the
        // original array fits the copy.
        return type_t::createArray(copyChannelType(t.get(0)), t.get(1));
    }
    return type_t::createLeaf(nodekind_t::CHANNEL);
}

// A deep copy in which the identifiers of the mapped symbols name their
// replacements (typed as them).
expression_t replaceIdentifiers(const expression_t& e, const std::map<symref_t, symref_t>& map)
{
    // Walks down to the leaves and swaps only mapped identifiers: with c mapped to c_o and i to
    // o_i, c[i] becomes c_o[o_i]. The clone keeps the edge's own expression unchanged.
    if (e.empty()) return e;
    expression_t copy = e.clone();
    const uint32_t n = copy.getSize();
    if (n == 0) {
        if (copy.getKind() == nodekind_t::IDENTIFIER) {
            auto it = map.find(copy.getSymbol());
            if (it != map.end()) return expression_t::createIdentifier(it->second, e.getPosition());
        }
        return copy;
    }
    for (uint32_t i = 0; i < n; ++i) copy[i] = replaceIdentifiers(copy[i], map);
    return copy;
}

// An edge may end in a location or a branchpoint; the location wins if both are set, and an empty
// symbol results if neither is.
symref_t locationEnd(const locdecl_t* location, const branchdecl_t* branchpoint)
{
    if (location != nullptr) return location->symbol;
    if (branchpoint != nullptr) return branchpoint->symbol;
    return symref_t();
}

} // namespace

void Translator::declareIntVariable(std::string name)
{
    // If the model already uses the name "src", the variable becomes "src_o" and the member is
    // renamed with it, since later guards and updates take the name from the member. Other names
    // are declared as given, without a check for clashes.
    std::string* member = name == srcName ? &srcName : name == dstName ? &dstName : nullptr;
    if (member != nullptr) {
        symref_t taken;
        while (resolve(name, taken)) name += "_o";
        *member = name;
    }
    const type_t type = type_t::createRange(type_t::createLeaf(nodekind_t::INT),
                                            makeConstant(-32768), makeConstant(32767), position());
    doc().addVariable(doc().getGlobals(), type, name, expression_t());
}

void Translator::declareBoolVariable(std::string name, bool initial)
{
    // The flags are renamed like the process number variables, so a flag must be declared before a
    // guard or update is built from its member.
    std::string* member = name == mayFireName  ? &mayFireName
                          : name == nxtCmtName ? &nxtCmtName
                                               : nullptr;
    if (member != nullptr) {
        symref_t taken;
        while (resolve(name, taken)) name += "_o";
        *member = name;
    }
    expression_t value = makeConstant(initial ? 1 : 0);
    value.setType(type_t::createLeaf(nodekind_t::BOOL));
    doc().addVariable(doc().getGlobals(), type_t::createLeaf(nodekind_t::BOOL), name, value);
}

// Picks a suffix that no global channel name ends with, trying "_o", "_o0", "_o1" and so on. The
// later passes tell copies from originals by this ending alone, so a model channel "a_o" must rule
// out "_o". It has to run before the first copy is declared.
void Translator::chooseChannelSuffix()
{
    const auto taken = [this](const std::string& suffix) {
        for (const vardecl_t& variable : doc().getGlobals().variables) {
            const symref_t symbol = variable.symbol;
            if (symbol.empty()) continue;
            const type_t type = symbol.getType();
            // Only channels and arrays of channels matter here; a variable of another type may end
            // with the suffix.
            if (!type.is(nodekind_t::CHANNEL) && !type.elementType().is(nodekind_t::CHANNEL))
                continue;
            if (endsWith(symbol.getName(), suffix)) return true;
        }
        return false;
    };
    channelSuffix = "_o";
    int counter = 0;
    while (taken(channelSuffix)) channelSuffix = "_o" + std::to_string(counter++);
}

symref_t Translator::declareChannelCopy(const expression_t& synchronisation,
                                        const std::string& name)
{
    symref_t found;
    // The first request declares the copy and later ones find it, which gives the split sends and
    // the observer the same channel.
    if (resolve(name, found)) return found;
    type_t type = type_t::createLeaf(nodekind_t::CHANNEL);
    const expression_t channel =
        synchronisation.getSize() > 0 ? synchronisation[0] : expression_t();
    // Only an indexed synchronisation on an array channel gets an array copy; otherwise the copy
    // is a single channel.
    if (!channel.empty() && channel.getKind() == nodekind_t::ARRAY) {
        const symref_t symbol = channel.getSymbol();
        if (!symbol.empty() && symbol.getType().is(nodekind_t::ARRAY)) {
            type = copyChannelType(symbol.getType());
        }
    }
    doc().addVariable(doc().getGlobals(), type, name, expression_t());
    return resolveOrFail(name);
}

// Declares a global that carries a select's value from the first half of a split edge to the
// second. Each call makes a new one: a second select named i gets "o_i_o" because "o_i" is taken.
symref_t Translator::declareSelectHolder(const symref_t& select)
{
    std::string name = "o_" + select.getName();
    symref_t taken;
    while (resolve(name, taken)) name += "_o";
    const auto [lower, upper] = select.getType().getRange();
    // The holder takes over the select's bounds, so each value of the select fits; without both
    // bounds it gets the wide default range.
    const type_t type =
        lower.empty() || upper.empty()
            ? type_t::createRange(type_t::createLeaf(nodekind_t::INT), makeConstant(-32768),
                                  makeConstant(32767))
            : type_t::createRange(type_t::createLeaf(nodekind_t::INT), lower, upper);
    doc().addVariable(doc().getGlobals(), type, name, expression_t());
    return resolveOrFail(name);
}

// Replaces each send on a chart channel by two edges through a new committed location: the first
// sends on the original channel, the second on the observer's copy. The edges are copied into a
// list before a template is changed, since the second loop adds and removes edges in the very
// containers the first one walks.
void Translator::splitSendingEdges()
{
    declareBoolVariable(mayFireName, true);

    struct Pending {
        procdecl_t* process;
        std::vector<edgedecl_t> edges;
    };
    std::vector<Pending> pending;
    for (procdecl_t& process : doc().getProcesses()) {
        tmpldecl_t* templ = process.templateRecord;
        if (templ == nullptr || !templ->isTimedAutomaton ||
            templ->symbol.getName() == observerTemplateName)
            continue;
        Pending entry{&process, {}};
        for (const edgedecl_t& edge : templ->edges) {
            const expression_t& sync = edge.synchronisation;
            if (sync.empty() || sync.getSync() != SYNC_SEND || sync.getSize() == 0) continue;
            // A channel parameter is replaced by the process's argument before the test, since the
            // parameter's own name says nothing about the chart.
            if (isChartChannel(instantiate(sync[0], process))) entry.edges.push_back(edge);
        }
        if (!entry.edges.empty()) pending.push_back(std::move(entry));
    }

    for (Pending& entry : pending) {
        tmpldecl_t& templ = *entry.process->templateRecord;
        int32_t counter = 0;
        for (const edgedecl_t& edge : entry.edges) {
            std::string name = "o_id" + std::to_string(counter);
            while (!templ.declarationScope.resolve(name).empty()) name = "o_" + name;
            // The middle location repeats the target's invariant. Without it the first half could
            // fire although the target cannot be entered, which would leave the sender stuck in a
            // committed location. The edge's own update sits on the first half, so its resets are
            // already done when the invariant is checked.
            const expression_t invariant = edge.targetLocation != nullptr
                                               ? edge.targetLocation->invariant.deepClone()
                                               : expression_t();
            doc().addLocation(templ, name, invariant, expression_t());
            symref_t middle = templ.declarationScope.resolve(name);
            if (middle.empty()) throw ModelFailure("%s", UNRESOLVED);
            // Committed, so that no time passes between the communication and the observer's copy
            // of it.
            middle.setType(type_t::createPrefix(middle.getType(), nodekind_t::COMMITTED));
            ++counter;

            const expression_t& sync = edge.synchronisation;
            const symref_t source = locationEnd(edge.sourceLocation, edge.sourceBranchpoint);
            const symref_t target = locationEnd(edge.targetLocation, edge.targetBranchpoint);

            // The first half is the edge as it was: its select, weight,
            // controllability and action stay with the communication.
            edgedecl_t* first =
                doc().addEdge(templ, source, middle, edge.isControllable, edge.actionName);
            first->selectScope = edge.selectScope;
            first->probability = edge.probability;
            first->synchronisation = sync;
            // The first half needs the flag true and sets it false, and the second half sets it
            // true again. In between, no other split send can start, so the observer sees the
            // communications in the order they happen.
            first->guard = andBoolTest(edge.guard, mayFireName, true);
            expression_t update = appendBoolAssign(edge.assignment, mayFireName, false);

            // A channel index chosen by a select must be the same in the
            // copy the observer sees: the first half keeps the value.
            std::map<symref_t, symref_t> replace;
            const uint32_t selects = edge.selectScope.empty() ? 0 : edge.selectScope.getSize();
            if (selects > 0) {
                std::set<symref_t> reads;
                sync.gatherReads(reads);
                for (uint32_t i = 0; i < selects; ++i) {
                    const symref_t select = edge.selectScope.getSymbol(i);
                    // Only selects read by the synchronisation need a holder. For a select i on
                    // c[i]!, the first half also assigns o_i = i and the second sends on c_o[o_i].
                    if (reads.count(select) == 0) continue;
                    const symref_t holder = declareSelectHolder(select);
                    update =
                        appendAssign(update, expression_t::createBinary(
                                                 nodekind_t::ASSIGN,
                                                 expression_t::createIdentifier(holder, position()),
                                                 expression_t::createIdentifier(select, position()),
                                                 position(), holder.getType()));
                    replace[select] = holder;
                }
            }
            first->assignment = update;

            // The copy is named after the channel the process really uses:
            // a reference parameter stands for its argument.
            const expression_t used = instantiate(sync, *entry.process);
            const symref_t channel = used.getSymbol();
            const symref_t copy = declareChannelCopy(used, channel.getName() + channelSuffix);
            // The replacement is keyed by the argument channel, as the second half is built from
            // the instantiated synchronisation and not from the edge's own label.
            replace[channel] = copy;

            edgedecl_t* second =
                doc().addEdge(templ, middle, target, edge.isControllable, edge.actionName);
            // A new, empty scope: the select must not be chosen again here, and its value comes
            // from the holder.
            second->selectScope = scope_t::createChild(templ.declarationScope);
            // Guard and weight are 1 because the choice was already made on the first half.
            second->guard = makeConstant(1);
            second->probability = makeConstant(1);
            second->assignment = makeBoolAssign(mayFireName, true);
            second->synchronisation = replaceIdentifiers(used, replace);

            // Found by its stored index rather than its position, as the edges added and removed
            // in this loop shift positions.
            removeEdge(templ, edge.index);
        }
    }
}

// Makes the observer listen to the copies, so that c? becomes c_o? while the index expressions
// stay as they are. It uses the same suffix as the split sends, which must therefore be chosen
// beforehand.
void Translator::redirectObserverSyncs()
{
    if (observer == nullptr || observer->templateRecord == nullptr) return;
    for (edgedecl_t& edge : observer->templateRecord->edges) {
        if (edge.synchronisation.empty()) continue;
        const symref_t channel = edge.synchronisation.getSymbol();
        if (channel.empty()) continue;
        const symref_t copy =
            declareChannelCopy(edge.synchronisation, channel.getName() + channelSuffix);
        edge.synchronisation = replaceIdentifiers(edge.synchronisation, {{channel, copy}});
    }
}

// Keeps processes from sending on a chart channel while the observer is in a committed location.
// The flag goes true when the observer enters such a location and false when it leaves for an
// ordinary one.
void Translator::guardCommittedSends()
{
    declareBoolVariable(nxtCmtName, false);
    if (observer != nullptr && observer->templateRecord != nullptr) {
        for (edgedecl_t& edge : observer->templateRecord->edges) {
            // The target is tested first, so a step from one committed location to another keeps
            // the flag true.
            if (isCommitted(edge.targetLocation)) {
                edge.assignment = appendBoolAssign(edge.assignment, nxtCmtName, true);
            } else if (isCommitted(edge.sourceLocation)) {
                edge.assignment = appendBoolAssign(edge.assignment, nxtCmtName, false);
            }
        }
    }
    for (procdecl_t& process : doc().getProcesses()) {
        tmpldecl_t* templ = process.templateRecord;
        if (templ == nullptr) continue;
        for (edgedecl_t& edge : templ->edges) {
            const expression_t& sync = edge.synchronisation;
            if (sync.empty() || sync.getSize() == 0) continue;
            const symref_t channel = sync.getSymbol();
            // The second halves of split sends also leave committed locations; the suffix test
            // keeps the flag off them.
            if (!channel.empty() && endsWith(channel.getName(), channelSuffix)) continue;
            // Only sends from committed locations need the guard: while the observer is committed,
            // a step that involves no committed location is not allowed anyway.
            if (isCommitted(edge.sourceLocation) && sync.getSync() == SYNC_SEND &&
                isChartChannel(instantiate(sync[0], process))) {
                edge.guard = andBoolTest(edge.guard, nxtCmtName, false);
            }
        }
    }
}

// Adds to each edge on a chart channel an assignment of the process's number, to "src" for a send
// and to "dst" for a receive. The observer's guards compare the two variables with numbers from
// the same table.
void Translator::tagSendersAndReceivers()
{
    for (procdecl_t& process : doc().getProcesses()) {
        tmpldecl_t* templ = process.templateRecord;
        if (templ == nullptr) continue;
        const int32_t number = processNumbers[process.symbol.getName()];
        for (edgedecl_t& edge : templ->edges) {
            const expression_t& sync = edge.synchronisation;
            if (sync.empty() || sync.getSize() == 0) continue;
            if (!isChartChannel(instantiate(sync[0], process))) continue;
            const symref_t channel = sync.getSymbol();
            // Copies are left out: the numbers are written during the original communication and
            // are in place when the observer's guard on the copy is evaluated.
            if (!channel.empty() && endsWith(channel.getName(), channelSuffix)) continue;
            edge.assignment = appendIntAssign(
                edge.assignment, sync.getSync() == SYNC_SEND ? srcName : dstName, number);
        }
    }
}

// Returns right after the erase, which makes the iterator unusable; an index that is not found
// changes nothing.
void Translator::removeEdge(tmpldecl_t& t, int32_t index)
{
    for (auto it = t.edges.begin(); it != t.edges.end(); ++it) {
        if (it->index == index) {
            t.edges.erase(it);
            return;
        }
    }
}
