#include "model/transitions.h"

#include <cstring>
#include <ostream>
#include <new>

#include "base/exceptions.h"
#include "base/hash.h"
#include "model/edge.h"

namespace {

// An interned transition lives in one block: the chain link and hash, then
// the edge pointers with their terminating null. The interned pointer is the
// address of the first edge pointer.
struct TransitionNode : HashEntry {
    const Edge** edges() noexcept { return reinterpret_cast<const Edge**>(this + 1); }
};

static_assert(sizeof(TransitionNode) % alignof(const Edge*) == 0);

// The pointer values are hashed, not the edges' contents.
uint32_t hashOf(Transition transition, size_t n) noexcept
{
    return static_cast<uint32_t>(base::murmurHash64A(transition, n * sizeof(const Edge*), 0));
}

} // namespace

HashTable& TransitionTable::table()
{
    // Never destroyed (see the class comment).
    static HashTable* instance = new HashTable();
    return *instance;
}

Transition TransitionTable::intern(Transition transition)
{
    if (transition == nullptr) throw Bug("TransitionTable::intern of a null transition");
    const size_t n = transitionSize(transition);
    const uint32_t h = hashOf(transition, n);
    HashTable& t = table();
    for (HashEntry* e = t.getChain(h); e != nullptr; e = e->next) {
        if (e->hash != h) continue;
        const Edge** edges = static_cast<TransitionNode*>(e)->edges();
        if (transitionEquals(edges, transition)) return edges;
    }
    void* block = ::operator new(sizeof(TransitionNode) + n * sizeof(const Edge*));
    TransitionNode* node = new (block) TransitionNode();
    node->hash = h;
    std::memcpy(node->edges(), transition, n * sizeof(const Edge*));
    t.insert(node);
    return node->edges();
}

void TransitionTable::clear()
{
    HashTable& t = table();
    const size_t buckets = t.getBucketCount();
    for (size_t i = 0; i < buckets; ++i) {
        HashEntry* e = t.takeBucket(i);
        while (e != nullptr) {
            HashEntry* following = e->next;
            TransitionNode* node = static_cast<TransitionNode*>(e);
            node->~TransitionNode();
            ::operator delete(node);
            e = following;
        }
    }
}

bool isControllableTransition(Transition transition)
{
    for (; *transition != nullptr; ++transition) {
        if (!(*transition)->controllable) return false;
    }
    return true;
}

void printTransition(Transition transition, std::ostream& os)
{
    for (; *transition != nullptr; ++transition) {
        (*transition)->print(os, 0);
        os << '\n';
    }
}
