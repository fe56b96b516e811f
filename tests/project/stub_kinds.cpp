/*
 * Test kinds for shapes and operators, which the engine builds through its constructor tables:
 * InstallStubKinds swaps them in and RemoveStubKinds puts the engine's constructors back. Every
 * render, shadow, effect and apply call appends a line to the shared StubLog, so a test can check
 * which objects were visited and in what order. StubRect draws by writing straight into the
 * current document's work bitmap and marking that area dirty. Its stored extras bits are turned
 * into a shadow, a failing render or one effect each time it is read or copied. StubGroup owns
 * child object nodes, reads them back as OBJT chunks and renders them from the last to the first.
 */
#include "stub_kinds.h"

#include <climits>
#include <cstring>
#include <utility>

#include "document.h"
#include "engine.h"
#include "group_shape.h"
#include "path_shape.h"
#include "project_elements.h"
#include "project_file.h"
#include "selection_operators.h"
#include "zev_mp.h"

// A function-local static, so the log lasts for the whole process; nothing here clears it.
std::vector<std::string>& StubLog() {
  static std::vector<std::string> log;
  return log;
}

namespace {
// A shape without an owner node is logged as "?".
std::string NameOf(const Shape* s) { return s->owner ? ObjectNode_Name(s->owner) : "?"; }

// Writes the colour straight into the work bitmap (plain replace).
void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  // Draws into g_Engine's current document, not the shape's own. With no current document or no
  // work bitmap, nothing is drawn.
  Document* doc = g_Engine.current;
  ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (!work) return;
  // Stored sizes come from files: clip to the bitmap before looping.
  int64_t left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
  // Right and bottom are taken in 64 bits so that x + w cannot overflow. For example, x =
  // 2147483000 and w = 1000 give 2147484000, which is then clamped to the width. A negative w
  // leaves right below left, and the function returns early.
  int64_t right = int64_t(x) + w, bottom = int64_t(y) + h;
  if (right > work->width) right = work->width;
  if (bottom > work->height) bottom = work->height;
  if (left >= right || top >= bottom) return;
  // The first row pixel by pixel, the others copies of it.
  for (int64_t i = left; i < right; ++i) {
    // The colour 0xAARRGGBB is stored from its high byte down, so the bytes in memory are A, R, G,
    // B. The shadow colour 0xFF000000 gives 255, 0, 0, 0.
    uint8_t* p = ZevPixel(work, int(i), int(top));
    p[0] = uint8_t(color >> 24);
    p[1] = uint8_t(color >> 16);
    p[2] = uint8_t(color >> 8);
    p[3] = uint8_t(color);
  }
  const uint8_t* first = ZevPixel(work, int(left), int(top));
  // The span runs from the first pixel of the row to the end of its last pixel: (right - 1 - left)
  // * pixelStep + 4. With left 0, right 3 and step 4 that is 12 bytes. With a larger step, the gap
  // bytes between pixels are copied from the first row too.
  const size_t span = size_t(right - 1 - left) * size_t(work->pixelStep) + 4;
  for (int64_t j = top + 1; j < bottom; ++j) std::memmove(ZevPixel(work, int(left), int(j)), first, span);
  // The dirty rectangle is passed with inclusive right and bottom edges, hence the - 1.
  Document_AddDirtyLTRB(int32_t(left), int32_t(top), int32_t(right - 1), int32_t(bottom - 1));
}
}  // namespace

int StubRect::Render(int32_t, int) {
  // The call is logged before failRender is checked, so a failing render still appears in the log
  // before the 0 it returns.
  StubLog().push_back("render:" + NameOf(this));
  if (failRender) return 0;
  FillRect(x, y, w, h, color);
  return 1;
}

int StubRect::RenderShadow(int32_t) {
  StubLog().push_back("shadow:" + NameOf(this));
  // The shadow is the rectangle moved 2 pixels down and right in opaque black. Near INT32_MAX the
  // offset is dropped rather than overflowing.
  FillRect(x < INT32_MAX - 2 ? x + 2 : x, y < INT32_MAX - 2 ? y + 2 : y, w, h, 0xFF000000);
  return 1;
}

int StubRect::CopyFrom(Shape* source, int) {
  auto* s = static_cast<StubRect*>(source);
  x = s->x, y = s->y, w = s->w, h = s->h, color = s->color, weight = s->weight, extras = s->extras;
  // ApplyExtras rebuilds the shadow, failRender and effect list from the copied extras, so they
  // follow the source's bits, not the fields of this shape.
  ApplyExtras();
  drawMode = s->drawMode;
  return 1;
}

int StubRect::Write(ZevFileInfo* file) {
  // After the flags, the fields go out in the order Read takes them. The colour is written as a
  // signed long and turned back into unsigned in Read.
  return File_PutLong(file, int32_t(flags)) && File_PutLong(file, x) && File_PutLong(file, y) &&
         File_PutLong(file, w) && File_PutLong(file, h) && File_PutLong(file, int32_t(color)) &&
         File_PutDouble(file, weight) && File_PutLong(file, extras);
}

int StubRect::Read(ZevFileInfo* file) {
  int32_t c = 0;
  int ok = File_GetLong(file, &x) && File_GetLong(file, &y) && File_GetLong(file, &w) && File_GetLong(file, &h) &&
           File_GetLong(file, &c) && File_GetDouble(file, &weight) && File_GetLong(file, &extras);
  // The colour and ApplyExtras are set from whatever was read, even when a read failed part way.
  // If the colour was never reached, c keeps its 0.
  color = uint32_t(c);
  ApplyExtras();
  return ok;
}

void StubRect::ApplyExtras() {
  static int shadowRecord;  // stands for a drop shadow: the driver only tests for one
  objectShadow = (extras & STUB_SHADOW) ? reinterpret_cast<ObjectShadow*>(&shadowRecord) : nullptr;
  failRender = (extras & STUB_FAIL) != 0;
  // Any existing effects are freed first, so repeated Read or CopyFrom calls never stack more than
  // one entry.
  Shape_FreeEffects(this);
  // Either bit gives a single entry. It is enabled only with STUB_EFFECT, so when both bits are
  // set the effect is enabled.
  if (extras & (STUB_EFFECT | STUB_DISABLED_EFFECT)) {
    auto* entry = static_cast<EffectStackNode*>(AllocMemoryZev(sizeof(EffectStackNode), MEMF_CLEAR));
    entry->flags = (extras & STUB_EFFECT) ? uint32_t(EFFECT_NODE_ENABLED) : 0u;
    entry->effect = new StubEffect(owner);
    AddTail(&effects, &entry->node);
  }
}

namespace {
// Rows h (k - 1) / n .. h k / n - 1 of the work bitmap, a pixel as one word:
// bytes A, R, G, B from the lowest, R and B trade places.
int SwapRedBlueBand(int k, int n, void* context) {
  ZevBitmap* work = static_cast<ZevBitmap*>(context);
  const int64_t h = work->height;
  // With h = 30 and n = 3, band 1 covers rows 0 to 9, band 2 rows 10 to 19 and band 3 rows 20 to
  // 29. So bands 1 to n cover every row once. h is 64-bit so that h * k cannot overflow.
  for (int64_t j = h * (k - 1) / n; j < h * k / n; ++j) {
    uint8_t* p = ZevPixel(work, 0, int(j));
    const int step = work->pixelStep;
    // The word-at-a-time path is taken only for packed 4-byte pixels on a 4-aligned row. Other
    // rows copy each pixel out and back with memcpy, which keeps wider steps and unaligned rows
    // correct.
    if (step == 4 && (reinterpret_cast<uintptr_t>(p) & 3) == 0) {
      uint32_t* v = reinterpret_cast<uint32_t*>(p);  // one run the compiler puts in vector lanes
      const int width = work->width;
      // The mask 0x00ff00ff keeps bytes 0 and 2 (A and G). Byte 1 (R) moves up 16 bits to byte 3,
      // and byte 3 (B) moves down to byte 1.
      for (int i = 0; i < width; ++i) v[i] = (v[i] & 0x00ff00ffu) | (v[i] & 0x0000ff00u) << 16 | (v[i] >> 16 & 0x0000ff00u);
      continue;
    }
    for (int i = 0; i < work->width; ++i) {
      uint32_t v;
      std::memcpy(&v, p + ptrdiff_t(i) * step, 4);
      v = (v & 0x00ff00ffu) | (v & 0x0000ff00u) << 16 | (v >> 16 & 0x0000ff00u);
      std::memcpy(p + ptrdiff_t(i) * step, &v, 4);
    }
  }
  return 1;
}
}  // namespace

// Runs in row bands on all processors, as the effect driver runs a module.
int StubEffect::Apply(int32_t) {
  StubLog().push_back("effect:" + std::string(owner ? ObjectNode_Name(owner) : "?"));
  // Needs a current document whose frame buffer has a work bitmap; none of these are checked here.
  ZevBitmap* work = g_Engine.current->frameBuffer->work;
  // Bitmaps with fewer than 4 bytes a pixel are left as they are, yet Apply still reports success.
  if (work->pixelStep < 4) return 1;
  // The count argument is height / 16 + 1, which is never zero: 40 rows give 3.
  MPForkZev(SwapRedBlueBand, work, work->height / 16 + 1);
  return 1;
}

StubGroup::StubGroup(ObjectNode* node, uint32_t flags) : Shape(SHAPE_GROUP, node, flags) {
  NewList(&childList);
  // children points at the group's own list, so code that walks shape->children sees the group's
  // nodes.
  children = &childList;
}

StubGroup::~StubGroup() {
  while (Node* n = childList.head->succ ? childList.head : nullptr) ObjectNode_Free(reinterpret_cast<ObjectNode*>(n));
}

int StubGroup::Render(int32_t budget, int onlyFlagged) {
  StubLog().push_back("render:" + NameOf(this));
  // Children drawn from the last to the first, like the top level.
  for (Node* n = childList.tailPred; n->pred; n = n->pred) {
    auto* child = reinterpret_cast<ObjectNode*>(n);
    // Children that are not active at the current document time are skipped. The first child whose
    // render fails stops the group, which returns 0.
    if (child->shape && ObjectNode_IsActive(child, g_Engine.current->time) && !child->shape->Render(budget, onlyFlagged))
      return 0;
  }
  return 1;
}

// Neither shadows nor copies carry anything for a group; both simply succeed.
int StubGroup::RenderShadow(int32_t) { return 1; }
int StubGroup::CopyFrom(Shape*, int) { return 1; }

int StubGroup::Write(ZevFileInfo* file) {
  // The flags go first, then every child as an object, from head to tail.
  if (!File_PutLong(file, int32_t(flags))) return 0;
  for (Node* n = childList.head; n->succ; n = n->succ)
    if (!Object_Write(file, reinterpret_cast<ObjectNode*>(n))) return 0;
  return 1;
}

int StubGroup::Read(ZevFileInfo* file) {
  for (;;) {
    uint32_t tag = 0;
    int32_t length = 0;
    // Failing to read a chunk header counts as the end of the children and returns success.
    if (!File_GetRawLong(file, &tag) || !File_GetLong(file, &length)) return 1;
    // A chunk that is not OBJT, or an object that fails to read, ends reading with failure.
    if (tag != MakeTag("OBJT") || !Object_Read(file, this, length)) return 0;
    // An odd length is followed by a pad byte. Failing to skip it also ends reading with success.
    if ((length & 1) && !Chunk_SkipPad(file, length)) return 1;
  }
}

int StubOperator::Apply(int32_t) {
  StubLog().push_back("apply:" + std::string(owner ? ObjectNode_Name(owner) : "?"));
  return 1;
}
int StubOperator::CopyFrom(Operator* source, int) {
  // Only value is carried over; the owner is left as it was.
  value = static_cast<StubOperator*>(source)->value;
  return 1;
}
int StubOperator::Save(ZevFileInfo* file) { return File_PutLong(file, value); }
int StubOperator::Load(ZevFileInfo* file) { return File_GetLong(file, &value); }

void InstallStubKinds() {
  // Each constructor replaces the engine's entry for that kind until RemoveStubKinds runs.
  Shape_SetConstructor(SHAPE_PATH, [](ObjectNode* node, uint32_t flags) -> Shape* { return new StubRect(node, flags); });
  Shape_SetConstructor(SHAPE_GROUP, [](ObjectNode* node, uint32_t flags) -> Shape* { return new StubGroup(node, flags); });
  Operator_SetConstructor(OPERATOR_SELECT_ALL, [](ObjectNode* node, int32_t) -> Operator* { return new StubOperator(node); });
}

// The engine's own kinds come back when the stubs go.
void RemoveStubKinds() {
  Shape_SetConstructor(SHAPE_PATH, PathShape_Construct);
  Shape_SetConstructor(SHAPE_GROUP, GroupShape_Construct);
  Operator_SetConstructor(OPERATOR_SELECT_ALL, SelectAllOperator_Create);
}
