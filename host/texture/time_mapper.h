// Maps host time onto a project's time line: a start frame, a duration and
// what happens at the end (loop, ping-pong or hold).
#pragma once
#include <cstdint>

#include "hx_types.h"

enum EndCondition : int32_t { END_LOOP = 0, END_PING_PONG = 1, END_HOLD = 2 };

struct TimeMapper {
  int32_t frameCount = 0;
  double rate = 0.0;    // frames per second
  double length = 0.0;  // seconds: frameCount / rate
  int32_t endCondition = END_LOOP;
  int32_t startFrame = 0;
  int32_t duration = 0;  // frames; 0: to the end of the document

  void SetDocument(int32_t count, double framesPerSecond);
  // Host ticks to ticks of the project's time line.
  TimeValue Map(TimeValue t) const;
  // The project time the engine renders for host time t.
  double Seconds(TimeValue t) const { return Map(t) / double(TICKS_PER_SECOND); }
};
