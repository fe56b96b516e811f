// Tag lists: optional arguments as {tag, value} pairs ended by TAG_DONE.
// Values are pointer-sized so a pointer travels unchanged on any target.
#pragma once
#include "zev_layout.h"

typedef uint32_t Tag;
enum : Tag {
  TAG_DONE = 0,    // ends the list
  TAG_IGNORE = 1,  // item skipped
  TAG_MORE = 2,    // value points to the next list; this one ends here
  TAG_SKIP = 3,    // skip this item and the next `value` items
  TAG_USER = 0x80000000u
};

struct TagItem {
  Tag tag;
  uintptr_t value;
};
ZEV_LAYOUT(TagItem, value, 4, 8);
ZEV_SIZE(TagItem, 8, 16);

// Steps the cursor to the next real item (following TAG_MORE, skipping
// TAG_IGNORE and TAG_SKIP); null at the end. The cursor must start at the
// list (a null cursor or list gives null).
const TagItem* NextTagItem(const TagItem** cursor);
const TagItem* FindTagItem(Tag tag, const TagItem* list);
uintptr_t GetTagData(Tag tag, uintptr_t defaultValue, const TagItem* list);
// A flat copy of the real items, allocated with AllocMemoryZev; null when out
// of memory. Free it with FreeTagItems.
TagItem* CloneTagItems(const TagItem* list);
void FreeTagItems(TagItem* list);
