/*
 * Builds stub-rectangle project files through ProjectWriter and starts the engine once for the
 * whole test program. WriteRectObject writes one object: a SHAP chunk, plus an OPER chunk when
 * operatorKind is not negative. RectProject writes the header, then each rectangle in list order,
 * and returns the finished bytes. The global environment initializes the engine before installing
 * the stub kinds, and tears down in the reverse order.
 */
#include "project_fixtures.h"

#include <gtest/gtest.h>

#include "render_api.h"
#include "stub_kinds.h"

void WriteRectObject(ProjectWriter& w, const RectSpec& r) {
  int64_t at = w.BeginObject(r.name, r.objectFlags, r.id);
  int64_t shape = w.BeginChunk("SHAP");
  w.Long(r.shapeKind);
  w.Long(r.shapeFlags);
  w.Long(r.x);
  w.Long(r.y);
  w.Long(r.w);
  w.Long(r.h);
  w.Long(int32_t(r.color));
  w.Packed(0.25);
  w.Long(r.extras);
  w.EndChunk(shape);
  if (r.operatorKind >= 0) {
    int64_t op = w.BeginChunk("OPER");
    w.Long(r.operatorKind);
    w.Long(7);
    w.EndChunk(op);
  }
  w.EndObject(at);
}

std::vector<uint8_t> RectProject(const ProjectHeaderSpec& header, const std::vector<RectSpec>& rects) {
  ProjectWriter w;
  w.Header(header);
  for (const RectSpec& r : rects) WriteRectObject(w, r);
  return w.Finish();
}

namespace {
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(VQ_Initialize(), 1);
    InstallStubKinds();
  }
  void TearDown() override {
    // The stub kinds are removed while the engine is still initialized, before VQ_Cleanup.
    RemoveStubKinds();
    VQ_Cleanup();
  }
};
}  // namespace

// gtest takes ownership of the environment and runs its SetUp before the first test.
void StartEngineForTests() { ::testing::AddGlobalTestEnvironment(new EngineEnvironment); }
