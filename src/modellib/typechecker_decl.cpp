// Checks of declared types and of global and template variables with
// their initialisers.

#include <vector>

#include "modellib/typechecker.h"
#include "modellib/typechecker_spans.h"
#include "modellib/typerelations.h"

namespace VORN {

namespace {

// A reference may be taken to a value, an array, a structure, a channel or
// a clock.
bool isReferable(const type_t& type)
{
    return type.isIntegral() || type.is(nodekind_t::ARRAY) || type.is(nodekind_t::RECORD) ||
           type.is(nodekind_t::CHANNEL) || type.is(nodekind_t::CLOCK) ||
           type.is(nodekind_t::SCALAR) || type.is(nodekind_t::DOUBLE);
}

// The error of a prefix written before a type it does not apply to, or null
// where it applies (or the node is no such prefix).
const char* misplacedPrefix(const type_t& type)
{
    switch (type.getKind()) {
    case nodekind_t::CONSTANT:
        return type.is(nodekind_t::CLOCK) ? "$Prefix_const_not_allowed_for_clocks" : nullptr;
    case nodekind_t::META:
        return type.is(nodekind_t::CLOCK) ? "$Prefix_meta_not_allowed_for_clocks" : nullptr;
    case nodekind_t::REF:
        return isReferable(type) ? nullptr : "$Reference_to_this_type_not_allowed";
    case nodekind_t::URGENT:
        return type.is(nodekind_t::LOCATION) || type.is(nodekind_t::CHANNEL)
                   ? nullptr
                   : "$Prefix_urgent_only_allowed_for_locations_and_channels";
    case nodekind_t::COMMITTED:
        return type.is(nodekind_t::LOCATION) ? nullptr
                                             : "$Prefix_committed_only_allowed_for_locations";
    case nodekind_t::BROADCAST:
        return type.is(nodekind_t::CHANNEL) ? nullptr
                                            : "$Prefix_broadcast_only_allowed_for_channels";
    case nodekind_t::HYBRID:
        return type.is(nodekind_t::CLOCK) ||
                       (type.is(nodekind_t::ARRAY) && type.elementType().is(nodekind_t::CLOCK))
                   ? nullptr
                   : "$Prefix_hybrid_only_allowed_for_clocks";
    default: return nullptr;
    }
}

} // namespace

// Where a prefix or a kind may stand. The flags only become true in the
// recursion: constOrMeta below a const or meta prefix and inside a struct
// (whose fields are thus restricted like constants), insideStruct inside a
// struct.
void TypeChecker::checkType(const type_t& type, bool constOrMeta, bool insideStruct)
{
    if (type.isUnknown()) return;
    switch (type.getKind()) {
    case nodekind_t::CONSTANT:
    case nodekind_t::META:
        if (const char* error = misplacedPrefix(type)) reportAtWrittenType(*system, type, error);
        checkType(type.get(0), true, insideStruct);
        return;

    case nodekind_t::REF:
    case nodekind_t::URGENT:
    case nodekind_t::COMMITTED:
    case nodekind_t::BROADCAST:
    case nodekind_t::HYBRID:
        if (const char* error = misplacedPrefix(type)) reportAtWrittenType(*system, type, error);
        checkType(type.get(0), constOrMeta, insideStruct);
        return;

    case nodekind_t::LABEL: checkType(type.get(0), constOrMeta, insideStruct); return;

    case nodekind_t::ARRAY: {
        const type_t size = type.getArraySize();
        if (size.is(nodekind_t::RANGE)) {
            checkType(size, false, false);
        } else {
            reportAtWrittenType(*system, type, "$Invalid_array_size");
        }
        checkType(type.get(0), constOrMeta, insideStruct);
        return;
    }

    case nodekind_t::RANGE: checkRange(type); return;

    case nodekind_t::RECORD:
        for (uint32_t i = 0; i < type.fieldCount(); ++i) checkType(type.getSub(i), true, true);
        return;

    case nodekind_t::DOUBLE:
        if (insideStruct) {
            reportAtWrittenType(*system, type, "$This_type_cannot_be_declared_inside_a_struct");
        }
        return;

    case nodekind_t::INT:
    case nodekind_t::BOOL: return;

    default:
        if (constOrMeta) {
            reportAtWrittenType(*system, type, "$This_type_cannot_be_declared_const_or_meta");
        }
        return;
    }
}

// A range is over integers or a scalar set, its bounds integers known at
// compile time.
void TypeChecker::checkRange(const type_t& type)
{
    if (!type.is(nodekind_t::INT) && !type.is(nodekind_t::SCALAR)) {
        reportAtWrittenType(*system, type, "$Range_over_this_type_not_allowed");
    }
    const auto [lower, upper] = type.getRange();
    for (const expression_t& bound : {lower, upper}) {
        if (bound.empty() || !checkExpression(bound)) continue;
        if (!bound.getType().is(nodekind_t::INT)) {
            reportTypeError(*system, bound, "$Integer_expected");
        }
        if (!isCompileTimeComputable(bound)) {
            reportTypeError(*system, bound, "$Must_be_computable_at_compile_time");
        }
    }
}

void TypeChecker::visitVariable(vardecl_t& variable)
{
    checkType(variable.symbol.getType(), false, false);

    expression_t& init = variable.initialiser;
    if (init.isDynamic() || init.hasDynamicPart()) {
        reportTypeError(*system, init, "Dynamic constructions cannot be used as initialisers");
        return;
    }
    if (init.empty() || !checkExpression(init)) return;
    if (!isCompileTimeComputable(init)) {
        reportTypeError(*system, init, "$Must_be_computable_at_compile_time");
        return;
    }
    if (init.writesAnyVariable()) {
        reportTypeError(*system, init, "$Initialiser_must_be_side-effect_free");
        return;
    }
    init = checkInitialiser(variable.symbol.getType(), init);
}

// Brings an initialiser into the shape of the declared type: arrays and
// structs get list expressions whose elements stand in element or field
// order, so that the compiler can take them one by one.
expression_t TypeChecker::checkInitialiser(const type_t& type, const expression_t& init)
{
    if (typing::areAssignmentCompatible(type, init.getType(), true)) return init;

    const bool isList = init.getKind() == nodekind_t::LIST;
    if (type.is(nodekind_t::ARRAY) && isList) {
        const type_t element = type.getSub();
        const type_t listType = init.getType();
        std::vector<expression_t> converted;
        converted.reserve(init.getSize());
        for (uint32_t i = 0; i < init.getSize(); ++i) {
            if (!listType.fieldLabel(i).empty()) {
                reportTypeError(*system, init[i], "$Field_name_not_allowed_in_array_initialiser");
            }
            converted.push_back(checkInitialiser(element, init[i]));
        }
        return expression_t::createNary(nodekind_t::LIST, converted, init.getPosition(), type);
    }

    // A list for a type that has no fields (an int, a clock, ...) is as
    // wrong as a plain value for an array: counting the wrapper nodes of
    // such a type as its fields would only give misleading messages.
    if (type.is(nodekind_t::RECORD)) {
        const uint32_t fields = type.fieldCount();
        std::vector<expression_t> slots(fields);
        const uint32_t elements = isList ? init.getSize() : 0;
        const type_t listType = init.getType();
        uint32_t index = 0;
        for (uint32_t i = 0; i < elements; ++i, ++index) {
            const expression_t& element = init[i];
            const std::string name = listType.fieldLabel(i);
            if (!name.empty()) {
                const int32_t field = type.fieldIndex(name);
                if (field < 0) {
                    reportTypeError(*system, element, "$Unknown_field");
                    break;
                }
                index = static_cast<uint32_t>(field);
            }
            if (index >= fields) {
                reportTypeError(*system, element, "$Too_many_elements_in_initialiser");
                break;
            }
            if (slots[index].empty()) {
                slots[index] = checkInitialiser(type.getSub(index), element);
            } else {
                reportTypeError(*system, element, "$Multiple_initialisers_for_field");
            }
        }
        for (const expression_t& slot : slots) {
            if (slot.empty()) {
                reportTypeError(*system, init, "$Incomplete_initialiser");
                break;
            }
        }
        return expression_t::createNary(nodekind_t::LIST, slots, init.getPosition(), type);
    }

    reportTypeError(*system, init, "$Invalid_initialiser");
    return init;
}

} // namespace VORN
