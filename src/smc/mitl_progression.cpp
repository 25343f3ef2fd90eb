#include "smc/mitl_progression.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model/state.h"

namespace {

// The identifiers of the live instances of a dynamic template, in the
// order of the state's instance table; none when the state keeps no table.
std::vector<int32_t> liveInstances(PublicState* state, int32_t templateNumber)
{
    ConcreteState* concrete = state != nullptr ? state->getConcreteState() : nullptr;
    const InstanceTable* table = concrete != nullptr ? concrete->getInstances() : nullptr;
    if (table == nullptr || templateNumber < 0 ||
        static_cast<size_t>(templateNumber) >= table->size())
        return {};
    const TemplateInstances& instances = (*table)[static_cast<size_t>(templateNumber)];
    const auto live = static_cast<size_t>(
        std::clamp<int64_t>(instances.liveCount, 0, static_cast<int64_t>(instances.ids.size())));
    return std::vector<int32_t>(instances.ids.begin(), instances.ids.begin() + live);
}

} // namespace

MitlRef Alterator::progress(const MitlRef& formula, PublicState* at, double time, double nextTime)
{
    if (!formula) throw Bug("Alterator::progress: no formula");
    state = at;
    now = time;
    next = nextTime;
    formula->accept(*this);
    return result;
}

MitlRef Alterator::progressed(const MitlRef& formula)
{
    formula->accept(*this);
    return result;
}

MitlRef Alterator::conjunction(MitlRef left, MitlRef right)
{
    return connect(std::move(left), std::move(right), false);
}

MitlRef Alterator::disjunction(MitlRef left, MitlRef right)
{
    return connect(std::move(left), std::move(right), true);
}

MitlRef Alterator::connect(MitlRef left, MitlRef right, bool disjunctive)
{
    // The constant that decides the connective, and the one it drops.
    const auto deciding = [disjunctive](const MitlRef& f) {
        return disjunctive ? f->isTrue() : f->isFalse();
    };
    const auto neutral = [disjunctive](const MitlRef& f) {
        return disjunctive ? f->isFalse() : f->isTrue();
    };
    const auto constant = [disjunctive](bool decides) -> MitlRef {
        if (decides == disjunctive) return MitlRef(new MitlTrue());
        return MitlRef(new MitlFalse());
    };
    if (deciding(left) || deciding(right)) return constant(true);
    if (neutral(left) && neutral(right)) return constant(false);
    if (neutral(left)) return right;
    if (neutral(right)) return left;
    if (MitlRef group = joined(left, right, disjunctive)) return group;
    // Copies meet one step into a chain of the same connective: the one an
    // outer interval spawned beside the group of those it spawned before.
    const auto binary = [disjunctive](const MitlRef& f) -> const MitlBinary* {
        if (disjunctive) return dynamic_cast<const MitlDisj*>(f.get());
        return dynamic_cast<const MitlConj*>(f.get());
    };
    const auto build = [disjunctive](MitlRef l, MitlRef r) -> MitlRef {
        if (disjunctive) return MitlRef(new MitlDisj(std::move(l), std::move(r)));
        return MitlRef(new MitlConj(std::move(l), std::move(r)));
    };
    if (const MitlBinary* chain = binary(right)) {
        if (MitlRef group = joined(left, chain->left, disjunctive))
            return build(std::move(group), chain->right);
        if (MitlRef group = joined(left, chain->right, disjunctive))
            return build(chain->left, std::move(group));
    }
    if (const MitlBinary* chain = binary(left)) {
        if (MitlRef group = joined(chain->left, right, disjunctive))
            return build(std::move(group), chain->right);
        if (MitlRef group = joined(chain->right, right, disjunctive))
            return build(chain->left, std::move(group));
    }
    return build(std::move(left), std::move(right));
}

MitlRef Alterator::again(const MitlRef& formula, const MitlRef& done)
{
    if (done->isTrue() || done->isFalse()) return done;
    return progressed(formula);
}

void Alterator::visitAtom(const base::ref<MitlAtom>& node)
{
    if (node->expression->evaluate(state) != 0)
        result = new MitlTrue();
    else
        result = new MitlFalse();
}

void Alterator::visitTrue(const base::ref<MitlTrue>&) { result = new MitlTrue(); }

void Alterator::visitFalse(const base::ref<MitlFalse>&) { result = new MitlFalse(); }

// The obligation moves unchanged to the next observed state.
void Alterator::visitNext(const base::ref<MitlNext>& node) { result = node->operand; }

void Alterator::visitConj(const base::ref<MitlConj>& node)
{
    // Both sides are always progressed, left first: quantifiers on the
    // right are kept up to date even when the left side decides.
    MitlRef left = progressed(node->left);
    MitlRef right = progressed(node->right);
    result = conjunction(std::move(left), std::move(right));
}

void Alterator::visitDisj(const base::ref<MitlDisj>& node)
{
    MitlRef left = progressed(node->left);
    MitlRef right = progressed(node->right);
    result = disjunction(std::move(left), std::move(right));
}

Alterator::Window Alterator::window(const MitlTimed& node) const
{
    Window w;
    w.lower = node.anchored ? node.lower : now + node.lower;
    w.upper = node.anchored ? node.upper : now + node.upper;
    w.begun = begun(now, w.lower);
    w.closes = closes(next, w.upper);
    return w;
}

namespace {

// An elapsed time is a sum of delays: one that the rounding of that sum
// leaves a hair off an end counts as at the end. Both tests grow with the
// end, so over intervals sorted by both ends they hold for prefixes.
double slack(double end) { return 1e-9 * std::max(1.0, std::fabs(end)); }

} // namespace

bool Alterator::begun(double now, double lower) { return now >= lower - slack(lower); }

bool Alterator::closes(double next, double upper) { return next > upper + slack(upper); }

// The rules below are those of progressing psi \/ (phi /\ X U') and its
// relatives, written out so that the intermediate nodes are not built; the
// operands are progressed in the same order (psi before phi). Both interval
// ends count as inside. U' is the node anchored: an anchored node is its
// own U'.
void Alterator::visitUntil(const base::ref<MitlUntil>& node)
{
    const Window w = window(*node);
    if (w.closes) {
        if (w.begun)
            result = progressed(node->right);
        else
            result = new MitlFalse();
        return;
    }
    // Over the very phi and psi of the visited node.
    MitlRef later =
        node->anchored
            ? MitlRef(node)
            : MitlRef(new MitlUntil(node->left, node->right, false, w.lower, w.upper, true));
    if (w.begun) {
        MitlRef psi = progressed(node->right);
        MitlRef phi = progressed(node->left);
        result = disjunction(std::move(psi), conjunction(std::move(phi), std::move(later)));
    } else {
        MitlRef phi = progressed(node->left);
        result = conjunction(std::move(phi), std::move(later));
    }
}

void Alterator::visitRelease(const base::ref<MitlRelease>& node)
{
    const Window w = window(*node);
    if (w.closes) {
        // The window closes before the next state: psi must hold now,
        // whether or not the window has begun.
        result = progressed(node->right);
        return;
    }
    MitlRef later =
        node->anchored
            ? MitlRef(node)
            : MitlRef(new MitlRelease(node->left, node->right, false, w.lower, w.upper, true));
    if (!w.begun) {
        result = std::move(later);
        return;
    }
    MitlRef psi = progressed(node->right);
    MitlRef phi = progressed(node->left);
    result = conjunction(std::move(psi), disjunction(std::move(phi), std::move(later)));
}

void Alterator::visitExists(const base::ref<MitlExists>& node) { visitQuantifier(node, false); }

void Alterator::visitForall(const base::ref<MitlForall>& node) { visitQuantifier(node, true); }

// A forall is decided false by one false instance and discharges the true
// ones; an exists the other way round.
template <class Node>
void Alterator::visitQuantifier(const base::ref<Node>& node, bool universal)
{
    const auto decides = [universal](const MitlRef& f) {
        return universal ? f->isFalse() : f->isTrue();
    };
    const auto discharges = [universal](const MitlRef& f) {
        return universal ? f->isTrue() : f->isFalse();
    };

    if (!node->expanded) {
        // As compiled: a copy is expanded over the instances alive now, so
        // the compiled formula stays as it is for the next run.
        const std::vector<int32_t> ids = liveInstances(state, node->templateNumber);
        if (ids.empty()) {
            if (universal)
                result = new MitlTrue();
            else
                result = new MitlFalse();
            return;
        }
        base::ref<Node> expanded(new Node(node->variable, node->body, node->templateNumber));
        expanded->expanded = true;
        for (const int32_t id : ids) {
            node->variable->setValue(state, id);
            MitlRef outcome = progressed(node->body);
            if (decides(outcome)) {
                result = std::move(outcome);
                return;
            }
            if (!discharges(outcome)) expanded->addOperand(id, std::move(outcome));
        }
        result = MitlRef(expanded);
        return;
    }

    // Expanded at an earlier state: updated in place. Discharged entries
    // are removed only once every entry has been progressed.
    Node& n = *node;
    std::vector<size_t> discharged;
    for (size_t c = 0; c < n.instanceIds.size(); ++c) {
        n.variable->setValue(state, n.instanceIds[c]);
        MitlRef outcome = progressed(n.operands[c]);
        if (decides(outcome)) {
            result = std::move(outcome);
            return;
        }
        if (discharges(outcome))
            discharged.push_back(c);
        else
            n.operands[c] = std::move(outcome);
    }
    if (!discharged.empty()) {
        size_t kept = 0;
        size_t next = 0;
        for (size_t c = 0; c < n.instanceIds.size(); ++c) {
            if (next < discharged.size() && discharged[next] == c) {
                ++next;
                continue;
            }
            if (kept != c) {
                n.operands[kept] = std::move(n.operands[c]);
                n.instanceIds[kept] = n.instanceIds[c];
            }
            ++kept;
        }
        n.operands.resize(kept);
        n.instanceIds.resize(kept);
    }
    result = MitlRef(node);
}
