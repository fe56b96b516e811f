// Multiprocessing on a persistent thread pool.
//
// MPForkZev(worker, context, maxTasks) runs worker(k, n, context) once for
// every k in 1..n, n = min(maxTasks, GetProcessorsZev()) and at least 1, and
// returns when all have returned. The calling thread takes part. Pool threads
// are made once and reused. A call made from inside a worker runs
// worker(1, 1, context) on that thread. Calls from several outside threads
// are served one after the other. The result is 1 when every worker answered
// nonzero, else 0.
//
// Left open by the interface and chosen here: a call offers its job to the
// n - 1 pool threads it needs and wakes the sleeping ones, each on its own;
// each thread first takes its own task (the caller task 1, the i-th pool
// thread task i + 1, so a task stays on one thread from call to call while
// all start in time, and with it the rows it left in that processor's
// cache), then whichever are not yet taken, in order. Once every task has
// been taken the caller takes back the offers not yet taken up, so it never waits
// for a thread that has not started (on a busy machine a woken thread can
// take a long while to get a processor). The caller looks for the last task
// to end for up to a tenth of a millisecond before it sleeps, and a pool
// thread whose job has ended looks as long for its next, so that the passes
// of a frame, which follow one another, find their threads awake. Neither
// looks while the machine is busy: a thread taken off its processor for a
// quarter of a millisecond while looking stops all looking for 20
// milliseconds.
#pragma once

typedef int (*MPWorkerZev)(int k, int n, void* context);

int MPForkZev(MPWorkerZev worker, void* context, int maxTasks);

// Processors MPForkZev may use: the override when set, else the environment
// variable ZEV_PROCESSORS when it is set, else the hardware count (at most
// 256). ZEV_PROCESSORS is a whole number from 1 to 256; any other value
// ("abc", "0", "-1", "+2", " 2", "2x", one past 256) is named in a warning
// on standard error (see zev_settings.h) and the hardware count is used.
int GetProcessorsZev();

// Test support: force the processor count (0 restores the default).
void SetProcessorsZev(int processors);
// Pool threads created since the process started.
int MPThreadsCreatedZev();
