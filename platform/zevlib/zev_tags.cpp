/*
 * Walks tag lists through one stepper: NextTagItem follows TAG_MORE links, steps over TAG_IGNORE
 * and TAG_SKIP runs, and stops at TAG_DONE. FindTagItem, GetTagData and CloneTagItems all walk
 * through it, so they see the same real items in the same order.
 */
#include "zev_tags.h"

#include "zev_memory.h"

namespace {
// Bounds how many lists TAG_MORE may chain, so that a cycle cannot hang.
constexpr int kMaxChain = 1024;
}

const TagItem* NextTagItem(const TagItem** cursor) {
  if (!cursor || !*cursor) return nullptr;
  int chained = 0;
  for (;;) {
    const TagItem* item = *cursor;
    switch (item->tag) {
      case TAG_DONE:
        *cursor = nullptr;
        return nullptr;
      case TAG_IGNORE:
        *cursor = item + 1;
        break;
      case TAG_MORE:
        *cursor = reinterpret_cast<const TagItem*>(item->value);
        // A null link ends the walk as TAG_DONE would, and so does the 1025th link followed in one
        // call; either way the cursor is left null.
        if (!*cursor || ++chained > kMaxChain) {
          *cursor = nullptr;
          return nullptr;
        }
        break;
      case TAG_SKIP:
        *cursor = item + 1 + item->value;
        break;
      default:
        *cursor = item + 1;
        return item;
    }
  }
}

const TagItem* FindTagItem(Tag tag, const TagItem* list) {
  const TagItem* cursor = list;
  // The first real item with the tag wins, so a later duplicate is never found.
  while (const TagItem* item = NextTagItem(&cursor))
    if (item->tag == tag) return item;
  return nullptr;
}

uintptr_t GetTagData(Tag tag, uintptr_t defaultValue, const TagItem* list) {
  const TagItem* item = FindTagItem(tag, list);
  return item ? item->value : defaultValue;
}

TagItem* CloneTagItems(const TagItem* list) {
  size_t count = 0;
  const TagItem* cursor = list;
  while (NextTagItem(&cursor)) ++count;
  // The first walk counts the items and one more slot holds TAG_DONE, so an empty list still gets
  // a one-item block.
  TagItem* copy = static_cast<TagItem*>(AllocMemoryZev((count + 1) * sizeof(TagItem), 0));
  if (!copy) return nullptr;
  size_t i = 0;
  cursor = list;
  while (const TagItem* item = NextTagItem(&cursor)) copy[i++] = *item;
  copy[i] = TagItem{TAG_DONE, 0};
  return copy;
}

void FreeTagItems(TagItem* list) { FreeMemoryZev(list); }
