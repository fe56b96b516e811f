// Hexaform SDK: the small value types every plug-in sees: time in ticks,
// intervals of time, points and colours, class ids and result codes.
#pragma once
#include <cstdint>

typedef int TimeValue;  // ticks
constexpr int TICKS_PER_SECOND = 4800;
constexpr TimeValue TIME_NegInfinity = -2147483647 - 1;
constexpr TimeValue TIME_PosInfinity = 2147483647;

// A closed range of ticks [start, end]. The empty interval is
// [TIME_NegInfinity, TIME_NegInfinity]; it holds no time at all.
class Interval {
 public:
  Interval() : start_(TIME_NegInfinity), end_(TIME_NegInfinity) {}
  Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
  TimeValue Start() const { return start_; }
  TimeValue End() const { return end_; }
  void Set(TimeValue s, TimeValue e) { start_ = s, end_ = e; }
  void SetEmpty() { start_ = end_ = TIME_NegInfinity; }
  void SetInfinite() { start_ = TIME_NegInfinity, end_ = TIME_PosInfinity; }
  bool Empty() const { return start_ == TIME_NegInfinity && end_ == TIME_NegInfinity; }
  bool InInterval(TimeValue t) const { return !Empty() && start_ <= t && t <= end_; }
  // Intersection; disjoint intervals give the empty one.
  Interval& operator&=(const Interval& other) {
    if (Empty() || other.Empty()) {
      SetEmpty();
      return *this;
    }
    TimeValue s = start_ > other.start_ ? start_ : other.start_;
    TimeValue e = end_ < other.end_ ? end_ : other.end_;
    if (s > e)
      SetEmpty();
    else
      Set(s, e);
    return *this;
  }
  bool operator==(const Interval& o) const { return start_ == o.start_ && end_ == o.end_; }
  bool operator!=(const Interval& o) const { return !(*this == o); }

 private:
  TimeValue start_, end_;
};

inline Interval FOREVER() { return Interval(TIME_NegInfinity, TIME_PosInfinity); }
inline Interval NEVER() { return Interval(); }

struct Point2 {
  float x = 0, y = 0;
  Point2() = default;
  Point2(float x_, float y_) : x(x_), y(y_) {}
};

struct Point3 {
  float x = 0, y = 0, z = 0;
  Point3() = default;
  Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  Point3 operator+(const Point3& o) const { return Point3(x + o.x, y + o.y, z + o.z); }
  Point3 operator*(float f) const { return Point3(x * f, y * f, z * f); }
};
inline Point3 operator*(float f, const Point3& p) { return p * f; }

struct AColor {
  float r = 0, g = 0, b = 0, a = 0;
  AColor() = default;
  AColor(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
};

// Identifies a plug-in class in scene files: two 32-bit words.
struct Class_ID {
  uint32_t a = 0, b = 0;
  Class_ID() = default;
  Class_ID(uint32_t a_, uint32_t b_) : a(a_), b(b_) {}
  bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
  bool operator!=(const Class_ID& o) const { return !(*this == o); }
};
typedef uint32_t SClass_ID;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;
constexpr SClass_ID UVGEN_CLASS_ID = 0xC20;
constexpr SClass_ID NOTIFY_ALL = 0xFFFFFFF0;

// Reference messages and answers.
typedef uint32_t RefMessage;
typedef uintptr_t PartID;  // wide enough for the query messages' records
enum : RefMessage {
  REFMSG_CHANGE = 0x50,
  REFMSG_GET_PARAM_NAME = 251,
  REFMSG_GET_PARAM_DIM = 252,
};
constexpr PartID PART_ALL = 0xFFF;
enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3 };

// Scene-file results.
enum IOResult { IO_OK = 0, IO_ERROR = 1, IO_END = 2 };

typedef void* HWND;
typedef void* HINSTANCE;
