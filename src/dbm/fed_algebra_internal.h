#pragma once

// Helpers shared by the federation algebra sources (not a public header).

#include <cstdint>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/scratch.h"
#include "dbm/zoneblock.h"

namespace dbm::fedalg {

// Matrices of up to 16 x 16 entries stay on the stack.
using MatrixScratch = ScratchArray<bound_t, 256>;
// Mark bit matrices of up to 45 clocks stay on the stack.
using MarkScratch = ScratchArray<uint32_t, 64>;

inline bound_t entry(const bound_t* m, uint32_t dim, uint32_t i, uint32_t j)
{
    return m[static_cast<size_t>(i) * dim + j];
}

// Drops the node *link points at from a list counted by size; returns the
// node that followed it.
inline fednode_t* dropNode(fednode_t** link, uint64_t& size) noexcept
{
    fednode_t* node = *link;
    fednode_t* following = node->next;
    *link = following;
    fednode_t::destroy(node);
    --size;
    return following;
}

// A new private zone holding a copy of m (dim >= 2).
inline zone_t copyOfMatrix(const bound_t* m, uint32_t dim)
{
    zoneblock_t* b = zoneBlockPool.allocate(dim);
    b->info = dim;
    b->refCount = 1;
    copyMatrix(b->matrix(), m, size_t(dim) * dim);
    return zone_t::adopt(b);
}

// Whether two closed, non-empty matrices share a point. The pair test over
// opposite entries is exact up to two clocks; beyond, a contradiction can
// need a cycle through four clocks, so a passed pair test is confirmed on a
// scratch intersection.
bool matricesIntersect(const bound_t* a, const bound_t* b, uint32_t dim);

} // namespace dbm::fedalg
