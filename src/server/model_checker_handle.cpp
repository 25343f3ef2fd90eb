/*
 * Compiles a document into an executable system and holds the result until a reset or destruction.
 * Failures that carry a source span are recorded as errors of the document, so whoever runs
 * checkSystem must look there for the outcome.
 */
#include "server/model_checker_handle.h"

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "model/channels.h"
#include "model/transitions.h"
#include "modellib/system.h"

namespace server {

InterimModelChecker::InterimModelChecker(VORN::TimedAutomataSystem* document,
                                         const OptionRecord& options)
    : document(document), options(options)
{}

InterimModelChecker::~InterimModelChecker() { reset(); }

void InterimModelChecker::reset()
{
    compiler.reset();
    system.reset();
    // The process-wide tables hold the compiled model's channels and
    // transitions; nothing of them may outlive it.
    ChannelTable::clear();
    TransitionTable::clear();
}

void InterimModelChecker::checkSystem()
{
    try {
        // A repeated call thus starts with empty process-wide tables.
        reset();
        compiler = new Compiler(document);
        system = compiler->compileSystem();
        system->analyseProcesses();
        system->analyseClockUsage();
        system->modest = options.modest;
    } catch (const CannotEvaluateExpression& e) {
        // Needed even after compileSystem has succeeded: an error from the analysis steps must not
        // leave a half-analysed system.
        reset();
        document->addError(VORN::srcspan_t(e.getStart(), e.getEnd()), e.what(), e.getContext());
    } catch (const CompileError& e) {
        reset();
        document->addError(VORN::srcspan_t(e.getStart(), e.getEnd()), e.what(), "");
    } catch (...) {
        reset();
        throw;
    }
}

} // namespace server
