// A small current document for the shape tests (work bitmap, before-image,
// stroke buffer, no footage) with object nodes to hang shapes on, and
// memory files for records. The engine is started once for the program.
#pragma once
#include <cstdint>
#include <vector>

#include "document.h"
#include "object_node.h"
#include "shape.h"
#include "zevlib.h"

class ShapeDocument {
 public:
  ShapeDocument(int width, int height);
  ~ShapeDocument();
  ShapeDocument(const ShapeDocument&) = delete;
  ShapeDocument& operator=(const ShapeDocument&) = delete;

  Document* doc() { return doc_; }
  ZevBitmap* work() { return frame_.work; }
  ZevBitmap* stroke() { return doc_->strokeBuffer; }
  // Sets a pixel (0xAARRGGBB) in the work bitmap and the before-image.
  void SetPixel(int x, int y, uint32_t argb);
  uint32_t Work(int x, int y) const;
  // A node active over frames 0..1000 (freed with the document).
  ObjectNode* NewObject(uint32_t objectFlags = OBJ_ENABLED);
  // A node with a new shape of kind (null when the kind is not built).
  Shape* NewShape(int32_t kind, uint32_t shapeFlags = 0, uint32_t objectFlags = OBJ_ENABLED);
  // A clip record so that the document has a pixel aspect.
  void SetClipAspect(double aspect);

 private:
  Document* doc_ = nullptr;
  FrameBuffer frame_ = {};
  ZevClip* clip_ = nullptr;
  std::vector<ObjectNode*> nodes_;
};

// Version the record readers see, restored when the object goes.
class ProjectVersionScope {
 public:
  ProjectVersionScope(int32_t major, int32_t minor);
  ~ProjectVersionScope();

 private:
  int32_t major_, minor_;
};

// A memory file of capacity bytes for writers; Bytes() is what was written.
class RecordFile {
 public:
  explicit RecordFile(size_t capacity = 1 << 16);
  explicit RecordFile(const std::vector<uint8_t>& bytes);  // for readers
  ~RecordFile();
  ZevFileInfo* file() { return file_; }
  std::vector<uint8_t> Bytes() const;
  int64_t Position() const;

 private:
  std::vector<uint8_t> data_;
  ZevFileInfo* file_ = nullptr;
};

struct BrushTip;
// A hard square tip of size pixels anchored at its centre (Brush_Free it).
BrushTip* SquareTip(double size);

// Painting defaults with the pipeline rebuilt.
void ResetPainting();
