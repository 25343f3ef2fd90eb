#pragma once

// Regions and cuts of a scenario (live sequence chart). A region is what
// happens at one point of one chart: a message with the condition and the
// update at the same location on one of its lines, a lone condition with its
// update, or a lone update. The scenario translation walks the regions of an
// instance line in location order and reasons about cuts, the sets of
// regions reached together.

#include <cstdint>
#include <string>
#include <vector>

#include "modellib/records.h"

namespace VORN {

// Refers to elements inside a template without owning them; copies refer to
// the same records. An element is present when it is set and its number is
// not -1.
struct lscRegion_t {
    int32_t number = -1; // identity within the template, from 0 in creation order
    lscMessage_t* message = nullptr;
    lscCondition_t* condition = nullptr;
    lscUpdate_t* update = nullptr;

    bool hasMessage() const { return message != nullptr && message->number != -1; }
    bool hasCondition() const { return condition != nullptr && condition->number != -1; }
    bool hasUpdate() const { return update != nullptr && update->number != -1; }

    // The location of the message, else of the condition, else of the
    // update; -1 for a region without element.
    int32_t getLocation() const;
    // The prechart flag of the same element; false without element.
    bool isInPrechart() const;
    // "s(m:<label> c: HOT <label> u:<label>)" with the parts present;
    // "s()" for a region without element.
    std::string toString() const;
};

struct lscCut_t {
    // Identity of the cut in the order cuts were met (the scenario
    // translation numbers them); not part of equality.
    int32_t number = 0;
    std::vector<lscRegion_t> regions;

    // Every region of the cut is in the prechart (true for an empty cut).
    bool isInPrechart() const;
    // ... and so is the given region.
    bool isInPrechart(const lscRegion_t& region) const;
    // Removes the first region of that number; the others keep their order.
    void erase(int32_t number);
    bool contains(int32_t number) const;
    // The same region numbers with the same multiplicities, in any order.
    bool equals(const lscCut_t& other) const;
};

} // namespace VORN
