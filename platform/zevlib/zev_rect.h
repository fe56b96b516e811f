// Rectangles as {x, y, width, height}. Right and bottom edges given to SetRB
// are inclusive: SetRB(l, t, r, b) covers r - l + 1 columns. A rectangle
// with width or height <= 0 is empty.
#pragma once
#include "zev_layout.h"

template <typename T>
struct ZevRectT {
  T x, y, width, height;

  void SetRB(T left, T top, T right, T bottom) {
    x = left;
    y = top;
    width = right - left + 1;
    height = bottom - top + 1;
  }
  bool Empty() const { return width <= 0 || height <= 0; }
  T Right() const { return x + width - 1; }
  T Bottom() const { return y + height - 1; }

  // Makes this the intersection with other; nonzero when it is not empty.
  int Intersect(const ZevRectT& other) {
    T l = x > other.x ? x : other.x;
    T t = y > other.y ? y : other.y;
    T r = x + width < other.x + other.width ? x + width : other.x + other.width;
    T b = y + height < other.y + other.height ? y + height : other.y + other.height;
    x = l;
    y = t;
    width = r > l ? r - l : 0;
    height = b > t ? b - t : 0;
    return !Empty();
  }

  // Makes this the smallest rectangle holding both; an empty side is ignored.
  void Union(const ZevRectT& other) {
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    T l = x < other.x ? x : other.x;
    T t = y < other.y ? y : other.y;
    T r = x + width > other.x + other.width ? x + width : other.x + other.width;
    T b = y + height > other.y + other.height ? y + height : other.y + other.height;
    x = l;
    y = t;
    width = r - l;
    height = b - t;
  }
};

typedef ZevRectT<int32_t> ZevRect;
static_assert(sizeof(ZevRect) == 16, "ZevRect size");
