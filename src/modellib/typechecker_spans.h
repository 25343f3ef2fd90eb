#pragma once

// Where a diagnostic about a type is shown. Some wrapper nodes are made by
// the builders rather than written (the reference mark of a parameter, the
// constant prefix of an iteration variable, prefixes re-applied to the
// fields of a prefixed struct) and carry no source position; a report at
// such a node is shown at the first node below it that was written.

#include <string>

#include "modellib/typechecker.h"

namespace VORN {

inline void reportAtWrittenType(TimedAutomataSystem& system, type_t type,
                                const std::string& message)
{
    while (type.getPosition() == srcspan_t() && type.size() > 0 &&
           (type.isPrefix() || type.getKind() == nodekind_t::REF ||
            type.getKind() == nodekind_t::LABEL)) {
        type = type.get(0);
    }
    reportTypeErrorAtType(system, type, message);
}

} // namespace VORN
