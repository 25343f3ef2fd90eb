// Checks of the parts of a model that are not plain declarations: locations
// and edges of the templates, instances and processes, scenario parts, IO
// declarations, progress measures, gantt charts and channel priorities.
// Besides the diagnostics they split location invariants, fill the cost
// rates, set the document's feature flags and decide its synchronisation
// mode.

#include <string>

#include "modellib/invariantdecomposition.h"
#include "modellib/typechecker.h"
#include "modellib/typechecker_spans.h"
#include "modellib/typerelations.h"

namespace VORN {

namespace {

// Synchronisation directions (expression_t::getSync).
constexpr int32_t SYNC_INPUT = 0;
// Any direction below this value counts as an IO synchronisation: noteSynchronisation tests kind <
// SYNC_CSP, so 0 and 1 select IO and 2 selects CSP. The order of the values matters, not only that
// they differ.
constexpr int32_t SYNC_CSP = 2;

// Synchronisation modes of the document.
constexpr SyncMode MODE_NONE = SyncMode::NONE;
constexpr SyncMode MODE_IO = SyncMode::IO;
constexpr SyncMode MODE_CSP = SyncMode::CSP;

// Callers pass a use that begins with $ like the first half, and the printed type stands between
// the two, set off by blanks. For a guard whose type prints as T the result is
// "$Expression_of_type T $cannot_be_used_as_a_guard". The expression must have been typed before,
// as its type is read here.
std::string typeMessage(const expression_t& expr, const char* use)
{
    return "$Expression_of_type " + expr.getType().toString() + " " + use;
}

} // namespace

// A channel named where the model lists channels (IO declarations, channel
// priorities): its array indices must be known when the model is compiled.
void TypeChecker::checkChannelExpression(const expression_t& channel)
{
    // Array layers are stripped first, so a whole array of channels may be named as well as one
    // element: for a two-dimensional c, each of c, c[1] and c[1][2] ends at the channel type.
    type_t type = channel.getType();
    while (type.is(nodekind_t::ARRAY)) type = type.getSub();
    if (!type.is(nodekind_t::CHANNEL)) reportTypeError(*system, channel, "$Channel_expected");

    // Walks the index operations from the outside in. For c[i][j] the outer node has c[i] as its
    // first operand and j as its second, so j is judged first, then i, and the identifier c ends
    // the loop. A report that no channel was found does not stop this walk.
    for (expression_t e = channel; !e.empty() && e.getKind() == nodekind_t::ARRAY;
         e = e.getSub(0)) {
        const expression_t index = e.getSub(1);
        if (!isCompileTimeComputable(index)) {
            reportTypeError(*system, index, "$Must_be_computable_at_compile_time");
        } else if (channel.writesAnyVariable()) {
            reportTypeError(*system, index, "$Index_must_be_side-effect_free");
        }
    }
}

void TypeChecker::visitLocation(locdecl_t& location)
{
    // Held by a mutable reference because the split below overwrites it; the exponential rate
    // further down is only read.
    expression_t& invariant = location.invariant;
    if (!invariant.empty() && checkExpression(invariant)) {
        if (!typing::isInvariantOrRateInvariant(invariant)) {
            reportTypeError(*system, invariant,
                            typeMessage(invariant, "$cannot_be_used_as_an_invariant"));
        } else if (invariant.writesAnyVariable()) {
            reportTypeError(*system, invariant, "$Invariant_must_be_side-effect_free");
        } else {
            // A copy of a checked template keeps the text of the original.
            if (location.invariantText.empty())
                location.invariantText = system->sourceTextOf(invariant.getPosition());
            // The printed form is the fallback when no source text is found. Both attempts must
            // come before the split, since afterwards the invariant holds only the part that
            // remained.
            if (location.invariantText.empty()) location.invariantText = invariant.toString();
            // The remaining invariant starts from the constant 1, placed
            // where the invariant is written, so that a report at the
            // rewritten invariant still points into the model text even
            // when every part of it was taken out.
            InvariantDecomposition split;
            split.invariant = expression_t::createConstant(1, invariant.getPosition());
            split.decompose(invariant, false);
            invariant = split.invariant;
            // Stored before the count is tested, so the field is filled even when several rates
            // are found and reported.
            location.costRate = split.costRate;
            if (split.costRateCount > 1) {
                reportTypeError(*system, invariant, "$Only_one_cost_rate_is_allowed");
            }
            // These notes are made only for an invariant that typed, is usable as one and writes
            // nothing; a rejected invariant leaves the document's features as they were.
            if (split.hasStopwatch) system->noteStopwatchUse();
            if (split.hasStrictBound) system->noteStrictInvariant();
        }
    }

    const expression_t& rate = location.exponentialRate;
    if (!rate.empty() && checkExpression(rate)) {
        // Three forms pass: an integral value, a fraction, recognised by the kind of the
        // expression itself, and a value of type double. The rate is judged even if the invariant
        // above was rejected.
        if (!typing::isIntegral(rate) && rate.getKind() != nodekind_t::FRACTION &&
            !rate.getType().is(nodekind_t::DOUBLE)) {
            reportTypeError(*system, rate, "$Number_expected");
        }
    }
}

// The guard has to be judged before the synchronisation, because clockGuard and strictBound are
// carried over into the tests for urgent and broadcast channels. An error in one part does not end
// the visit: update and probability are still checked after a bad guard or synchronisation.
void TypeChecker::visitEdge(edgedecl_t& edge)
{
    const scope_t& select = edge.selectScope;
    for (uint32_t i = 0; !select.empty() && i < select.getSize(); ++i) {
        const symref_t symbol = select.getSymbol(i);
        if (!symbol.empty()) checkType(symbol.getType(), false, false);
    }

    // Guard. One that does not type counts as neither a clock guard nor a
    // strict bound: its error is reported already and nothing follows from
    // it.
    const expression_t& guard = edge.guard;
    bool clockGuard = false;
    bool strictBound = false;
    if (!guard.empty() && checkExpression(guard)) {
        if (typing::isGuard(guard)) {
            if (guard.writesAnyVariable()) {
                reportTypeError(*system, guard, "$Guard_must_be_side-effect_free");
            }
        } else {
            reportTypeError(*system, guard, typeMessage(guard, "$cannot_be_used_as_a_guard"));
        }
        // Reached by every guard that typed, including one just rejected as unusable or for
        // writing variables, so the later warnings and flags may rest on such a guard too. Only a
        // strict lower bound on a controllable edge is noted in the document; strictBound takes
        // either side.
        const bool strictLower = typing::hasStrictLowerClockBound(guard);
        if (strictLower && edge.isControllable) system->noteStrictControllableGuard();
        strictBound = strictLower || typing::hasStrictUpperClockBound(guard);
        // A guard that is not integral is taken to constrain clocks: a plain test on integers such
        // as i > 2 leaves this false. Without a guard it stays false as well.
        clockGuard = !typing::isIntegral(guard);
    }

    // Synchronisation.
    const expression_t& sync = edge.synchronisation;
    if (!sync.empty() && checkExpression(sync)) {
        const expression_t channel = sync.getSub(0);
        // A missing channel operand gets an empty type, so it falls into the same report as an
        // operand of another type.
        const type_t channelType = channel.empty() ? type_t() : channel.getType();
        if (!channelType.is(nodekind_t::CHANNEL)) {
            reportTypeError(*system, channel, "$Channel_expected");
        } else if (sync.writesAnyVariable()) {
            reportTypeError(*system, sync, "$Synchronisation_must_be_side-effect_free");
        } else {
            const bool urgent = channelType.is(nodekind_t::URGENT);
            const bool broadcast = channelType.is(nodekind_t::BROADCAST);
            if (urgent && clockGuard) {
                system->hasUrgentClockGuards = true;
                reportTypeWarning(*system, sync, "$Clock_guards_are_not_allowed_on_urgent_edges");
            }
            if (broadcast && sync.getSync() == SYNC_INPUT) {
                // The two flags differ only for urgent channels. A clock guard on an input over an
                // urgent broadcast channel sets the first and not the second; on a broadcast
                // channel that is not urgent it sets both.
                if (clockGuard) system->hasGuardedBroadcastInputs = true;
                if (clockGuard && !urgent) system->hasGuardedBroadcastReceivers = true;
                if (guard.isTrue() && edge.targetLocation == nullptr) {
                    reportTypeWarning(*system, sync,
                                      "SMC requires input edges to be deterministic");
                }
            }
            // strictBound can be true only if a guard is present and typed, so the warning has a
            // guard to point at.
            if (urgent && strictBound) {
                reportTypeWarning(*system, guard,
                                  "$Strict_bounds_on_urgent_edges_may_not_make_sense");
            }
        }
        // Also runs after a channel or side-effect error, since only the direction is needed to
        // settle the mode. A synchronisation that failed to type never gets here.
        noteSynchronisation(sync);
    }

    // An edge without an update passes silently: an empty expression is accepted, and the constant
    // 1 draws no warning. The result is not needed, as nothing below depends on the update.
    checkAssignmentExpression(edge.assignment);

    const expression_t& probability = edge.probability;
    if (!probability.empty() && checkExpression(probability)) {
        if (!probability.getType().isProbability()) {
            reportTypeError(*system, probability,
                            typeMessage(probability, "$cannot_be_used_as_a_probability"));
        } else if (probability.writesAnyVariable()) {
            reportTypeError(*system, probability, "$Probability_must_be_side-effect_free");
        }
    }
}

// The first synchronisation that shows a kind decides the mode of the whole
// document; a later one of the other kind is an error where it stands.
void TypeChecker::noteSynchronisation(const expression_t& sync)
{
    const int32_t kind = sync.getSync();
    // The mode never changes once decided. If the first synchronisation has direction 0, the mode
    // becomes IO; a later one of direction 2 is reported and sets syncModesMixed, while the mode
    // stays IO. Nothing here clears that flag, and visitIODecl reads it.
    switch (syncMode) {
    case MODE_IO:
        if (kind == SYNC_CSP) {
            syncModesMixed = true;
            reportTypeError(*system, sync, "$Assumed_IO_but_found_CSP_synchronization");
        }
        break;
    case MODE_CSP:
        if (kind < SYNC_CSP) {
            syncModesMixed = true;
            reportTypeError(*system, sync, "$Assumed_CSP_but_found_IO_synchronization");
        }
        break;
    default: syncMode = kind < SYNC_CSP ? MODE_IO : MODE_CSP; break;
    }
}

void TypeChecker::visitInstance(instdecl_t& instance)
{
    const type_t type = instance.symbol.empty() ? type_t() : instance.symbol.getType();
    for (uint32_t i = 0; i < type.size(); ++i) checkType(type.get(i), false, false);

    const scope_t& parameters = instance.parameters;
    if (parameters.empty()) return;
    // Free parameters come first in the scope and the bound ones follow. With unboundCount 2 and
    // argumentCount 3, the indices 2, 3 and 4 are examined; 0 and 1 are left to visitProcess. The
    // second loop condition keeps the index inside a shorter scope.
    const uint64_t first = instance.unboundCount;
    const uint64_t last = first + instance.argumentCount;
    for (uint64_t i = first; i < last && i < parameters.getSize(); ++i) {
        const symref_t parameter = parameters.getSymbol(static_cast<uint32_t>(i));
        const auto bound = instance.argumentMap.find(parameter);
        if (bound == instance.argumentMap.end() || bound->second.empty()) continue;
        const expression_t& argument = bound->second;

        if (!checkExpression(argument)) continue;
        if (argument.writesAnyVariable()) {
            reportTypeError(*system, argument, "$Argument_must_be_side-effect_free");
            continue;
        }
        const type_t parameterType = parameter.getType();
        const bool reference = parameterType.is(nodekind_t::REF);
        const bool constant = parameterType.isConstant();
        const bool computable = isCompileTimeComputable(argument);
        // A value parameter and a constant reference both need an argument computable at compile
        // time; a reference that is not constant needs one fixed object instead. If v is a
        // variable whose value is not known at compile time, it can be bound to a plain reference
        // but to neither of the other two. Only arguments that pass are then compared by type.
        if ((!reference && !computable) || (reference && constant && !computable) ||
            (reference && !constant && !isUniqueReference(argument))) {
            reportTypeError(*system, argument, "$Incompatible_argument");
            continue;
        }
        checkParameterCompatible(parameterType, argument);
    }
}

// Tells whether an expression names one object that is fixed at compile time, by following it down
// to an identifier. For a[2].f the field leads to a[2], then to a, with 2 as a computable index:
// true. With an index known only at run time, a[i] gives false. Other forms, such as a sum, are
// refused by the default case.
bool TypeChecker::isUniqueReference(const expression_t& expr) const
{
    if (expr.empty()) return false;
    const nodekind_t kind = expr.getKind();
    switch (kind) {
    case nodekind_t::IDENTIFIER: return true;
    case nodekind_t::ARRAY:
        return isUniqueReference(expr.getSub(0)) && isCompileTimeComputable(expr.getSub(1));
    case nodekind_t::PRE_INCREMENT:
    case nodekind_t::PRE_DECREMENT:
    case nodekind_t::DOT: return isUniqueReference(expr.getSub(0));
    // The value of a comma expression is its right operand, so only that one decides.
    case nodekind_t::COMMA: return isUniqueReference(expr.getSub(1));
    default:
        if (kindIn(kind, nodekind_t::ASSIGN, nodekind_t::ASSIGN_RSHIFT)) {
            // An assignment stands for the object on its left, whatever value is assigned.
            return isUniqueReference(expr.getSub(0));
        }
        return false;
    }
}

void TypeChecker::visitProcess(instdecl_t& process)
{
    const scope_t& parameters = process.parameters;
    if (parameters.empty()) return;
    // Covers just the leading free parameters, the part of the scope that visitInstance leaves
    // out.
    for (uint64_t i = 0; i < process.unboundCount && i < parameters.getSize(); ++i) {
        const symref_t parameter = parameters.getSymbol(static_cast<uint32_t>(i));
        const type_t type = parameter.getType();
        // A reference is refused even to a scalar or a bounded integer. This test and the next are
        // independent, so one parameter can receive both reports.
        if ((!type.is(nodekind_t::SCALAR) && !type.is(nodekind_t::RANGE)) ||
            type.is(nodekind_t::REF)) {
            reportAtWrittenType(*system, type,
                                "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar");
        }
        if (process.restrictedSymbols.count(parameter) != 0) {
            reportAtWrittenType(*system, type,
                                "$Free_process_parameters_must_not_be_used_directly_or_"
                                "indirectly_in_an_array_declaration_or_select_expression");
        }
    }
}

void TypeChecker::visitMessage(lscMessage_t& message)
{
    const expression_t& label = message.label;
    if (label.empty() || !checkExpression(label)) return;
    const expression_t channel = label.getSub(0);
    if (channel.empty() || !channel.getType().is(nodekind_t::CHANNEL)) {
        // When the label has no channel operand, the label itself is marked, so that the report
        // still has an expression to stand at.
        reportTypeError(*system, channel.empty() ? label : channel, "$Channel_expected");
    } else if (label.writesAnyVariable()) {
        reportTypeError(*system, label, "$Message_must_be_side-effect_free");
    }
}

void TypeChecker::visitCondition(lscCondition_t& condition)
{
    const expression_t& label = condition.label;
    if (label.empty() || !checkExpression(label)) return;
    // The same test as for an edge guard, so whatever may guard an edge may also serve as a
    // condition here.
    if (typing::isGuard(label)) {
        if (label.writesAnyVariable()) {
            reportTypeError(*system, label, "$Condition_must_be_side-effect_free");
        }
    } else {
        reportTypeError(*system, label, typeMessage(label, "$cannot_be_used_as_a_condition"));
    }
}

void TypeChecker::visitUpdate(lscUpdate_t& update)
{
    // Takes the same path as the update of an edge, including the warning for an expression
    // without effect.
    if (!update.label.empty()) checkAssignmentExpression(update.label);
}

void TypeChecker::visitIODecl(iospec_t& io)
{
    for (const expression_t& parameter : io.parameters) {
        if (parameter.empty() || !checkExpression(parameter)) continue;
        // The tests form a chain, so a parameter gets at most one of these reports, the type being
        // judged first.
        if (!parameter.getType().is(nodekind_t::INT)) {
            reportTypeError(*system, parameter, "$Integer_expected");
        } else if (!isCompileTimeComputable(parameter)) {
            reportTypeError(*system, parameter, "$Must_be_computable_at_compile_time");
        } else if (parameter.writesAnyVariable()) {
            reportTypeError(*system, parameter, "$Index_must_be_side-effect_free");
        }
    }

    const bool hasIO = !io.inputs.empty() || !io.outputs.empty();
    const bool hasCSP = !io.cspChannels.empty();
    // A declaration can decide the mode just as a synchronisation can. If the first one lists both
    // kinds, IO wins and the mixing is recorded; if the mode is already decided, only channels of
    // the other kind matter.
    switch (syncMode) {
    case MODE_NONE:
        if (hasIO) {
            syncMode = MODE_IO;
            if (hasCSP) syncModesMixed = true;
        } else if (hasCSP) {
            syncMode = MODE_CSP;
        }
        break;
    case MODE_IO:
        if (hasCSP) syncModesMixed = true;
        break;
    case MODE_CSP:
        if (hasIO) syncModesMixed = true;
        break;
    default: break;
    }
    // The flag may have been set earlier, by an edge or another declaration, so a declaration that
    // is consistent in itself is also reported once mixing has been seen.
    if (syncModesMixed) {
        // At the first CSP channel of the declaration; a declaration without
        // one (the mixing lies elsewhere) is marked at its first channel, or
        // its first parameter.
        expression_t where;
        if (hasCSP) {
            where = io.cspChannels.front();
        } else if (!io.inputs.empty()) {
            where = io.inputs.front();
        } else if (!io.outputs.empty()) {
            where = io.outputs.front();
        } else if (!io.parameters.empty()) {
            where = io.parameters.front();
        }
        reportTypeError(*system, where, "$CSP_and_IO_synchronisations_cannot_be_mixed");
    }
    // Handed over even when the kinds are mixed; the document then holds the mode that was decided
    // first.
    system->syncMode = syncMode;

    for (const auto* channels : {&io.inputs, &io.outputs}) {
        for (const expression_t& channel : *channels) {
            // checkChannelExpression reads the channel's type, so typing has to succeed first.
            if (!channel.empty() && checkExpression(channel)) checkChannelExpression(channel);
        }
    }
}

void TypeChecker::visitProgressMeasure(progressdecl_t& progress)
{
    // Both parts are typed before either is judged, so a failing guard does not keep the measure
    // from being checked. Each is then judged only if it is present and typed.
    const bool guardTyped = checkExpression(progress.guard);
    const bool measureTyped = checkExpression(progress.measure);
    if (!progress.guard.empty() && guardTyped && !typing::isIntegral(progress.guard)) {
        reportTypeError(*system, progress.guard, "$Progress_guard_must_evaluate_to_a_boolean");
    }
    if (!progress.measure.empty() && measureTyped && !typing::isIntegral(progress.measure)) {
        reportTypeError(*system, progress.measure, "$Progress_measure_must_evaluate_to_a_value");
    }
}

void TypeChecker::visitGanttDecl(ganttdecl_t& gantt)
{
    // Shared by the parameters of the chart and those of each entry, which are held in separate
    // scopes.
    const auto checkScope = [this](const scope_t& scope) {
        for (uint32_t i = 0; !scope.empty() && i < scope.getSize(); ++i) {
            const symref_t symbol = scope.getSymbol(i);
            if (!symbol.empty()) checkType(symbol.getType(), false, false);
        }
    };
    checkScope(gantt.parameters);
    for (ganttentry_t& entry : gantt.entries) {
        checkScope(entry.parameters);
        const expression_t& condition = entry.predicate;
        // The predicate may be integral or a constraint, whereas the mapped value below must be
        // integral.
        if (!condition.empty() && checkExpression(condition) && !typing::isIntegral(condition) &&
            !typing::isConstraint(condition)) {
            reportTypeError(*system, condition, "$Boolean_expected");
        }
        const expression_t& value = entry.mapping;
        if (!value.empty() && checkExpression(value) && !typing::isIntegral(value)) {
            reportTypeError(*system, value, "$Integer_expected");
        }
    }
}

void TypeChecker::leaveSystem(TimedAutomataSystem& document)
{
    for (priolevel_t& level : document.getChanPriorities()) {
        // Head and members are handled apart: a level with an empty or faulty head still has its
        // members checked. As with IO channels, typing must succeed before the channel test.
        if (!level.head.empty() && checkExpression(level.head)) {
            checkChannelExpression(level.head);
        }
        for (priolevel_t::member_t& member : level.members) {
            if (!member.channel.empty() && checkExpression(member.channel)) {
                checkChannelExpression(member.channel);
            }
        }
    }
}

} // namespace VORN
