#pragma once

#include <cstdint>

namespace VORN {

// How the channels of a document synchronise: as sender and receivers (IO)
// or all partners of a channel at once (CSP); none until a synchronisation
// shows which. The numbers are those the document's dumps print.
enum class SyncMode : int32_t {
    NONE = 0,
    IO = 1,
    CSP = 2,
};

} // namespace VORN
