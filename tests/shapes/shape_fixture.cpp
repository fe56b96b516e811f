/*
 * Provides test scaffolding for the shape tests. A global gtest environment starts the engine once
 * before any test and cleans it up at the end. ShapeDocument builds a zeroed Document with empty
 * lists, a root channel group and work, before-image and stroke bitmaps sized to the document,
 * then installs it as the engine's current document; its destructor releases all of that.
 * ProjectVersionScope swaps the version seen by record readers for its lifetime. RecordFile wraps
 * a byte vector as an in-memory file.
 */
#include "shape_fixture.h"

#include <gtest/gtest.h>

#include "brush_record.h"
#include "draw_mode.h"
#include "engine.h"
#include "paint_state.h"
#include "project_file.h"
#include "render_api.h"
#include "selection_mask.h"
#include "undo.h"

namespace {
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(VQ_Initialize(), 1); }
  void TearDown() override { VQ_Cleanup(); }
};
// gtest takes ownership of the environment; registering it at static initialisation runs its SetUp
// before the first test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
}  // namespace

ShapeDocument::ShapeDocument(int width, int height) {
  // Cleared memory leaves every field not set below zero or null, including the clip and the mask
  // backup.
  doc_ = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
  NewList(&doc_->masks);
  NewList(&doc_->frameCache);
  NewList(&doc_->objects);
  NewList(&doc_->undoList);
  NewList(&doc_->redoList);
  ChannelGroup_New(&doc_->rootChannel, nullptr, "Shapes");
  doc_->width = width;
  doc_->height = height;
  doc_->bounds = ZevRect{0, 0, width, height};
  doc_->xScale = doc_->yScale = 1.0;
  doc_->newObjectFirst = 0;
  // New objects default to frames 0..1000, the same span NewObject gives its nodes.
  doc_->newObjectLast = 1000;
  frame_.width = width;
  frame_.height = height;
  frame_.work = AllocBitmapZev(width, height, 32);
  doc_->frameBuffer = &frame_;
  doc_->beforeImage = AllocBitmapZev(width, height, 32);
  doc_->strokeBuffer = AllocBitmapZev(width, height, 8);
  FillBitmapZev(frame_.work, 0);
  FillBitmapZev(doc_->beforeImage, 0);
  FillBitmapZev(doc_->strokeBuffer, 0);
  g_Engine.current = doc_;
  ResetPainting();
}

ShapeDocument::~ShapeDocument() {
  for (ObjectNode* n : nodes_) ObjectNode_Free(n);
  Mask_FreeAll(doc_);
  UndoList_FreeAll(doc_);
  FreeBitmapZev(frame_.work);
  FreeBitmapZev(doc_->beforeImage);
  FreeBitmapZev(doc_->maskBackup);
  FreeBitmapZev(doc_->strokeBuffer);
  FreeMemoryZev(clip_);
  // The current pointer is cleared only if it is still this document, so a document installed
  // later stays current.
  if (g_Engine.current == doc_) g_Engine.current = nullptr;
  FreeMemoryZev(doc_);
  ResetPainting();
}

void ShapeDocument::SetPixel(int x, int y, uint32_t argb) {
  // Writing both bitmaps keeps the before-image equal to the work bitmap at that pixel.
  for (ZevBitmap* bm : {frame_.work, doc_->beforeImage}) {
    uint8_t* p = ZevPixel(bm, x, y);
    p[0] = uint8_t(argb >> 24);
    p[1] = uint8_t(argb >> 16);
    p[2] = uint8_t(argb >> 8);
    p[3] = uint8_t(argb);
  }
}

uint32_t ShapeDocument::Work(int x, int y) const {
  const uint8_t* p = ZevPixel(frame_.work, x, y);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

ObjectNode* ShapeDocument::NewObject(uint32_t objectFlags) {
  ObjectNode* n = ObjectNode_New("Object", 0);
  // A failed node is returned as null and never tracked; only successful nodes are freed by the
  // destructor.
  if (!n) return nullptr;
  n->flags = objectFlags;
  n->activity.firstFrame = 0;
  n->activity.lastFrame = 1000;
  nodes_.push_back(n);
  return n;
}

Shape* ShapeDocument::NewShape(int32_t kind, uint32_t shapeFlags, uint32_t objectFlags) {
  ObjectNode* n = NewObject(objectFlags);
  // Only the node is tracked for freeing, not the shape.
  return n ? Shape_New(kind, n, shapeFlags) : nullptr;
}

void ShapeDocument::SetClipAspect(double aspect) {
  // The clip record is allocated once and reused by later calls; the destructor frees it.
  if (!clip_) clip_ = static_cast<ZevClip*>(AllocMemoryZev(sizeof(ZevClip), MEMF_CLEAR));
  clip_->pixelAspect = aspect;
  doc_->clip = clip_;
}

ProjectVersionScope::ProjectVersionScope(int32_t major, int32_t minor)
    : major_(g_ProjectRead.major), minor_(g_ProjectRead.minor) {
  g_ProjectRead.major = major;
  g_ProjectRead.minor = minor;
}

ProjectVersionScope::~ProjectVersionScope() {
  g_ProjectRead.major = major_;
  g_ProjectRead.minor = minor_;
}

RecordFile::RecordFile(size_t capacity) : data_(capacity) {
  file_ = OpenFileinMemoryZev(data_.data(), int64_t(data_.size()), ZEV_READWRITE);
}

RecordFile::RecordFile(const std::vector<uint8_t>& bytes) : data_(bytes) {
  // Reserving one byte gives the memory file a buffer even for empty input, while its size stays
  // zero.
  if (data_.empty()) data_.reserve(1);
  file_ = OpenFileinMemoryZev(data_.data(), int64_t(data_.size()), ZEV_READ);
}

RecordFile::~RecordFile() { CloseFileZev(file_); }

int64_t RecordFile::Position() const { return SeekFileZev(file_, 0, 1); }

std::vector<uint8_t> RecordFile::Bytes() const {
  // Returns the prefix up to the current offset: what a writer has produced, or what a reader has
  // consumed.
  return std::vector<uint8_t>(data_.begin(), data_.begin() + Position());
}

void ResetPainting() {
  PaintState_InitDefaults();
  CurrentField = 0;
  DrawMode_Set(DRAW_PAINT);
}

BrushTip* SquareTip(double size) {
  BrushTip* tip = Brush_New();
  tip->shape = BRUSH_RECTANGLE;
  tip->size = size;
  tip->aspect = 1;
  tip->opacity = BRUSH_FIXED_ONE;
  // Both anchors sit at 32768, the centre according to the header's description of this tip.
  tip->anchorX = tip->anchorY = 32768;
  return tip;
}
