// Keying an operator's channels at its time.
#include <cmath>

#include "channel.h"
#include "notify.h"
#include "object_node.h"
#include "operator.h"

namespace {

// Keyable when it has a value and is neither static nor marked keyless.
bool Animated(const Channel* c) { return c->value && !(c->flags & (CHANNEL_STATIC | CHANNEL_NO_KEYS)); }

// Keys every animated channel below channel, at any depth, at frame.
void KeyTree(Channel* channel, int32_t frame) {
  for (Channel* c = Channel_FirstChild(channel); c; c = Channel_NextSibling(c)) {
    if (Animated(c)) Channel_SetKeyTags(c, frame, 0);
    if (Channel_FirstChild(c)) KeyTree(c, frame);
  }
}

// NaN gives 0, values past the int32 range clamp to its ends, and all others truncate toward zero:
// -2.7 gives -2.
int32_t FrameOf(double t) {
  if (!(t == t)) return 0;
  if (t > 2147483647.0) return INT32_MAX;
  if (t < -2147483648.0) return INT32_MIN;
  return int32_t(std::trunc(t));
}

}  // namespace

void Operator_KeyChannels(Operator* op, Channel* channel) {
  if (!op || !channel) return;
  const int32_t frame = FrameOf(op->time);
  if (Animated(channel))
    Channel_SetKeyTags(channel, frame, 0);
  else
    KeyTree(channel, frame);
  bool changed = false;
  // The owner and each enclosing group widen their frame range to include the keyed frame. A
  // structure change is posted only if some range grew.
  for (ObjectNode* n = op->owner; n; n = n->parent) {
    if (frame < n->activity.firstFrame) {
      n->activity.firstFrame = frame;
      changed = true;
    }
    if (frame > n->activity.lastFrame) {
      n->activity.lastFrame = frame;
      changed = true;
    }
  }
  if (changed) {
    Notify_Post(CHANGE_STRUCTURE);
    Notify_Dispatch();
  }
}
