// Time slicing. Stamps are milliseconds of a monotonic clock.
#pragma once
#include <cstdint>

typedef int64_t ZevTimeStamp;

ZevTimeStamp StartTimerZev();
// Milliseconds since the stamp.
int64_t ElapsedTimeZev(ZevTimeStamp stamp);
// Nonzero while user input waits. Nothing ever waits here unless a test says
// so with SetMsgsWaitingZev.
int AnyMsgsWaitingZev();
// Takes pending mouse positions off the input queue. There is no input
// queue here: a no-op, safe on any thread.
void DequeueMouseQueueZev();
void SetMsgsWaitingZev(int waiting);

// The busy cursor: calls nest; there is no cursor here, only the depth.
void BusyZev();
void NotBusyZev();
int BusyDepthZev();
// Nonzero when a pen tablet is attached; this platform has none unless a
// test says so with SetTabletAvailableZev.
int TabletAvailableZev();
void SetTabletAvailableZev(int available);
