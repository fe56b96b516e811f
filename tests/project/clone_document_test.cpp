// "CDOC" chunks: the documents clone sources paint from, reopened with the
// project and found again when they have moved beside it.
#include "clone_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clone_doc_writer.h"
#include "document.h"
#include "engine.h"
#include "project_fixtures.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// A 2x2 24-bit Targa image of one colour.
void WriteTarga(const std::string& path, uint8_t red) {
  std::vector<uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  // Each of the four pixels gets two zero bytes and then red, so only the red argument tells the
  // images apart.
  for (int i = 0; i < 4; ++i) {
    b.push_back(0);
    b.push_back(0);
    b.push_back(red);
  }
  // A fatal assertion in a void helper only leaves the helper, so the calling test goes on.
  ASSERT_TRUE(WriteWholeFile(path, b));
}

class CloneDocumentTest : public ::testing::Test {
 protected:
  // Writes the project beside the footage and loads it by path.
  LoadedProject* Load(const std::vector<CloneDocSpec>& clones, bool afterObject = false) {
    ProjectHeaderSpec header;
    header.width = 2, header.height = 2;
    ProjectWriter w;
    w.Header(header);
    // An object written before the clone chunks sets up ChunkAfterTheFirstObjectIsIgnored.
    if (afterObject) WriteRectObject(w, RectSpec{"first", 1001});
    for (const CloneDocSpec& c : clones) WriteCloneDoc(w, c);
    std::vector<uint8_t> bytes = w.Finish();
    // EXPECT is used instead of ASSERT here, because fatal assertions cannot return from a
    // function that returns a pointer.
    EXPECT_TRUE(w.ok());
    std::string path = dir_.File("project.vqp");
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    // Returns nullptr when the load fails, so callers ASSERT_NE before using it.
    return static_cast<LoadedProject*>(VQ_LoadProject(const_cast<char*>(path.c_str())));
  }
  static Document* BySerial(LoadedProject* p, int32_t serial) {
    // The walk stops at the node whose succ is null without comparing it, and returns nullptr when
    // no document has the serial.
    for (Node* n = p->documents.head; n->succ; n = n->succ)
      if (reinterpret_cast<Document*>(n)->cloneSerial == serial) return reinterpret_cast<Document*>(n);
    return nullptr;
  }
  TempDir dir_;
};

TEST_F(CloneDocumentTest, ChunkReopensItsDocumentWithTheStoredSettings) {
  WriteTarga(dir_.File("source.tga"), 200);
  CloneDocSpec c;
  c.path = dir_.File("source.tga");
  LoadedProject* p = Load({c});
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2, List_Entries(&p->documents));
  // Serial 7 is what an unchanged CloneDocSpec carries; the second test sets only b.serial to 8.
  Document* doc = BySerial(p, 7);
  ASSERT_NE(nullptr, doc);
  EXPECT_NE(p->main, doc);
  // The main document has serial 0, so BySerial(p, 7) cannot return it.
  EXPECT_EQ(0, p->main->cloneSerial);
  EXPECT_EQ(4, doc->activity.lastFrame);
  EXPECT_DOUBLE_EQ(1.0, doc->background[0]);
  EXPECT_DOUBLE_EQ(0x8000 / 65535.0, doc->background[1]);
  EXPECT_EQ(0.0, doc->background[3]);
  // Worked number: 0x8000/65535 × 255 is about 127.5, truncated to 0x7F, which gives 0xFF7F00.
  EXPECT_EQ(0xFF7F00u, doc->packedBackground);
  EXPECT_EQ(1, FootageOffset(doc));
  EXPECT_EQ(4, FootageEnd(doc));
  ASSERT_NE(nullptr, doc->clip);
  EXPECT_DOUBLE_EQ(12.0, doc->clip->frameRate);
  EXPECT_DOUBLE_EQ(1.0, doc->clip->pixelAspect);
  EXPECT_EQ(2, doc->clip->alphaMode);
  // The load leaves the clone's frame buffer at a loaded time of -1.0 and no document current in
  // the engine.
  EXPECT_EQ(-1.0, doc->frameBuffer->loadedTime);
  EXPECT_EQ(nullptr, g_Engine.current);
  VQ_FreeDocument(p);
}

TEST_F(CloneDocumentTest, MovedFilesAreFoundBesideTheProjectAndLaterChunksSearchThere) {
  WriteTarga(dir_.File("a.tga"), 10);
  WriteTarga(dir_.File("b.tga"), 20);
  CloneDocSpec a, b;
  // Neither folder exists, so both files can only be found by name beside the project.
  a.path = "/no/such/folder/a.tga";
  b.serial = 8;
  b.path = "/elsewhere/too/b.tga";
  LoadedProject* p = Load({a, b});
  ASSERT_NE(nullptr, p);
  Document* da = BySerial(p, 7);
  Document* db = BySerial(p, 8);
  ASSERT_NE(nullptr, da);
  ASSERT_NE(nullptr, db);
  // Only the file name is compared, since the folder is the temporary one the loader found.
  EXPECT_STREQ("a.tga", GetFileNameZev(da->clip->fileName));
  EXPECT_STREQ("b.tga", GetFileNameZev(db->clip->fileName));
  VQ_FreeDocument(p);
}

TEST_F(CloneDocumentTest, SequenceOpensByItsLastFrameAndKeepsItsTable) {
  // Writes seq0003.tga to seq0005.tga, one frame for each table entry.
  for (int n : {3, 4, 5}) WriteTarga(dir_.File("seq000" + std::to_string(n) + ".tga"), uint8_t(n));
  CloneDocSpec c;
  c.path = dir_.File("seq0003.tga");
  c.sequence = true;
  c.table = {3, 4, 5};
  LoadedProject* p = Load({c});
  ASSERT_NE(nullptr, p);
  Document* doc = BySerial(p, 7);
  ASSERT_NE(nullptr, doc);
  ASSERT_EQ(3, doc->clip->sequenceTableCount);
  EXPECT_EQ(5, doc->clip->sequenceTable[2]);
  EXPECT_EQ(3, doc->clip->frameCount);
  VQ_FreeDocument(p);
}

TEST_F(CloneDocumentTest, MissingOrDamagedChunksLeaveTheRestLoading) {
  // LiveBlocksZev counts live engine allocations; 142 checks that the failed loads freed all they
  // allocated.
  long before = LiveBlocksZev();
  CloneDocSpec missing;
  missing.path = "/no/such/folder/gone.tga";
  LoadedProject* p = Load({missing});
  ASSERT_NE(nullptr, p);
  // A clone whose file is found nowhere is dropped, and only the main document remains.
  EXPECT_EQ(1, List_Entries(&p->documents));
  VQ_FreeDocument(p);

  // A table whose byte size reaches past the file.
  ProjectHeaderSpec header;
  header.width = 2, header.height = 2;
  ProjectWriter w;
  w.Header(header);
  int64_t at = w.BeginChunk("CDOC");
  std::vector<uint8_t> r(120, 0);
  r[87] = 1;  // has a sequence table
  w.Bytes(r);
  // A sequence-table size of 0x7FFFFFF0 bytes reaches far past the end of the chunk.
  w.Long(0x7FFFFFF0);
  w.EndChunk(at);
  std::vector<uint8_t> bytes = w.Finish();
  // Parsed from memory, so there is no project folder to search.
  LoadedProject* q = static_cast<LoadedProject*>(VQ_ParseProject(bytes.data(), long(bytes.size())));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(1, List_Entries(&q->documents));
  VQ_FreeDocument(q);
  EXPECT_EQ(before, LiveBlocksZev());
}

TEST_F(CloneDocumentTest, ChunkAfterTheFirstObjectIsIgnored) {
  WriteTarga(dir_.File("source.tga"), 1);
  CloneDocSpec c;
  c.path = dir_.File("source.tga");
  LoadedProject* p = Load({c}, true);
  ASSERT_NE(nullptr, p);
  // A CDOC chunk after the first object adds no document.
  EXPECT_EQ(1, List_Entries(&p->documents));
  VQ_FreeDocument(p);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The engine is started once, before any test runs.
  StartEngineForTests();
  return RUN_ALL_TESTS();
}
