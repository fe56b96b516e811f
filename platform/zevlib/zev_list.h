// Doubly linked lists. Records embed their node first. A List holds two
// overlapping sentinels (head/tail and tail/tailPred), so a node can be
// removed without knowing its list and an empty list needs no allocation.
#pragma once
#include "zev_layout.h"

struct MinNode {
  MinNode* succ;
  MinNode* pred;
};

struct Node {
  Node* succ;
  Node* pred;
  int32_t kind;  // free for the owner's use
  char* name;    // owned copy made by AddName, or null
};
ZEV_LAYOUT(Node, name, 0x0C, 24);
ZEV_SIZE(Node, 16, 32);

struct List {
  Node* head;
  Node* tail;  // always null: the end sentinel's successor
  Node* tailPred;
};
ZEV_SIZE(List, 12, 24);

// Iterate: for (Node* n = list->head; n->succ; n = n->succ)
void NewList(List* list);
// NewList and linking a node after pred, inline for callers that make and
// link records by the thousand. The head sentinel is {head, tail}, the
// tail sentinel {tail, tailPred}.
inline void NewListInline(List* list) {
  list->head = reinterpret_cast<Node*>(&list->tail);
  list->tail = nullptr;
  list->tailPred = reinterpret_cast<Node*>(&list->head);
}
inline void LinkNodeAfter(Node* node, Node* pred) {
  Node* succ = pred->succ;
  node->succ = succ;
  node->pred = pred;
  succ->pred = node;
  pred->succ = node;
}
void AddHead(List* list, Node* node);
void AddTail(List* list, Node* node);
// Inserts node after pred; a null pred inserts at the head.
void Insert(List* list, Node* node, Node* pred);
void InsertBefore(Node* node, Node* before);
void Remove(Node* node);
Node* RemHead(List* list);  // null when empty
Node* RemTail(List* list);  // null when empty
int List_Entries(const List* list);
Node* List_Entry(const List* list, int index);  // null when out of range
int List_Empty(const List* list);
// Removes every node and frees it (its name too) with FreeMemoryZev.
void Free_List(List* list);
// Replaces the node's name by an owned copy; 0 when memory runs out.
int AddName(Node* node, const char* name);
void FreeName(Node* node);
Node* FindName(const List* list, const char* name);  // case-insensitive
