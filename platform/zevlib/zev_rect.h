// Rectangles as {x, y, width, height}. Right and bottom edges given to SetRB
// are inclusive: SetRB(l, t, r, b) covers r - l + 1 columns. A rectangle
// with width or height <= 0 is empty.
//
// Rectangles come from files and parameters as well: an edge beyond the
// type's range (x + width past its largest value) saturates instead of
// overflowing.
#pragma once
#include <limits>
#include <type_traits>

#include "zev_layout.h"

namespace zev_rect_detail {

template <typename T>
T Add(T a, T b) {
  if constexpr (std::is_integral<T>::value) {
    T sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return sum;
  } else {
    return a + b;
  }
}

template <typename T>
T Sub(T a, T b) {
  if constexpr (std::is_integral<T>::value) {
    T difference;
    if (__builtin_sub_overflow(a, b, &difference))
      return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return difference;
  } else {
    return a - b;
  }
}

}  // namespace zev_rect_detail

template <typename T>
struct ZevRectT {
  T x, y, width, height;

  void SetRB(T left, T top, T right, T bottom) {
    using namespace zev_rect_detail;
    x = left;
    y = top;
    width = Add(Sub(right, left), T(1));
    height = Add(Sub(bottom, top), T(1));
  }
  bool Empty() const { return width <= 0 || height <= 0; }
  T Right() const { return zev_rect_detail::Add(x, zev_rect_detail::Sub(width, T(1))); }
  T Bottom() const { return zev_rect_detail::Add(y, zev_rect_detail::Sub(height, T(1))); }

  // Makes this the intersection with other; nonzero when it is not empty.
  int Intersect(const ZevRectT& other) {
    using namespace zev_rect_detail;
    T l = x > other.x ? x : other.x;
    T t = y > other.y ? y : other.y;
    T right = Add(x, width), otherRight = Add(other.x, other.width);
    T bottom = Add(y, height), otherBottom = Add(other.y, other.height);
    T r = right < otherRight ? right : otherRight;
    T b = bottom < otherBottom ? bottom : otherBottom;
    x = l;
    y = t;
    width = r > l ? Sub(r, l) : 0;
    height = b > t ? Sub(b, t) : 0;
    return !Empty();
  }

  // Makes this the smallest rectangle holding both; an empty side is ignored.
  void Union(const ZevRectT& other) {
    using namespace zev_rect_detail;
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    T l = x < other.x ? x : other.x;
    T t = y < other.y ? y : other.y;
    T right = Add(x, width), otherRight = Add(other.x, other.width);
    T bottom = Add(y, height), otherBottom = Add(other.y, other.height);
    T r = right > otherRight ? right : otherRight;
    T b = bottom > otherBottom ? bottom : otherBottom;
    x = l;
    y = t;
    width = Sub(r, l);
    height = Sub(b, t);
  }
};

typedef ZevRectT<int32_t> ZevRect;
static_assert(sizeof(ZevRect) == 16, "ZevRect size");
