/*
 * Doubly linked lists with sentinels. The List's own fields act as a head and a tail node, so a
 * walk runs from head until it reaches a node whose succ is null. Insert links after a
 * predecessor, and Remove unlinks a node and clears its links. Node names are heap copies that the
 * node owns.
 */
#include "zev_list.h"

#include <strings.h>

#include <cstring>

#include "zev_memory.h"

namespace {
// The head sentinel is {head, tail}.
Node* HeadSentinel(List* l) { return reinterpret_cast<Node*>(&l->head); }
}  // namespace

void NewList(List* list) { NewListInline(list); }

// A null pred inserts at the front, after the head sentinel.
void Insert(List* list, Node* node, Node* pred) { LinkNodeAfter(node, pred ? pred : HeadSentinel(list)); }

void AddHead(List* list, Node* node) { Insert(list, node, nullptr); }
void AddTail(List* list, Node* node) { Insert(list, node, list->tailPred); }

void InsertBefore(Node* node, Node* before) {
  Node* pred = before->pred;
  node->succ = before;
  node->pred = pred;
  pred->succ = node;
  before->pred = node;
}

void Remove(Node* node) {
  node->pred->succ = node->succ;
  node->succ->pred = node->pred;
  node->succ = nullptr;
  node->pred = nullptr;
}

Node* RemHead(List* list) {
  Node* n = list->head;
  // In an empty list, head is the tail sentinel, whose succ is null.
  if (!n->succ) return nullptr;
  Remove(n);
  return n;
}

Node* RemTail(List* list) {
  Node* n = list->tailPred;
  // In an empty list, tailPred is the head sentinel, whose pred is null.
  if (!n->pred) return nullptr;
  Remove(n);
  return n;
}

int List_Entries(const List* list) {
  int count = 0;
  for (Node* n = list->head; n->succ; n = n->succ) ++count;
  return count;
}

Node* List_Entry(const List* list, int index) {
  if (index < 0) return nullptr;
  for (Node* n = list->head; n->succ; n = n->succ)
    if (index-- == 0) return n;
  return nullptr;
}

int List_Empty(const List* list) { return list->head->succ == nullptr; }

// Every node is freed with FreeMemoryZev, so this fits only lists whose nodes came from
// AllocMemoryZev.
void Free_List(List* list) {
  while (Node* n = RemHead(list)) {
    FreeName(n);
    FreeMemoryZev(n);
  }
}

// A null name just clears the old one. When the copy fails, the old name is kept and 0 is
// answered.
int AddName(Node* node, const char* name) {
  char* copy = nullptr;
  if (name) {
    size_t len = std::strlen(name);
    copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
    if (!copy) return 0;
    std::memcpy(copy, name, len + 1);
  }
  FreeName(node);
  node->name = copy;
  return 1;
}

void FreeName(Node* node) {
  if (node->name) FreeMemoryZev(node->name);
  node->name = nullptr;
}

Node* FindName(const List* list, const char* name) {
  for (Node* n = list->head; n->succ; n = n->succ)
    if (n->name && name && strcasecmp(n->name, name) == 0) return n;
  return nullptr;
}
