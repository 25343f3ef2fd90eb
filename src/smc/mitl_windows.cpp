// Window groups: the pending copies of one until or release, progressed
// together. Each rule below is the connective over the rules of the single
// copies, regrouped by distributivity so that the operands are progressed
// once and the copies stay together: for a disjunction of untils, the
// copies whose interval has begun give psi \/ (phi /\ U) each, the others
// phi /\ U, which together are psi \/ (phi /\ (the copies that stay open)).
// An operand that has to appear twice is progressed twice rather than
// placed twice, as expanded quantifiers in it are updated in place.

#include <algorithm>
#include <utility>

#include "smc/mitl_progression.h"

namespace {

// The copies that a formula stands for when it is an anchored until or
// release, or a group under the given connective.
struct Pending {
    const MitlExpr* left = nullptr;
    const MitlExpr* right = nullptr;
    bool release = false;
    const MitlWindows* group = nullptr;
    MitlWindows::Window single{};

    size_t size() const { return group != nullptr ? group->size() : 1; }
    const MitlWindows::Window& at(size_t k) const
    {
        return group != nullptr ? group->at(k) : single;
    }
    const MitlWindows::Window& first() const { return at(0); }
    const MitlWindows::Window& last() const { return at(size() - 1); }
};

bool pendingOf(const MitlRef& f, bool disjunctive, Pending& p)
{
    if (const auto* group = dynamic_cast<const MitlWindows*>(f.get())) {
        if (group->disjunctive != disjunctive) return false;
        p.left = group->left.get();
        p.right = group->right.get();
        p.release = group->release;
        p.group = group;
        return true;
    }
    const auto* timed = dynamic_cast<const MitlTimed*>(f.get());
    // A node as compiled has an interval relative to where it is met.
    if (timed == nullptr || !timed->anchored) return false;
    p.left = timed->left.get();
    p.right = timed->right.get();
    p.release = dynamic_cast<const MitlRelease*>(timed) != nullptr;
    p.single = {timed->lower, timed->upper};
    return true;
}

bool sameNode(const Pending& a, const Pending& b)
{
    return a.left == b.left && a.right == b.right && a.release == b.release;
}

// Whether every interval of b may follow every one of a.
bool follows(const Pending& a, const Pending& b)
{
    return a.last().lower <= b.first().lower && a.last().upper <= b.first().upper;
}

// The group of a's copies followed by b's.
MitlRef append(const MitlRef& aNode, const Pending& a, const Pending& b, bool disjunctive)
{
    MitlRef left = a.group != nullptr ? a.group->left : static_cast<MitlTimed&>(*aNode).left;
    MitlRef right = a.group != nullptr ? a.group->right : static_cast<MitlTimed&>(*aNode).right;
    const auto group = [&](std::shared_ptr<MitlWindows::List> list, size_t from, size_t to) {
        return MitlRef(new MitlWindows(std::move(left), std::move(right), a.release, disjunctive,
                                       std::move(list), from, to));
    };
    if (a.group != nullptr && b.group != nullptr && a.group->list == b.group->list &&
        a.group->end == b.group->begin)
        return group(a.group->list, a.group->begin, b.group->end);
    // Extended in place while the list's dead front is at most half of it:
    // a group that copies leave and join for a whole run keeps a list in
    // proportion to the copies pending.
    if (a.group != nullptr && a.group->end == a.group->list->size() &&
        (b.group == nullptr || b.group->list != a.group->list) &&
        a.group->begin * 2 <= a.group->list->size()) {
        MitlWindows::List& list = *a.group->list;
        for (size_t k = 0; k < b.size(); ++k) list.push_back(b.at(k));
        return group(a.group->list, a.group->begin, list.size());
    }
    auto list = std::make_shared<MitlWindows::List>();
    list->reserve(a.size() + b.size());
    for (size_t k = 0; k < a.size(); ++k) list->push_back(a.at(k));
    for (size_t k = 0; k < b.size(); ++k) list->push_back(b.at(k));
    const size_t size = list->size();
    return group(std::move(list), 0, size);
}

} // namespace

MitlRef Alterator::joined(const MitlRef& a, const MitlRef& b, bool disjunctive)
{
    Pending pa;
    Pending pb;
    if (!pendingOf(a, disjunctive, pa) || !pendingOf(b, disjunctive, pb) || !sameNode(pa, pb))
        return {};
    if (follows(pa, pb)) return append(a, pa, pb, disjunctive);
    if (follows(pb, pa)) return append(b, pb, pa, disjunctive);
    return {};
}

MitlRef Alterator::members(const base::ref<MitlWindows>& node, size_t from, size_t to)
{
    if (from == 0 && to == node->size()) return MitlRef(node);
    return MitlRef(new MitlWindows(node->left, node->right, node->release, node->disjunctive,
                                   node->list, node->begin + from, node->begin + to));
}

void Alterator::visitWindows(const base::ref<MitlWindows>& node)
{
    const auto first = node->list->begin() + static_cast<std::ptrdiff_t>(node->begin);
    const auto last = node->list->begin() + static_cast<std::ptrdiff_t>(node->end);
    const double at = now;
    const double until = next;
    const auto begunCount = static_cast<size_t>(
        std::partition_point(first, last,
                             [at](const MitlWindows::Window& w) { return begun(at, w.lower); }) -
        first);
    const auto closingCount = static_cast<size_t>(
        std::partition_point(
            first, last, [until](const MitlWindows::Window& w) { return closes(until, w.upper); }) -
        first);
    if (node->release)
        result = releaseWindows(node, begunCount, closingCount);
    else
        result = untilWindows(node, begunCount, closingCount);
}

// A copy of an until gives: begun and closing, psi; closing before it has
// begun, false; begun, psi \/ (phi /\ U); neither, phi /\ U.
MitlRef Alterator::untilWindows(const base::ref<MitlWindows>& node, size_t b, size_t c)
{
    const size_t k = node->size();
    MitlRef psi = b > 0 ? progressed(node->right) : MitlRef(new MitlFalse());
    MitlRef phi = k > c ? progressed(node->left) : MitlRef(new MitlFalse());
    if (node->disjunctive) {
        MitlRef open = k > c ? conjunction(phi, members(node, c, k)) : MitlRef(new MitlFalse());
        return disjunction(std::move(psi), std::move(open));
    }
    // A conjunction: in the order of the copies, those that close (the
    // ones not begun among them are false), those begun, the rest.
    const size_t open = std::max(b, c);
    MitlRef all(new MitlTrue());
    if (c > b) all = new MitlFalse();
    if (std::min(b, c) > 0) all = conjunction(std::move(all), psi);
    if (b > c) {
        MitlRef begunPsi = std::min(b, c) > 0 ? again(node->right, psi) : psi;
        all = conjunction(std::move(all),
                          disjunction(std::move(begunPsi), conjunction(phi, members(node, c, b))));
    }
    if (k > open) {
        MitlRef restPhi = b > c ? again(node->left, phi) : phi;
        all = conjunction(std::move(all), conjunction(std::move(restPhi), members(node, open, k)));
    }
    return all;
}

// A copy of a release gives: closing, psi; begun, psi /\ (phi \/ R);
// neither, R itself.
MitlRef Alterator::releaseWindows(const base::ref<MitlWindows>& node, size_t b, size_t c)
{
    const size_t k = node->size();
    const size_t open = std::max(b, c);
    MitlRef psi = c > 0 || b > c ? progressed(node->right) : MitlRef(new MitlFalse());
    MitlRef phi = b > c ? progressed(node->left) : MitlRef(new MitlFalse());
    const bool disjunctive = node->disjunctive;
    MitlRef all = disjunctive ? MitlRef(new MitlFalse()) : MitlRef(new MitlTrue());
    if (c > 0) all = connect(std::move(all), psi, disjunctive);
    if (b > c) {
        MitlRef begunPsi = c > 0 ? again(node->right, psi) : psi;
        all = connect(std::move(all),
                      conjunction(std::move(begunPsi), disjunction(phi, members(node, c, b))),
                      disjunctive);
    }
    if (k > open) all = connect(std::move(all), members(node, open, k), disjunctive);
    return all;
}
