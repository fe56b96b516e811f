#include "channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "external_tools.h"
#include "notify.h"
#include "object_node.h"
#include "test_files.h"
#include "zev_memory.h"

namespace {

ChannelRange g_Open = {0, {}, -1e30, 1e30, 2, 0, {}, 0, 0, 1, 1, 1, 10, nullptr};
ChannelRange g_Unit = {0, {}, 0.0, 1.0, 2, 0, {}, 0, 0, 1, 1, 0.01, 0.1, nullptr};

int g_Reading = 0;
int Reading() { return g_Reading; }

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Reading = 0;
    ChannelHooks hooks{};
    hooks.projectReading = Reading;
    Channel_SetHooks(&hooks);
    baseline_ = LiveBlocksZev();
    ChannelGroup_New(&docRoot_, nullptr, "Doc");
    Channel_SetOwner(&docRoot_, nullptr, OWNER_DOCUMENT);
    docRoot_.id = 1;
    ChannelGroup_New(&objRoot_, &docRoot_, "Object");
    Channel_SetOwner(&objRoot_, &objRoot_, OWNER_OBJECT);
    objRoot_.extra = &activity_;
    activity_ = {0, 10, 20, 0, 0};
    Notify_Dispatch();
  }
  void TearDown() override {
    Channel_FreeTree(&docRoot_);
    EXPECT_EQ(LiveBlocksZev(), baseline_) << "channels or keys leaked";
    Channel_SetHooks(nullptr);
    Notify_Dispatch();
  }
  // A value channel under the object with one key (frame, value).
  Channel* Value(double* v, const char* name = "V", ChannelRange* range = &g_Open, int32_t frame = 0,
                 Channel* parent = nullptr) {
    Channel* c = Channel_New(nullptr, parent ? parent : &objRoot_, name, v, range, 1, frame);
    EXPECT_NE(c, nullptr);
    return c;
  }
  static void Key(Channel* c, int32_t frame, double value, int32_t kind = 0) {
    ::Key* k = Channel_SetKeyTags(c, frame, SETKEY_VALUE, &value, 0);
    ASSERT_NE(k, nullptr);
    if (kind) {
      k->kind = kind;
      Channel_ComputeCoefficients(c);
    }
  }
  static std::vector<int32_t> Frames(const Channel* c) {
    std::vector<int32_t> f;
    for (::Key* k = Key_First(c); k; k = Key_Next(k)) f.push_back(k->frame);
    return f;
  }

  Channel docRoot_;
  Channel objRoot_;
  ActivityBlock activity_;
  long baseline_ = 0;
};

TEST_F(ChannelTest, NewChannelsStartWithOneKeyAtTheirFrame) {
  double v = 0.75;
  Channel* c = Value(&v, "Opacity", &g_Unit, 7);
  EXPECT_STREQ(Channel_Name(c), "Opacity");
  EXPECT_EQ(c->parent, &objRoot_);
  EXPECT_EQ(Channel_FirstChild(&objRoot_), c);
  EXPECT_EQ(c->flags, uint32_t(CHANNEL_ALLOCATED));
  EXPECT_EQ(c->defaultKeyKind, KEY_BEZIER);
  EXPECT_EQ(c->initialValue, 0.75);
  ASSERT_EQ(Frames(c), std::vector<int32_t>{7});
  ::Key* k = Key_First(c);
  EXPECT_EQ(k->value, 0.75);
  EXPECT_EQ(k->kind, KEY_BEZIER);
  EXPECT_EQ(k->inWeight, 1.0);
  EXPECT_EQ(k->outWeight, 1.0);
  EXPECT_EQ(k->valueD, 0.75);
  EXPECT_EQ(Channel_ValueAt(c, -100), 0.75);

  double s = 2;
  Channel* fixed = Channel_New(nullptr, &objRoot_, "Static", &s, &g_Open, 0, 0);
  EXPECT_EQ(fixed->flags, uint32_t(CHANNEL_ALLOCATED | CHANNEL_STATIC));

  Channel* group = ChannelGroup_New(nullptr, &objRoot_, "Group");
  EXPECT_EQ(group->flags, 0x2A0u);
  EXPECT_EQ(Key_First(group), nullptr);
  Channel embedded;
  std::memset(&embedded, 0x5A, sizeof embedded);
  ChannelGroup_New(&embedded, nullptr, "Embedded");
  EXPECT_EQ(embedded.flags, 0x280u);
  EXPECT_EQ(embedded.parent, nullptr);
  EXPECT_EQ(embedded.owner, nullptr);
  Channel_FreeTree(&embedded);

  SetAllocFailureZev(0);
  EXPECT_EQ(Channel_New(nullptr, &objRoot_, "none", &v, &g_Unit, 1, 0), nullptr);
  SetAllocFailureZev(-1);
}

TEST_F(ChannelTest, AssignIdTakesOneMoreThanTheLargestSibling) {
  double v = 0;
  Channel* a = Value(&v, "a");
  Channel_AssignId(a);
  EXPECT_EQ(a->id, 1u);
  a->id = 41;
  Channel* b = Value(&v, "b");
  Channel_AssignId(b);
  EXPECT_EQ(b->id, 42u);
  Channel_AssignId(a);  // its own id does not count
  EXPECT_EQ(a->id, 43u);
}

TEST_F(ChannelTest, TwoSmoothKeysEvaluateLinearly) {
  double v = 0;
  Channel* c = Value(&v);
  Key_First(c)->kind = KEY_SMOOTH;
  Key(c, 10, 10.0);
  EXPECT_EQ(Key_Last(c)->kind, KEY_SMOOTH);  // the kind of the key before
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 5), 5.0);
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 2.5), 2.5);
  // Before the first key and after the last the end values hold.
  EXPECT_EQ(Channel_ValueAt(c, -4), 0.0);
  EXPECT_EQ(Channel_ValueAt(c, 14), 10.0);
  EXPECT_EQ(Channel_ValueAt(c, std::nan("")), 0.0);
  // Extrapolation continues the last segment's slope.
  c->flags |= CHANNEL_EXTRAPOLATE;
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 14), 14.0);
  EXPECT_EQ(Channel_ValueAt(c, -4), 0.0);  // only beyond the last key
}

TEST_F(ChannelTest, StaticLockedAndKeylessChannelsGiveTheLiveValue) {
  double v = 5;
  Channel* c = Value(&v, "unit", &g_Unit);
  Key(c, 10, 0.5);
  v = 7;  // outside the range
  c->flags |= CHANNEL_STATIC;
  EXPECT_EQ(Channel_ValueAt(c, 3), 7.0);  // not clamped
  c->flags &= ~uint32_t(CHANNEL_STATIC);
  c->flags |= CHANNEL_LOCKED;
  EXPECT_EQ(Channel_ValueAt(c, 3), 7.0);
  c->flags &= ~uint32_t(CHANNEL_LOCKED);
  EXPECT_EQ(Channel_ValueAt(c, 10), 0.5);
  Channel_FreeKeys(c);
  EXPECT_EQ(Channel_ValueAt(c, 3), 1.0);  // clamped to the range
  v = -2;
  EXPECT_EQ(Channel_ValueAt(c, 3), 0.0);
  v = 1.0;  // the maximum itself is returned as the maximum
  EXPECT_EQ(Channel_ValueAt(c, 3), 1.0);
  EXPECT_EQ(Channel_ValueAt(nullptr, 3), 0.0);
}

TEST_F(ChannelTest, HoldKeysAndHoldChannelsStep) {
  double v = 1;
  Channel* c = Value(&v);
  Key(c, 10, 3);
  Key(c, 20, 8);
  Key(c, 30, 2);
  Key_First(c)->kind = KEY_HOLD;
  Channel_ComputeCoefficients(c);
  EXPECT_EQ(Channel_ValueAt(c, 9.99), 1.0);
  EXPECT_NE(Channel_ValueAt(c, 15), 3.0);
  c->flags |= CHANNEL_HOLD;
  Channel_ComputeCoefficients(c);
  EXPECT_EQ(Channel_ValueAt(c, 15), 3.0);
  EXPECT_EQ(Channel_ValueAt(c, 29.5), 8.0);
  EXPECT_EQ(Channel_ValueAt(c, 30), 2.0);
}

// An independent Bezier evaluation: the control points of the segment from
// key K to key N are K + out/3 and N - in/3 in (frame, value); the frame is
// solved for the curve parameter by bisection.
double BezierReference(const ::Key* k, const ::Key* n, double t) {
  double x0 = k->frame, x1 = k->frame + k->outTime / 3, x2 = n->frame - n->inTime / 3, x3 = n->frame;
  double y0 = k->value, y1 = k->value + k->outValue / 3, y2 = n->value - n->inValue / 3, y3 = n->value;
  auto bez = [](double p0, double p1, double p2, double p3, double u) {
    double w = 1 - u;
    return w * w * w * p0 + 3 * w * w * u * p1 + 3 * w * u * u * p2 + u * u * u * p3;
  };
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    (bez(x0, x1, x2, x3, mid) < t ? lo : hi) = mid;
  }
  return bez(y0, y1, y2, y3, 0.5 * (lo + hi));
}

TEST_F(ChannelTest, BezierKeysFollowTheCurveThroughTheirTangents) {
  double v = 0;
  Channel* c = Value(&v);
  Key(c, 6, 10);
  Key(c, 9, -4);
  Key(c, 30, 2);
  Key(c, 31, 5);
  // Weights and slope offsets shape the tangents.
  ::Key* second = Key_Next(Key_First(c));
  second->outWeight = 1.7;
  second->inWeight = 0.4;
  second->outSlopeOffset = 0.8;
  Channel_ComputeCoefficients(c);
  for (::Key* k = Key_First(c); Key_Next(k); k = Key_Next(k)) {
    ::Key* n = Key_Next(k);
    for (int i = 0; i <= 16; ++i) {
      double t = k->frame + (n->frame - k->frame) * i / 16.0;
      EXPECT_NEAR(Channel_ValueAt(c, t), BezierReference(k, n, t), 1e-9) << "frame " << t;
    }
  }
}

TEST_F(ChannelTest, TangentsFollowTheNeighboursWeightsAndOffsets) {
  double v = 0;
  Channel* c = Value(&v);
  Key(c, 10, 4);
  Key(c, 40, 1);
  ::Key* k0 = Key_First(c);
  ::Key* k1 = Key_Next(k0);
  ::Key* k2 = Key_Next(k1);
  k1->outWeight = 2;
  k1->inSlopeOffset = 0.5;
  Channel_ComputeCoefficients(c);
  // The first key: half its segment; the in-tangent is a marker.
  EXPECT_EQ(k0->outTime, 5);
  EXPECT_EQ(k0->outValue, 2);
  EXPECT_EQ(k0->inTime, 1234.0);
  EXPECT_EQ(k0->inValue, 4321.0);
  // The middle key: base = (20, 0.5), u = 2 * 10 / 40 - 1 = -0.5.
  EXPECT_DOUBLE_EQ(k1->inTime, 10);
  EXPECT_DOUBLE_EQ(k1->inValue, 10 * 0.5 + 0.25);
  // out.time = 20 x 1.5 x 2 = 60: its third stays inside the next segment.
  EXPECT_DOUBLE_EQ(k1->outTime, 60);
  EXPECT_DOUBLE_EQ(k1->outValue, 0.75 * 2);
  EXPECT_EQ(k2->outTime, 1234.0);
  EXPECT_DOUBLE_EQ(k2->inTime, 15);
  EXPECT_DOUBLE_EQ(k2->inValue, -1.5);
  // A weight that would carry the handle past the neighbour is cut back.
  k1->outWeight = 5;  // 150 / 3 = 50 > 30
  Channel_ComputeCoefficients(c);
  EXPECT_DOUBLE_EQ(k1->outTime, 90);
  EXPECT_DOUBLE_EQ(k1->timeC, 90);
  EXPECT_DOUBLE_EQ(k1->timeD, 10);
  // The last key's cubics are constant.
  EXPECT_EQ(k2->valueD, 1);
  EXPECT_EQ(k2->valueC, 0);
  EXPECT_EQ(k2->timeD, 40);
}

TEST_F(ChannelTest, ThreeSmoothKeysUseBezierValueCurves) {
  double v = 0;
  Channel* smooth = Value(&v, "smooth");
  Key(smooth, 10, 8);
  Key(smooth, 20, 2);
  double w = 0;
  Channel* bezier = Value(&w, "bezier");
  Key(bezier, 10, 8);
  Key(bezier, 20, 2);
  for (::Key* k = Key_First(smooth); k; k = Key_Next(k)) k->kind = KEY_SMOOTH;
  Channel_ComputeCoefficients(smooth);
  for (::Key *a = Key_First(smooth), *b = Key_First(bezier); a; a = Key_Next(a), b = Key_Next(b)) {
    EXPECT_EQ(a->valueA, b->valueA);
    EXPECT_EQ(a->valueB, b->valueB);
    EXPECT_EQ(a->valueC, b->valueC);
    EXPECT_EQ(a->valueD, b->valueD);
  }
  // Not a straight line between the keys.
  EXPECT_GT(std::fabs(Channel_ValueAt(smooth, 5) - 4.0), 0.01);
}

TEST_F(ChannelTest, SolveTimeHandlesEveryDegree) {
  // The key frame of the cubic 5f^3 + 5f: R is 0 there and the root is 0.
  EXPECT_NEAR(Bezier_SolveTime(5, 0, 5, 0, 0), 0.0, 1e-12);
  EXPECT_NEAR(Bezier_SolveTime(5, 0, 5, 0, 10), 1.0, 1e-12);
  // Linear: (t - d) / c, not limited to [0, 1].
  EXPECT_DOUBLE_EQ(Bezier_SolveTime(0, 0, 10, 0, 15), 1.5);
  EXPECT_DOUBLE_EQ(Bezier_SolveTime(0, 0, 10, 0, 4), 0.4);
  // Quadratic without linear term: the segment must move.
  EXPECT_NEAR(Bezier_SolveTime(0, 1, 0, 0, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(Bezier_SolveTime(0, -2, 3, 1, 1.5), (3 - std::sqrt(5.0)) / 4, 1e-12);
  // No real solution, or nothing to solve: f = 0.
  EXPECT_EQ(Bezier_SolveTime(0, 1, 0, 0, -1), 0.0);
  EXPECT_EQ(Bezier_SolveTime(0, 0, 0, 3, 7), 0.0);
  // Three real roots: the first in [0, 1] is taken.
  double f = Bezier_SolveTime(1, -1.5, 0.56, 0, 0.0);  // roots 0, 0.7, 0.8
  EXPECT_NEAR(f, 0.0, 1e-9);
  f = Bezier_SolveTime(1, -1.5, 0.56, 0, 0.03);
  EXPECT_NEAR(((f - 1.5) * f + 0.56) * f, 0.03, 1e-9);
  EXPECT_GE(f, 0);
  EXPECT_LE(f, 1);
}

TEST_F(ChannelTest, SolveTimeInvertsMonotoneTimeCurves) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> handle(0.0, 3.0);
  for (int i = 0; i < 2000; ++i) {
    // A time curve from frame 0 to frame h with handles inside the segment,
    // as the tangent step makes them.
    double h = 1 + i % 37, dto = handle(rng) * h, dti = handle(rng) * h;
    double a = dti - 2 * h + dto, b = -dti - 2 * dto + 3 * h, c = dto, d = 0;
    double target = h * (i % 101) / 100.0;
    double f2 = Bezier_SolveTime(a, b, c, d, target);
    EXPECT_NEAR(((a * f2 + b) * f2 + c) * f2 + d, target, 1e-7 * h) << i;
    EXPECT_GE(f2, -1e-12);
    EXPECT_LE(f2, 1 + 1e-12);
  }
}

// Debian's interpreter, where python3-scipy installs, before any other on the path.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool HaveScipy() { return RunCommand(Python() + " -c 'import scipy.interpolate' >/dev/null 2>&1"); }

struct SplineCase {
  std::vector<double> ys;  // values at the key indices 0 .. n-1
  std::vector<double> xs;  // where to evaluate, in key-index units
};

// SciPy's not-a-knot spline for every case, in one interpreter run.
std::vector<std::vector<double>> ScipySplines(const std::vector<SplineCase>& cases) {
  TempDir dir;
  std::ofstream in(dir.File("in.txt"));
  in.precision(17);
  for (const SplineCase& c : cases) {
    for (double y : c.ys) in << y << ' ';
    in << '\n';
    for (double x : c.xs) in << x << ' ';
    in << '\n';
  }
  in.close();
  std::ofstream script(dir.File("spline.py"));
  script << "import sys\n"
            "import numpy as np\n"
            "from scipy.interpolate import CubicSpline\n"
            "lines = open(sys.argv[1]).read().split('\\n')\n"
            "for i in range(0, len(lines) - 1, 2):\n"
            "    ys = np.array([float(v) for v in lines[i].split()])\n"
            "    xs = np.array([float(v) for v in lines[i + 1].split()])\n"
            "    s = CubicSpline(np.arange(len(ys), dtype=float), ys, bc_type='not-a-knot')\n"
            "    print(' '.join(repr(float(v)) for v in s(xs)))\n";
  script.close();
  std::string out;
  if (!RunCommand(Python() + " " + ShellQuote(dir.File("spline.py")) + " " + ShellQuote(dir.File("in.txt")), &out))
    return {};
  std::vector<std::vector<double>> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream parse(line);
    std::vector<double> values;
    double v;
    while (parse >> v) values.push_back(v);
    result.push_back(values);
  }
  return result;
}

TEST_F(ChannelTest, SmoothKeysAgreeWithANotAKnotSplineOverTheKeyIndex) {
  if (!HaveScipy()) GTEST_SKIP() << "python3-scipy is not installed (tools/install-deps.sh test)";
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> value(-50, 50);
  std::uniform_int_distribution<int> gap(1, 9);
  std::vector<Channel*> channels;
  std::vector<double> lives(8);
  std::vector<std::vector<double>> times;
  std::vector<SplineCase> cases;
  const int counts[] = {4, 5, 6, 7, 9, 16, 31, 4};
  for (int ci = 0; ci < 8; ++ci) {
    int n = counts[ci];
    lives[ci] = value(rng);
    Channel* c = Value(&lives[ci], "smooth", &g_Open, 0);
    Key_First(c)->kind = KEY_SMOOTH;
    std::vector<int32_t> frames{0};
    SplineCase sc;
    sc.ys.push_back(lives[ci]);
    for (int i = 1; i < n; ++i) {
      frames.push_back(frames.back() + (ci == 7 ? 100000 : gap(rng)));  // the last: far-apart keys
      sc.ys.push_back(value(rng));
      Key(c, frames.back(), sc.ys.back());
    }
    for (::Key* k = Key_First(c); k; k = Key_Next(k)) ASSERT_EQ(k->kind, KEY_SMOOTH);
    // Sample every segment, keys included; the spline's x is index + fraction.
    std::vector<double> ts;
    for (int i = 0; i + 1 < n; ++i)
      for (int s = 0; s < 7; ++s) {
        ts.push_back(frames[i] + s / 7.0 * (frames[i + 1] - frames[i]));
        sc.xs.push_back(i + (ts.back() - frames[i]) / (frames[i + 1] - frames[i]));
      }
    ts.push_back(frames.back());
    sc.xs.push_back(n - 1);
    channels.push_back(c);
    times.push_back(ts);
    cases.push_back(sc);
  }
  std::vector<std::vector<double>> expected = ScipySplines(cases);
  ASSERT_EQ(expected.size(), cases.size()) << "SciPy did not answer";
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    ASSERT_EQ(expected[ci].size(), times[ci].size());
    for (size_t i = 0; i < times[ci].size(); ++i)
      EXPECT_NEAR(Channel_ValueAt(channels[ci], times[ci][i]), expected[ci][i], 1e-9)
          << "keys " << cases[ci].ys.size() << " frame " << times[ci][i];
  }
}

TEST_F(ChannelTest, SettingAKeyAtAnExistingFrameChangesIt) {
  double v = 1;
  Channel* c = Value(&v);
  ::Key* k5 = Channel_SetKeyTags(c, 5, 0);
  ASSERT_NE(k5, nullptr);
  EXPECT_EQ(k5->value, 1.0);  // the live value
  double nv = 9;
  EXPECT_EQ(Channel_SetKeyTags(c, 5, SETKEY_VALUE, &nv, 0), k5);
  EXPECT_EQ(k5->value, 9.0);
  EXPECT_EQ(v, 9.0);  // the value tag also sets the live value
  Key(c, -3, 2);
  Key(c, 2, 4);
  EXPECT_EQ(Frames(c), (std::vector<int32_t>{-3, 0, 2, 5}));
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 5), 9.0);
  EXPECT_EQ(Channel_FindKey(c, 2)->value, 4.0);
  EXPECT_EQ(Channel_KeyBefore(c, 2)->frame, 0);
  EXPECT_EQ(Channel_KeyBefore(c, -3), nullptr);
  EXPECT_EQ(Channel_KeyBefore(c, 100)->frame, 5);
  EXPECT_EQ(Channel_FindKey(c, 3), nullptr);
}

TEST_F(ChannelTest, NewKeysTakeTheKindOfTheKeyBefore) {
  double v = 0;
  Channel* c = Value(&v, "k", &g_Open, 10);
  Key_First(c)->kind = KEY_LINEAR;
  Key(c, 20, 1);
  Channel_FindKey(c, 20)->kind = KEY_HOLD;
  Key(c, 30, 1);
  Key(c, 5, 1);  // none before: the first key's kind
  EXPECT_EQ(Channel_FindKey(c, 20)->kind, KEY_HOLD);
  EXPECT_EQ(Channel_FindKey(c, 30)->kind, KEY_HOLD);
  EXPECT_EQ(Channel_FindKey(c, 5)->kind, KEY_LINEAR);
  Channel_FreeKeys(c);
  c->defaultKeyKind = KEY_SMOOTH;
  Key(c, 1, 1);  // no keys at all: the channel's default
  EXPECT_EQ(Key_First(c)->kind, KEY_SMOOTH);
}

TEST_F(ChannelTest, LinkedSiblingsAreKeyedTogether) {
  double x = 1, y = 2, other = 3;
  Channel* cx = Value(&x, "X");
  Channel* cy = Value(&y, "Y");
  Channel* co = Value(&other, "Other");
  Channel* group = ChannelGroup_New(nullptr, &objRoot_, "group");
  group->flags |= CHANNEL_LINKED;  // no range: never keyed
  cx->flags |= CHANNEL_LINKED;
  cy->flags |= CHANNEL_LINKED;
  double nx = 10;
  ::Key* k = Channel_SetKeyTags(cx, 8, SETKEY_VALUE, &nx, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value, 10.0);
  EXPECT_EQ(Frames(cy), (std::vector<int32_t>{0, 8}));
  EXPECT_EQ(Channel_FindKey(cy, 8)->value, 2.0);  // its own current value
  EXPECT_EQ(Frames(co), std::vector<int32_t>{0});
  EXPECT_EQ(Key_First(group), nullptr);
  // A sibling that already has a key at the frame keeps it.
  Channel_FindKey(cy, 8)->value = 7;
  Key(cx, 8, 11);
  EXPECT_EQ(Channel_FindKey(cy, 8)->value, 7.0);
  // Deleting a key deletes it on the linked siblings too, but never the
  // last key of any of them.
  Channel_DeleteKey(cx, 8);
  EXPECT_EQ(Frames(cx), std::vector<int32_t>{0});
  EXPECT_EQ(Frames(cy), std::vector<int32_t>{0});
  Channel_DeleteKey(cx, 0);
  EXPECT_EQ(Frames(cx), std::vector<int32_t>{0});
  Key(cx, 4, 1);
  Channel_FreeKeys(cy);
  Key(cy, 4, 5);  // cy's only key is at 4 now ...
  Key(cx, 9, 1);  // ... and cy gets one at 9
  Channel_DeleteKey(cy, 9);
  EXPECT_EQ(Frames(cy), (std::vector<int32_t>{4}));
  EXPECT_EQ(Frames(cx), (std::vector<int32_t>{0, 4}));
}

TEST_F(ChannelTest, StaticChannelsChangeTheirOneKeyUnlessARealKeyIsAsked) {
  double v = 1;
  Channel* c = Channel_New(nullptr, &objRoot_, "static", &v, &g_Open, 0, 0);
  double nv = 4;
  EXPECT_EQ(Channel_SetKeyTags(c, 30, SETKEY_VALUE, &nv, 0), nullptr);
  EXPECT_EQ(Frames(c), std::vector<int32_t>{0});
  EXPECT_EQ(Key_First(c)->value, 4.0);
  EXPECT_EQ(activity_.lastFrame, 30);  // the owner's range still widens
  ::Key* real = Channel_SetKeyTags(c, 40, SETKEY_MODE, SETKEY_REAL_KEY, 0);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(Frames(c), (std::vector<int32_t>{0, 40}));
}

TEST_F(ChannelTest, NoKeysOnKeylessOrLockedChannelsExceptWhileReading) {
  double v = 1;
  Channel* c = Value(&v);
  c->flags |= CHANNEL_NO_KEYS;
  EXPECT_EQ(Channel_SetKeyTags(c, 3, 0), nullptr);
  c->flags &= ~uint32_t(CHANNEL_NO_KEYS);
  objRoot_.flags |= CHANNEL_LOCKED;  // an ancestor's lock counts
  EXPECT_EQ(Channel_SetKeyTags(c, 3, 0), nullptr);
  g_Reading = 1;
  EXPECT_NE(Channel_SetKeyTags(c, 3, 0), nullptr);
  g_Reading = 0;
  objRoot_.flags &= ~uint32_t(CHANNEL_LOCKED);
  EXPECT_EQ(Channel_SetKeyTags(nullptr, 3, 0), nullptr);
}

// Key memory handed over is the key when one is made and freed when none
// is (the fixture checks that no block is left over).
TEST_F(ChannelTest, GivenKeyMemoryIsUsedOrFreed) {
  void* blocks[4] = {};
  ASSERT_EQ(1, AllocMemoryBlocksZev(sizeof(::Key), MEMF_CLEAR, 4, blocks));
  double v = 0.25;
  Channel* c = Channel_New(nullptr, &objRoot_, "V", &v, &g_Unit, 1, 3, blocks[0]);
  ASSERT_EQ(static_cast<void*>(Key_First(c)), blocks[0]);
  EXPECT_EQ(Frames(c), std::vector<int32_t>{3});
  EXPECT_EQ(Key_First(c)->value, 0.25);
  EXPECT_EQ(Key_First(c)->kind, KEY_BEZIER);
  EXPECT_EQ(Key_First(c)->valueD, 0.25);

  ::Key* k = Channel_SetKeyTags(c, 9, SETKEY_VALUE, &(v = 0.5), SETKEY_MEMORY, blocks[1], 0);
  EXPECT_EQ(static_cast<void*>(k), blocks[1]);
  EXPECT_EQ(Frames(c), (std::vector<int32_t>{3, 9}));
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 9), 0.5);
  // An existing key is changed in place and the block goes.
  EXPECT_EQ(Channel_SetKeyTags(c, 9, SETKEY_VALUE, &(v = 0.75), SETKEY_MEMORY, blocks[2], 0), k);
  c->flags |= CHANNEL_NO_KEYS;
  EXPECT_EQ(Channel_SetKeyTags(c, 12, SETKEY_MEMORY, blocks[3], 0), nullptr);
  c->flags &= ~uint32_t(CHANNEL_NO_KEYS);
  EXPECT_EQ(Frames(c), (std::vector<int32_t>{3, 9}));

  // Without memory for the channel record the key block is freed too.
  void* more = AllocMemoryZev(sizeof(::Key), MEMF_CLEAR);
  SetAllocFailureZev(0);
  EXPECT_EQ(Channel_New(nullptr, &objRoot_, "none", &v, &g_Unit, 1, 0, more), nullptr);
  SetAllocFailureZev(-1);
}

TEST_F(ChannelTest, DeferredKeysWaitForTheCaller) {
  double v = 0;
  Channel* c = Value(&v);
  Channel_SetKeyTags(c, 10, SETKEY_VALUE, &(v = 10), SETKEY_MODE, SETKEY_DEFER, 0);
  EXPECT_EQ(Key_First(c)->valueC, 0.0);  // not recomputed yet
  Channel_ComputeCoefficients(c);
  EXPECT_DOUBLE_EQ(Channel_ValueAt(c, 5), 5.0);
}

TEST_F(ChannelTest, KeysWidenTheObjectAndItsGroups) {
  Channel* inner = ChannelGroup_New(nullptr, &objRoot_, "Child object");
  ActivityBlock innerBlock = {0, 12, 14, 0, 0};
  Channel_SetOwner(inner, inner, OWNER_OBJECT);
  inner->extra = &innerBlock;
  double v = 0;
  Channel* c = Value(&v, "X", &g_Open, 12, inner);
  Channel_SetOwner(c, inner, OWNER_OBJECT_PARAMETER);
  Notify_Dispatch();
  Key(c, 25, 1);
  EXPECT_EQ(innerBlock.lastFrame, 25);
  EXPECT_EQ(activity_.lastFrame, 25);
  EXPECT_EQ(Notify_Pending() & CHANGE_STRUCTURE, uint32_t(CHANGE_STRUCTURE));
  Notify_Dispatch();
  Key(c, 13, 1);  // inside both: nothing changes, nothing is posted
  EXPECT_EQ(Notify_Pending(), 0u);
  Key(c, 11, 1);
  EXPECT_EQ(innerBlock.firstFrame, 11);
  EXPECT_EQ(activity_.firstFrame, 10);
  g_Reading = 1;  // not while a project is read
  Key(c, 2, 1);
  EXPECT_EQ(innerBlock.firstFrame, 11);
  g_Reading = 0;
  // Document and clip channels have no object.
  Channel_SetOwner(c, nullptr, OWNER_CLIP);
  Channel_WidenOwnerRange(c, -50);
  EXPECT_EQ(innerBlock.firstFrame, 11);
  Notify_Dispatch();
}

TEST_F(ChannelTest, CopyKeysCopiesKeysActivityFlagsAndValue) {
  double a = 3, b = 0;
  Channel* src = Value(&a, "src");
  Key(src, 10, 6);
  Key(src, 20, -1);
  Key_Next(Key_First(src))->outWeight = 2;
  Channel_ComputeCoefficients(src);
  src->flags |= CHANNEL_EXTRAPOLATE;
  ActivityBlock srcBlock = {1, 2, 3, 4, 5}, dstBlock = {};
  src->extra = &srcBlock;
  Channel dst;
  Channel_New(&dst, &objRoot_, "dst", &b, &g_Open, 1, 99);
  dst.extra = &dstBlock;
  ASSERT_EQ(Channel_CopyKeys(src, &dst), 1);
  EXPECT_EQ(Frames(&dst), (std::vector<int32_t>{0, 10, 20}));
  EXPECT_EQ(Key_Next(Key_First(&dst))->outWeight, 2.0);
  EXPECT_EQ(dstBlock.lastFrame, 3);
  EXPECT_EQ(dstBlock.word4, 5);
  EXPECT_EQ(b, a);
  // The embedded destination must not take the source's heap bit.
  EXPECT_EQ(dst.flags & CHANNEL_ALLOCATED, 0u);
  EXPECT_TRUE(dst.flags & CHANNEL_EXTRAPOLATE);
  for (double t : {0.0, 4.0, 13.5, 20.0, 30.0}) EXPECT_EQ(Channel_ValueAt(&dst, t), Channel_ValueAt(src, t));

  SetAllocFailureZev(1);  // the second key cannot be made
  EXPECT_EQ(Channel_CopyKeys(src, &dst), 0);
  SetAllocFailureZev(-1);
  EXPECT_EQ(Key_First(&dst), nullptr);

  Channel_OffsetKeyValues(src, 0.5);
  EXPECT_EQ(Channel_FindKey(src, 10)->value, 6.5);
  EXPECT_DOUBLE_EQ(Channel_ValueAt(src, 20), -0.5);
  Remove(&dst.node);
  Channel_FreeTree(&dst);
}

TEST_F(ChannelTest, TreeSearchesAreDepthFirst) {
  double va = 0, vb = 0, vc = 0;
  Channel* a = Value(&va, "A");
  Channel* a1 = Value(&vb, "A1", &g_Open, 0, a);
  Channel* b = Value(&vc, "B");
  a->id = 5;
  a1->id = 7;
  b->id = 7;
  EXPECT_EQ(ChannelTree_FindById(&docRoot_.children, 7), a1);  // a node's children before its next sibling
  EXPECT_EQ(ChannelTree_FindById(&docRoot_.children, 5), a);
  EXPECT_EQ(ChannelTree_FindById(&docRoot_.children, 6), nullptr);
  EXPECT_EQ(ChannelTree_FindByValue(&docRoot_.children, &vb), a1);
  EXPECT_EQ(ChannelTree_FindByValue(&docRoot_.children, &vc), b);
  EXPECT_EQ(ChannelTree_FindByValue(nullptr, &vc), nullptr);
}

// The walk over a tree visits what a recursion over the children visits,
// in the same order: through random trees and a chain far deeper than the
// walk keeps its way back for, with siblings at every level of it.
TEST_F(ChannelTest, TreeWalksVisitInTheOrderOfARecursion) {
  std::mt19937 random(7);
  std::vector<Channel*> made = {&objRoot_};
  for (int i = 0; i < 300; ++i) {
    Channel* parent = made[random() % made.size()];
    made.push_back(ChannelGroup_New(nullptr, parent, "random"));
  }
  Channel* deep = &objRoot_;
  for (int depth = 0; depth < 90; ++depth) {
    Channel* next = ChannelGroup_New(nullptr, deep, "chain");
    ChannelGroup_New(nullptr, deep, "leaf after");
    if (depth % 7 == 0) ChannelGroup_New(nullptr, next, "leaf below");
    deep = next;
  }
  uint32_t id = 1;
  std::vector<Channel*> recursive;
  auto recurse = [&](auto& self, Channel* c) -> void {
    c->id = id++;
    recursive.push_back(c);
    for (Channel* k = Channel_FirstChild(c); k; k = Channel_NextSibling(k)) self(self, k);
  };
  recurse(recurse, &objRoot_);
  std::vector<Channel*> walked;
  ChannelTree_ForEach(&objRoot_, [&](Channel* c) { walked.push_back(c); });
  EXPECT_EQ(walked, recursive);
  // The largest id is that of the last channel the recursion numbered.
  uint32_t largest = 0;
  ChannelTree_LargestId(&objRoot_, &largest);
  EXPECT_EQ(largest, id - 1);
  Channel leaf;
  ChannelGroup_New(&leaf, nullptr, "alone");
  walked.clear();
  ChannelTree_ForEach(&leaf, [&](Channel* c) { walked.push_back(c); });
  EXPECT_EQ(walked, std::vector<Channel*>{&leaf});
}

TEST_F(ChannelTest, FreeingATreeFreesOwnedRangesAndAllocatedChannels) {
  long before = LiveBlocksZev();
  Channel* group = ChannelGroup_New(nullptr, &objRoot_, "group");
  auto* owned = static_cast<ChannelRange*>(AllocMemoryZev(sizeof(ChannelRange), MEMF_CLEAR));
  *owned = g_Unit;
  owned->flags = RANGE_OWNED;
  double v = 0.5;
  Channel* c = Value(&v, "owned range", owned, 0, group);
  Key(c, 3, 0.2);
  Channel embedded;
  Channel_New(&embedded, group, "embedded", &v, &g_Unit, 1, 0);
  EXPECT_GT(LiveBlocksZev(), before);
  Remove(&group->node);
  Channel_FreeTree(group);
  EXPECT_EQ(LiveBlocksZev(), before);
}

TEST_F(ChannelTest, BufferEnsureNeverKeepsASizeWithoutMemory) {
  SizedBuffer buffer = {nullptr, 0};
  EXPECT_EQ(Buffer_Ensure(&buffer, 100), 1);
  EXPECT_EQ(buffer.size, 100u);
  void* first = buffer.data;
  EXPECT_EQ(Buffer_Ensure(&buffer, 50), 1);
  EXPECT_EQ(buffer.data, first);
  SetAllocFailureZev(0);
  EXPECT_EQ(Buffer_Ensure(&buffer, 1000), 0);
  SetAllocFailureZev(-1);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_EQ(Buffer_Ensure(&buffer, 10), 1);
  FreeMemoryZev(buffer.data);
}

struct Visibility {
  std::vector<std::string> calls;
};
Visibility* g_Visibility;
void ClipVisible(Channel*, int visible) { g_Visibility->calls.push_back("clip " + std::to_string(visible)); }
void EffectEnabled(Channel*, void*, int visible) {
  g_Visibility->calls.push_back("effect " + std::to_string(visible));
}
int ShadowVisible(void*, int visible) {
  g_Visibility->calls.push_back("shadow " + std::to_string(visible));
  return 1;
}
void ObjectVisible(void*, int visible) { g_Visibility->calls.push_back("object " + std::to_string(visible)); }

TEST_F(ChannelTest, OwnerVisibilityGoesToTheOwnersHooks) {
  Visibility seen;
  g_Visibility = &seen;
  ChannelHooks hooks{};
  hooks.setClipVisible = ClipVisible;
  hooks.setEffectEnabled = EffectEnabled;
  hooks.setShadowVisible = ShadowVisible;
  hooks.setObjectVisible = ObjectVisible;
  Channel_SetHooks(&hooks);
  Channel clip;
  ChannelGroup_New(&clip, &docRoot_, "clip.tga");
  Channel_SetOwner(&clip, nullptr, OWNER_CLIP);
  Channel* effects = ChannelGroup_New(nullptr, &objRoot_, "Blur");
  Channel_SetOwner(effects, (void*)0x1234, OWNER_EFFECT_GROUP);
  Channel* shadow = ChannelGroup_New(nullptr, &objRoot_, "Drop Shadow");
  Channel_SetOwner(shadow, &objRoot_, OWNER_OBJECT_PARAMETER);
  shadow->id = CHID_DROP_SHADOW;
  Channel_SetOwnerVisible(&clip, 0);
  Channel_SetOwnerVisible(effects, 1);
  Channel_SetOwnerVisible(shadow, 0);
  Channel_SetOwnerVisible(&objRoot_, 1);
  Channel_SetOwnerVisible(&docRoot_, 1);  // a document has no object
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"clip 0", "effect 1", "shadow 0", "object 1"}));
  EXPECT_EQ(Channel_OwnerObject(effects), &objRoot_);  // the object whose tree holds it
  EXPECT_EQ(Channel_OwnerObject(&clip), nullptr);
  EXPECT_EQ(Channel_OwnerObject(&docRoot_), nullptr);
  EXPECT_EQ(Channel_OwnerObject(shadow), &objRoot_);
  EXPECT_EQ(Channel_OwnerObject(nullptr), nullptr);
  Remove(&clip.node);
  Channel_SetHooks(nullptr);
  ChannelHooks reading{};
  reading.projectReading = Reading;
  Channel_SetHooks(&reading);
}

}  // namespace
