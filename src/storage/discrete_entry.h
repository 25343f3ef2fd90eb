#pragma once

// Entries of the discrete storages' hash table (internal): words 0-1 the
// next entry of the bucket chain, word 2 the header, then the data. A
// handle points at the header word.

#include <cstdint>
#include <cstring>

#include "storage/bit_codec.h"
#include "storage/discrete_storage.h"

namespace storage::detail {

inline const uint32_t* pointerOf(handle_t handle) noexcept
{
    return reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(handle));
}

inline handle_t handleOf(const uint32_t* entry) noexcept
{
    return static_cast<handle_t>(reinterpret_cast<uintptr_t>(entry + 2));
}

inline void setNextEntry(uint32_t* entry, void* next) noexcept
{
    std::memcpy(entry, &next, sizeof next);
}

// out[key of r] = r for every record r on the chain from record `index`.
inline void walkChain(const void** out, const RecordArray& records, uint32_t index) noexcept
{
    const void* record = records.at(index);
    do {
        out[RecordArray::keyOf(record)] = record;
        record = records.linkOf(record);
    } while (record != nullptr);
}

} // namespace storage::detail
