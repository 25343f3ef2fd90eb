/*
 * Groups the messages, conditions and updates of one scenario template into regions, and provides
 * the tests and edits on cuts, the sets of such regions. getSimRegions builds the regions through
 * the find functions of the template, and getLscElements then picks those on one instance line and
 * orders them by location. Regions point into the template's own element lists, so the template
 * must outlive them and keep its elements in place. Cuts tell regions apart by number alone, and
 * numbering restarts with each getSimRegions call, so only regions from the same call can be
 * compared.
 */
#include "modellib/scenarioregions.h"

#include <algorithm>

#include "modellib/system.h"

namespace VORN {

// ---------------------------------------------------------------------------
// Regions and cuts

int32_t lscRegion_t::getLocation() const
{
    // getSimRegions joins only elements with equal locations, so for its regions the order of
    // these tests does not change the result.
    if (hasMessage()) return message->location;
    if (hasCondition()) return condition->location;
    if (hasUpdate()) return update->location;
    return -1;
}

bool lscRegion_t::isInPrechart() const
{
    // Prechart flags are not compared when elements are joined, so here the order does matter: a
    // message's flag overrides that of its condition or update.
    if (hasMessage()) return message->isInPrechart;
    if (hasCondition()) return condition->isInPrechart;
    if (hasUpdate()) return update->isInPrechart;
    return false;
}

std::string lscRegion_t::toString() const
{
    std::string text = "s(";
    bool any = false;
    if (hasMessage()) {
        text += "m:" + message->label.toString() + " ";
        any = true;
    }
    if (hasCondition()) {
        text += "c:";
        // The blanks around HOT belong to the format: with the label x a hot condition reads "c:
        // HOT x", any other "c:x".
        if (condition->isHot) text += " HOT ";
        text += condition->label.toString() + " ";
        any = true;
    }
    if (hasUpdate()) {
        text += "u:" + update->label.toString() + " ";
        any = true;
    }
    // Only the blank after the last part goes; an empty region keeps its
    // parentheses.
    if (any) text.pop_back();
    return text + ")";
}

bool lscCut_t::isInPrechart() const
{
    return std::all_of(regions.begin(), regions.end(),
                       [](const lscRegion_t& r) { return r.isInPrechart(); });
}

bool lscCut_t::isInPrechart(const lscRegion_t& region) const
{
    // For an empty cut the first test is true, so the region's own flag decides.
    return isInPrechart() && region.isInPrechart();
}

void lscCut_t::erase(int32_t number)
{
    auto it = std::find_if(regions.begin(), regions.end(),
                           [number](const lscRegion_t& r) { return r.number == number; });
    // Takes out one copy at most and ignores an unknown number; equals relies on both to count
    // duplicates.
    if (it != regions.end()) regions.erase(it);
}

bool lscCut_t::contains(int32_t number) const
{
    return std::any_of(regions.begin(), regions.end(),
                       [number](const lscRegion_t& r) { return r.number == number; });
}

bool lscCut_t::equals(const lscCut_t& other) const
{
    // Without this test the cut {1,2} would equal {1}, because erasing 1 and 2 from a copy of {1}
    // also leaves nothing.
    if (regions.size() != other.regions.size()) return false;
    lscCut_t rest = other;
    // Each region cancels one copy of its number. For {1,1,2} against {1,2,2} the copy shrinks to
    // {2,2}, stays so at the second 1, then becomes {2}; it is not empty, so the cuts differ.
    for (const lscRegion_t& r : regions) rest.erase(r.number);
    return rest.regions.empty();
}

// ---------------------------------------------------------------------------
// Searches on a template

namespace {

// Lines match by number, not by address, and a null line matches nothing.
bool sameLine(const lscInstanceLine_t* a, const lscInstanceLine_t& b)
{
    return a != nullptr && a->number == b.number;
}

} // namespace

// Returns the first match in the template's order; out is written only on success, so callers must
// look at the result first.
bool tmpldecl_t::findCondition(const lscInstanceLine_t& line, int32_t location,
                               lscCondition_t*& out)
{
    for (lscCondition_t& c : conditions) {
        if (c.location != location) continue;
        // A condition can be anchored on several lines, and one matching anchor is enough.
        for (const lscInstanceLine_t* anchor : c.anchors) {
            if (sameLine(anchor, line)) {
                out = &c;
                return true;
            }
        }
    }
    return false;
}

bool tmpldecl_t::findUpdate(const lscInstanceLine_t& line, int32_t location, lscUpdate_t*& out)
{
    for (lscUpdate_t& u : updates) {
        if (u.location == location && sameLine(u.instanceLine, line)) {
            out = &u;
            return true;
        }
    }
    return false;
}

bool tmpldecl_t::findUpdateForCondition(const std::vector<lscInstanceLine_t*>& anchors,
                                        int32_t location, lscUpdate_t*& out)
{
    // The order of the anchors decides which update wins when several lines have one at this
    // location.
    for (const lscInstanceLine_t* anchor : anchors) {
        if (anchor != nullptr && findUpdate(*anchor, location, out)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Regions of a template

namespace {

// Removes the first element of the list that has the element's number.
template <class T>
void removeNumber(std::vector<T*>& list, const T* element)
{
    // Finding nothing is normal: two messages may find the same element, and the second removal
    // then has no effect.
    auto it = std::find_if(list.begin(), list.end(),
                           [element](const T* e) { return e->number == element->number; });
    if (it != list.end()) list.erase(it);
}

// The element of the template's first line, or else of its second, at the
// location.
template <class T, class Find>
T* findOnLines(const lscInstanceLine_t* first, const lscInstanceLine_t* second, Find find)
{
    T* found = nullptr;
    if (first != nullptr && find(*first, found)) return found;
    if (second != nullptr && find(*second, found)) return found;
    return nullptr;
}

} // namespace

std::vector<lscRegion_t> TimedAutomataSystem::getSimRegions(tmpldecl_t& templ)
{
    // These lists track which elements still need a region of their own. The find functions search
    // the template's full lists instead, so removing a pointer here does not hide the element from
    // later lookups.
    std::vector<lscMessage_t*> messages;
    std::vector<lscCondition_t*> conditions;
    std::vector<lscUpdate_t*> updates;
    for (lscMessage_t& m : templ.messages) messages.push_back(&m);
    for (lscCondition_t& c : templ.conditions) conditions.push_back(&c);
    for (lscUpdate_t& u : templ.updates) updates.push_back(&u);

    std::vector<lscRegion_t> result;
    int32_t counter = 0;
    for (lscMessage_t* m : messages) {
        lscRegion_t region;
        region.message = m;
        const int32_t at = m->location;
        // The destination line is asked before the source line, so its condition is preferred when
        // both have one at this location.
        region.condition = findOnLines<lscCondition_t>(
            m->destination, m->source, [&](const lscInstanceLine_t& line, lscCondition_t*& out) {
                return templ.findCondition(line, at, out);
            });
        // Without the removal the condition would come up again below as a region of its own.
        if (region.condition != nullptr) removeNumber(conditions, region.condition);
        region.update = findOnLines<lscUpdate_t>(
            m->destination, m->source, [&](const lscInstanceLine_t& line, lscUpdate_t*& out) {
                return templ.findUpdate(line, at, out);
            });
        if (region.update != nullptr) removeNumber(updates, region.update);
        region.number = counter++;
        result.push_back(region);
    }
    // Only conditions that no message took are left. The loop removes from updates, not from the
    // list it walks, so its iterators stay valid.
    for (lscCondition_t* c : conditions) {
        lscRegion_t region;
        region.condition = c;
        lscUpdate_t* update = nullptr;
        if (templ.findUpdateForCondition(c->anchors, c->location, update)) {
            region.update = update;
            removeNumber(updates, update);
        }
        // The counter runs on through all three loops: two messages, one left-over condition and
        // one left-over update get the numbers 0 and 1, 2, and 3.
        region.number = counter++;
        result.push_back(region);
    }
    // What remains was joined to neither a message nor a condition.
    for (lscUpdate_t* u : updates) {
        lscRegion_t region;
        region.update = u;
        region.number = counter++;
        result.push_back(region);
    }
    return result;
}

std::vector<lscRegion_t>
TimedAutomataSystem::getLscElements(const lscInstanceLine_t& line,
                                    const std::vector<lscRegion_t>& regions)
{
    // The result holds copies that keep their numbers, so a message between two lines yields the
    // same region for both, recognisable by its number.
    std::vector<lscRegion_t> result;
    for (const lscRegion_t& r : regions) {
        // A region touches every line that one of its elements is on.
        const bool touches =
            (r.hasMessage() &&
             (sameLine(r.message->source, line) || sameLine(r.message->destination, line))) ||
            (r.hasUpdate() && sameLine(r.update->instanceLine, line)) ||
            (r.hasCondition() &&
             std::any_of(r.condition->anchors.begin(), r.condition->anchors.end(),
                         [&](const lscInstanceLine_t* a) { return sameLine(a, line); }));
        if (touches) result.push_back(r);
    }
    // Stable, so that regions at one location keep the order they were given
    // in (message regions first): the translation's output is the same on
    // every run and every platform.
    std::stable_sort(result.begin(), result.end(), [](const lscRegion_t& a, const lscRegion_t& b) {
        return a.getLocation() < b.getLocation();
    });
    return result;
}

} // namespace VORN
