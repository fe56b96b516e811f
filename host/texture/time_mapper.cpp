#include "time_mapper.h"

#include <cmath>

namespace {

// Ticks of a span in seconds, truncated toward zero; spans beyond the time
// line are held at its ends (a NaN gives 0).
int64_t Ticks(double seconds) {
  double ticks = seconds * double(TICKS_PER_SECOND);
  if (!(ticks == ticks)) return 0;
  if (ticks >= 2147483647.0) return 2147483647;
  if (ticks <= -2147483648.0) return -2147483647 - 1;
  return int64_t(ticks);
}

TimeValue Clamped(int64_t ticks) {
  if (ticks > TIME_PosInfinity) return TIME_PosInfinity;
  if (ticks < TIME_NegInfinity) return TIME_NegInfinity;
  return TimeValue(ticks);
}

bool UsableRate(double rate) { return rate > 0.0 && std::isfinite(rate); }

}  // namespace

void TimeMapper::SetDocument(int32_t count, double framesPerSecond) {
  frameCount = count;
  rate = framesPerSecond;
  length = UsableRate(rate) ? count / rate : 0.0;
}

TimeValue TimeMapper::Map(TimeValue time) const {
  // A document without a frame rate has one time only: its first frame.
  if (!UsableRate(rate)) return 0;
  const int64_t t = time;
  const int64_t documentTicks = Ticks(length);
  const int64_t start = Ticks(startFrame / rate);
  int64_t span = Ticks(duration / rate);
  const int64_t frameTicks = Ticks(1.0 / rate);
  if (span == 0) span = documentTicks;
  if (start + span > documentTicks) span = documentTicks - start;
  switch (endCondition) {
    case END_LOOP:
      if (span == 0) return Clamped(start);
      return Clamped(start + t % span);
    case END_PING_PONG: {
      span -= frameTicks;
      if (span == 0) return Clamped(start);
      int64_t q = t / span;
      return Clamped(q % 2 == 0 ? start + t % span : start + span - t % span);
    }
    case END_HOLD:
      span -= frameTicks;
      return Clamped(start + (t < span ? t : span));
    default:
      return time;
  }
}
