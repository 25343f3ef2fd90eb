#include "server/server_state.h"

#include "modellib/system.h"
#include "server/options.h"
#include "server/protocol.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace server {

const bool oldSyntax = std::getenv("KELMIR_OLD_SYNTAX") != nullptr;

base::ref<ModelChecker> currentModelChecker;
std::unique_ptr<VORN::TimedAutomataSystem> currentDocument;
std::shared_ptr<const std::string> currentModelText;

void releaseModelChecker() { currentModelChecker.reset(); }

void replaceCurrentModel(std::unique_ptr<VORN::TimedAutomataSystem> document, std::string text,
                         const std::function<void()>& check)
{
    std::unique_ptr<VORN::TimedAutomataSystem> previousDocument = std::move(currentDocument);
    std::shared_ptr<const std::string> previousText = std::move(currentModelText);
    try {
        currentDocument = std::move(document);
        currentModelText = std::make_shared<const std::string>(std::move(text));
        check();
    } catch (const std::bad_alloc&) {
        releaseModelChecker();
        currentDocument = std::move(previousDocument);
        currentModelText = std::move(previousText);
        throw;
    }
}

void ensureModelChecker()
{
    if (currentModelChecker) return;
    if (!currentDocument) throw ProtocolError("No system received");
    base::ref<ModelChecker> checker(new ModelChecker(currentDocument.get(), serverOptions));
    checker->setModelText(currentModelText, !oldSyntax);
    currentModelChecker = checker;
    try {
        currentModelChecker->checkSystem();
    } catch (...) {
        // A checker that failed half-way is never left current.
        releaseModelChecker();
        throw;
    }
}

} // namespace server
