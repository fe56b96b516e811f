// Host time to project time: every end condition, start frame and duration.
#include "time_mapper.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  int32_t endCondition, startFrame, duration;
  int32_t frames;
  double rate;
  TimeValue t, expected;
};

TimeValue Map(const Case& c) {
  TimeMapper m;
  m.SetDocument(c.frames, c.rate);
  m.endCondition = c.endCondition, m.startFrame = c.startFrame, m.duration = c.duration;
  return m.Map(c.t);
}

// A 30-frame document at 30 fps is 4800 ticks; a frame is 160 ticks.
const Case kCases[] = {
    // Loop over the whole document: the remainder keeps the sign of t.
    {END_LOOP, 0, 0, 30, 30.0, 0, 0},
    {END_LOOP, 0, 0, 30, 30.0, 5000, 200},
    {END_LOOP, 0, 0, 30, 30.0, -200, -200},
    {END_LOOP, 0, 0, 30, 30.0, 4800, 0},
    {END_LOOP, 0, 0, 30, 30.0, 9599, 4799},
    // Loop over frames 10..19 (start 1600 ticks, 10 frames = 1600 ticks).
    {END_LOOP, 10, 10, 30, 30.0, 0, 1600},
    {END_LOOP, 10, 10, 30, 30.0, 1700, 1700},
    {END_LOOP, 10, 10, 30, 30.0, 3300, 1700},
    // A duration beyond the end is cut at the end: start 20, 20 frames -> 1600 ticks.
    {END_LOOP, 20, 20, 30, 30.0, 1700, 3300},
    // A start past the end gives a negative length.
    {END_LOOP, 40, 0, 30, 30.0, 100, 6500},
    // A start at the end gives length 0: every time maps to the start.
    {END_LOOP, 30, 0, 30, 30.0, 12345, 4800},
    {END_LOOP, 30, 0, 30, 30.0, -7, 4800},
    // Ping Pong: the length loses a frame (4640), odd passes run backwards.
    {END_PING_PONG, 0, 0, 30, 30.0, 5000, 4280},
    {END_PING_PONG, 0, 0, 30, 30.0, 9400, 120},
    {END_PING_PONG, 0, 0, 30, 30.0, 100, 100},
    {END_PING_PONG, 0, 0, 30, 30.0, 4640, 4640},
    {END_PING_PONG, 10, 10, 30, 30.0, 1500, 1600 + 1440 - (1500 - 1440)},
    // A one-frame span has nothing to swing over.
    {END_PING_PONG, 0, 1, 30, 30.0, 999, 0},
    {END_PING_PONG, 5, 1, 30, 30.0, 999, 800},
    // Hold: up to the last frame, then stays.
    {END_HOLD, 0, 0, 30, 30.0, 6000, 4640},
    {END_HOLD, 0, 0, 30, 30.0, 100, 100},
    {END_HOLD, 0, 0, 30, 30.0, -300, -300},
    {END_HOLD, 10, 5, 30, 30.0, 5000, 1600 + 800 - 160},
    // Any other end condition leaves the time alone.
    {3, 10, 5, 30, 30.0, 5000, 5000},
    {-1, 0, 0, 30, 30.0, -77, -77},
    // 25 fps: 48000 / 25 = 192 ticks a frame, 30 frames = 5760 ticks.
    {END_LOOP, 0, 0, 30, 25.0, 6000, 240},
    {END_PING_PONG, 0, 0, 30, 25.0, 6000, 5568 - 432},
    {END_HOLD, 0, 0, 30, 25.0, 6000, 5568},
    // A rate of 0 (no document has set one) maps every time to frame 0.
    {END_LOOP, 0, 0, 30, 0.0, 5000, 0},
    {END_PING_PONG, 3, 2, 30, 0.0, -5000, 0},
    {END_HOLD, 0, 0, 0, 0.0, 123, 0},
    {3, 0, 0, 30, 0.0, 123, 0},
    // Extreme settings stay on the time line.
    {END_LOOP, 2147483647, 0, 30, 30.0, 5, 2147483647},
    {END_HOLD, -2147483647 - 1, 0, 30, 30.0, 5, -2147483647 - 1 + 5},
    {END_LOOP, 0, 0, 2147483647, 1e-300, TIME_PosInfinity, 0},  // an endless document
};

TEST(TimeMapper, TableOfCases) {
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Map(c)) << "end " << c.endCondition << " start " << c.startFrame << " duration "
                                  << c.duration << " frames " << c.frames << " rate " << c.rate << " t " << c.t;
}

TEST(TimeMapper, SecondsAreTicksOver4800) {
  TimeMapper m;
  m.SetDocument(30, 30.0);
  EXPECT_DOUBLE_EQ(200.0 / 4800.0, m.Seconds(5000));
  EXPECT_DOUBLE_EQ(1.0, TimeMapper{}.length + 1.0) << "no document: length 0";
  m.SetDocument(10, 0.0);
  EXPECT_EQ(0.0, m.length);
  EXPECT_EQ(0.0, m.Seconds(99999));
}

}  // namespace
