#pragma once

// The model checker the server holds. Until the verifier's own model checker
// is available this is a small stand-in with the same interface for what the
// server needs: it compiles the document, owns the executable model and the
// filter registry, and clears the process-wide tables when it goes.

#include "base/object.h"
#include "compiler/compiler.h"
#include "model/system.h"
#include "verifier/filter_configuration.h"
#include "verifier/option_record.h"

namespace VORN {
class TimedAutomataSystem;
}

namespace server {

class InterimModelChecker : public base::Object {
public:
    InterimModelChecker(VORN::TimedAutomataSystem* document, const OptionRecord& options);
    ~InterimModelChecker() override;
    InterimModelChecker(const InterimModelChecker&) = delete;
    InterimModelChecker& operator=(const InterimModelChecker&) = delete;

    // Compiles the model; compile and evaluation errors become errors of
    // the document, and the checker then has no system.
    void checkSystem();
    base::ref<System> getSystem() const { return system; }
    FilterConfiguration& getFilterConfiguration() { return filterConfiguration; }
    VORN::TimedAutomataSystem* getDocument() const { return document; }
    void reset();

private:
    VORN::TimedAutomataSystem* document;
    OptionRecord options;
    base::ref<Compiler> compiler;
    base::ref<System> system;
    FilterConfiguration filterConfiguration;
};

using ModelChecker = InterimModelChecker;

} // namespace server
