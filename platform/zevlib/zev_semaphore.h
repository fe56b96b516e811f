// Counting semaphores.
#pragma once

struct ZevSemaphore;

// Null when initial is out of 0..maximum or memory runs out.
ZevSemaphore* CreateSemaphoreZev(int initial, int maximum);
void WaitSemaphoreZev(ZevSemaphore* sem);
// Raises the count, never above the maximum.
void SignalSemaphoreZev(ZevSemaphore* sem);
void FreeSemaphoreZev(ZevSemaphore* sem);
