#include "server/server_state.h"

#include <cstdlib>

namespace server {

const bool oldSyntax = std::getenv("KELMIR_OLD_SYNTAX") != nullptr;

base::ref<base::Object> currentModelChecker;

void releaseModelChecker() { currentModelChecker.reset(); }

} // namespace server
