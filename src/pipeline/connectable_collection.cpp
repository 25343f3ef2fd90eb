/*
 * Keeps owned pipeline elements in a singly linked list and passes init, cleanup and property
 * calls on to each of them, the last added first.
 */
#include "pipeline/pipeline.h"

#include <new>

namespace pipeline {

ConnectableCollection::~ConnectableCollection()
{
    while (head) {
        Node* node = head;
        head = node->next;
        delete node->member;
        delete node;
    }
}

void ConnectableCollection::add(Connectable* member)
{
    if (!member) return;
    Node* node = new (std::nothrow) Node{member, head};
    // The collection owns the member from the call on, so a failed node allocation deletes it
    // before throwing; the caller must not.
    if (!node) {
        delete member;
        throw std::bad_alloc();
    }
    head = node;
}

void ConnectableCollection::init()
{
    for (Node* node = head; node; node = node->next) node->member->init();
}

void ConnectableCollection::cleanup()
{
    for (Node* node = head; node; node = node->next) node->member->cleanup();
}

void ConnectableCollection::setProperty(const Property& property)
{
    for (Node* node = head; node; node = node->next) node->member->setProperty(property);
}

} // namespace pipeline
