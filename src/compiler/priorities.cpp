// Channel priority declarations as the priority relation of the executable
// model: within a declaration, every group after a "<" has priority over
// the group before it; "default" stands for the channels no declaration
// names and for transitions without synchronisation.

#include <string>
#include <vector>

#include "base/compile_error.h"
#include "compiler/compiler.h"
#include "model/channels.h"
#include "model/system.h"
#include "modellib/records.h"
#include "modellib/system.h"

void Compiler::compileChannelPriorities()
{
    const size_t channels = ChannelTable::size();
    system->hasPriorities = true;
    system->priorities.assign((channels + 1) * (channels + 1), false);
    std::vector<uint64_t> mentioned((channels + 1 + 63) / 64, 0);

    const std::list<VORN::priolevel_t>& levels = document->getChanPriorities();
    for (const VORN::priolevel_t& level : levels) {
        std::vector<int32_t> current;
        std::vector<int32_t> lower;
        collectCells(level.head, current, mentioned);
        for (const VORN::priolevel_t::member_t& member : level.members) {
            if (member.separator == '<') {
                system->addPriorityRelation(current, lower);
                lower = current;
                current.clear();
            }
            collectCells(member.channel, current, mentioned);
        }
        system->addPriorityRelation(current, lower);
    }

    std::vector<bool> listed(channels + 1);
    const auto isListed = [&](size_t c) {
        return c / 64 < mentioned.size() && ((mentioned[c / 64] >> (c % 64)) & 1) != 0;
    };
    for (size_t c = 0; c <= channels; ++c) listed[c] = isListed(c);

    if (!forceFullPriorityOrder()) {
        if (listed[0]) system->closePriorityRelation(listed);
    } else {
        if (levels.size() > 1) throw CompileError("$Priority_declaration_must_be_on_single_line");
        if (!listed[0] && !levels.empty()) {
            std::vector<int32_t> head;
            std::vector<uint64_t> scratch;
            collectCells(levels.front().head, head, scratch);
            system->addPriorityRelation(head, {0});
            listed[0] = true;
        }
        system->closePriorityRelation(listed);
    }

    std::string message;
    if (!system->checkPriorityConsistency(message)) throw CompileError(message);
    // A model can ask for a full order that its declaration does not give.
    if (forceFullPriorityOrder() && !system->priorityOrderTotal)
        throw CompileError("Priority-order not total");
}
