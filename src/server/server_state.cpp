/*
 * Holds the server's one current model in shared globals: its document, its text and the checker
 * built from them on demand. ensureModelChecker builds that checker; releaseModelChecker drops it
 * but saves its compiled instances, which the next checker compiles again. Both ensureModelChecker
 * and asInputError turn a ClientError into an InputError and let other exceptions through.
 */
#include "server/server_state.h"

#include "base/exceptions.h"
#include "modellib/system.h"
#include "server/options.h"
#include "server/protocol.h"

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace server {

const bool oldSyntax = std::getenv("KELMIR_OLD_SYNTAX") != nullptr;

base::ref<ModelChecker> currentModelChecker;
std::unique_ptr<VORN::TimedAutomataSystem> currentDocument;
std::shared_ptr<const std::string> currentModelText;

namespace {

// The dynamic instances the checkers of the current model have compiled.
std::vector<Compiler::CompiledInstance> compiledInstances;

} // namespace

void releaseModelChecker()
{
    if (!currentModelChecker) return;
    // Without a compiler the list saved earlier stays as it is.
    if (const Compiler* compiler = currentModelChecker->getCompiler())
        compiledInstances = compiler->compiledInstances;
    currentModelChecker.reset();
}

void forgetCompiledInstances() { compiledInstances.clear(); }

// Release the checker before calling this: while one is current, ensureModelChecker returns at
// once, so the old model's checker would stay in use. Only running out of memory brings the
// previous model back; after any other exception from check the new one stays current.
void replaceCurrentModel(std::unique_ptr<VORN::TimedAutomataSystem> document, std::string text,
                         const std::function<void()>& check)
{
    std::unique_ptr<VORN::TimedAutomataSystem> previousDocument = std::move(currentDocument);
    std::shared_ptr<const std::string> previousText = std::move(currentModelText);
    std::vector<Compiler::CompiledInstance> previousInstances = std::move(compiledInstances);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    forgetCompiledInstances();
    try {
        currentDocument = std::move(document);
        currentModelText = std::make_shared<const std::string>(std::move(text));
        check();
    } catch (const std::bad_alloc&) {
        // This must come before the restoring, since it may overwrite compiledInstances with those
        // of the rejected model.
        releaseModelChecker();
        currentDocument = std::move(previousDocument);
        currentModelText = std::move(previousText);
        compiledInstances = std::move(previousInstances);
        throw;
    }
}

void ensureModelChecker()
{
    if (currentModelChecker) return;
    if (!currentDocument) throw ProtocolError("No system received");
    base::ref<ModelChecker> checker(new ModelChecker(currentDocument.get(), serverOptions));
    checker->setModelText(currentModelText, !oldSyntax);
    // Current before it is checked, so both handlers below have to release it.
    currentModelChecker = checker;
    try {
        currentModelChecker->checkSystem();
        if (!compiledInstances.empty()) {
            Compiler* compiler = currentModelChecker->getCompiler();
            if (compiler == nullptr) throw Bug("A checked model without its compiler");
            compiler->recompileInstances(compiledInstances);
        }
    } catch (const ClientError& e) {
        // The model asks for what the checker cannot do with the options
        // set (a fastest trace with clock differences, say): the client can
        // change either, so it is told, and the server goes on.
        releaseModelChecker();
        throw InputError(e.what());
    } catch (...) {
        // A checker that failed half-way is never left current.
        releaseModelChecker();
        throw;
    }
}

bool isModelError(const std::exception& error) noexcept
{
    return dynamic_cast<const ClientError*>(&error) != nullptr;
}

void clearAfterModelError(bool releaseChecker)
{
    if (currentDocument) {
        currentDocument->clearErrors();
        currentDocument->clearWarnings();
    }
    if (releaseChecker) releaseModelChecker();
}

void asInputError(const std::function<void()>& f, bool releaseChecker)
{
    try {
        f();
    } catch (const std::exception& e) {
        // The bare throw keeps the exception's own type.
        if (!isModelError(e)) throw;
        // parseQuery passes false and keeps the checker; runQuery passes true, so the next command
        // builds a new one.
        clearAfterModelError(releaseChecker);
        throw InputError(e.what());
    }
}

} // namespace server
