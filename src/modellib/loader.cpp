#include "modellib/loader.h"

#include <exception>
#include <new>

#include "modellib/system.h"
#include "modellib/systembuilder.h"
#include "modellib/typechecker.h"
#include "modellib/xmlreader.h"

namespace VORN {

int32_t loadXmlModelText(const std::string& xml, TimedAutomataSystem& system, bool newSyntax,
                         bool keepTexts)
{
    // Bad input must never end the server: whatever the reading or the
    // checking throws (an unknown element, a truncated document, a refused
    // builder call, an internal inconsistency it provoked) becomes an error
    // of this document, and the caller keeps its previous model.
    int32_t result = 0;
    srcspan_t where;
    try {
        SystemBuilder builder(system);
        try {
            result = readXmlModelText(xml, &builder, newSyntax);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const XmlDocumentError&) {
            // Not in any text of the model: at no place.
            throw;
        } catch (const std::exception&) {
            where = srcspan_t(static_cast<int32_t>(builder.getSpanStart()),
                              static_cast<int32_t>(builder.getSpanEnd()));
            throw;
        }
        if (result == 0 && !system.hasErrors()) {
            TypeChecker checker(system, 0);
            system.accept(checker);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        system.addError(where, e.what());
    }
    // The texts served the diagnostics of the load; a loaded model would
    // otherwise hold its whole text twice.
    if (!keepTexts) system.dropSourceTexts();
    return result;
}

} // namespace VORN
