#pragma once

#include "base/object.h"
#include "verifier/checker/model_checker.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace VORN {
class TimedAutomataSystem;
}

namespace server {

// The model checker is declared before the document it refers to, so that at
// exit it is released first (globals are destroyed in reverse order).

// The current model checker, built for the current model document and
// released whenever an option changes or a new model arrives.
extern base::ref<ModelChecker> currentModelChecker;

// The model document that was last loaded without errors; null when none.
extern std::unique_ptr<VORN::TimedAutomataSystem> currentDocument;

// The XML text currentDocument was loaded from; scenario queries load their
// private copy of the model from it. Set and dropped with currentDocument.
extern std::shared_ptr<const std::string> currentModelText;

// True when KELMIR_OLD_SYNTAX is defined (any value, also empty): every model
// is then read in the older syntax of the modelling language. Set before main.
extern const bool oldSyntax;

// Drops the server's reference to the current model checker; the only way the
// server lets go of one. Does nothing when there is none. The dynamic
// instances it compiled are noted: the next checker of the same model
// compiles them again, in their order, so that a concrete state written
// before still names its instance slots.
void releaseModelChecker();

// Forgets those instances: the current model is another one.
void forgetCompiledInstances();

// Makes document, read from text, the current model and runs check, which
// builds its model checker and may drop the model again. Should memory run
// out on the way, the model checker is released and the previous model and
// its text are current again before the std::bad_alloc goes on.
void replaceCurrentModel(std::unique_ptr<VORN::TimedAutomataSystem> document, std::string text,
                         const std::function<void()>& check);

// Makes the model checker of the current document when there is none (it
// compiles the model and records compile errors in the document). Throws
// ProtocolError "No system received" when there is no document either, and
// InputError when the model cannot be checked with the current options;
// no model checker is current then.
void ensureModelChecker();

// True for the errors that a model, a query or a state causes: those that
// are a ClientError (base/exceptions.h). They are the client's to hear
// about; any other exception (a Bug, a registry or printer fault, a logic
// error of a library) is an internal fault.
bool isModelError(const std::exception& error) noexcept;

// Clears what a command that failed on such an error leaves behind: the
// document's diagnostics and, with releaseChecker, the model checker, which
// the error may have left half-way through a preparation or a search (it is
// built again when needed).
void clearAfterModelError(bool releaseChecker);

// Runs f; an error that a model, a query or a state causes becomes an
// InputError, the command's error reply, after clearAfterModelError. Other
// exceptions pass unchanged.
void asInputError(const std::function<void()>& f, bool releaseChecker);

} // namespace server
