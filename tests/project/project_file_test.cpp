/*
 * Tests reading and writing project files: version gates, alpha-code conversion, unknown and
 * damaged chunks, left-out object kinds, object round trips, painted-frame temporary files, output
 * formats, group depth, footage through the clip layer, channel records and reads from a
 * descriptor. ProjectWriter builds each file in memory. Most tests parse it through
 * VQ_ParseProject inside Loaded, which frees the result when it leaves scope. ReadBytes calls
 * Project_Read directly to see isProject, then closes the document that the read leaves current.
 * LastLog returns the engine's last log line, which tests search for the message of a refused
 * file.
 */
#include "project_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "format_module.h"
#include "object_node.h"
#include "project_elements.h"
#include "project_fixtures.h"
#include "render_api.h"
#include "stub_kinds.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

struct Loaded {
  LoadedProject* project = nullptr;
  // Loaded owns the bytes for as long as it lives and parses them at once. project stays nullptr
  // when the parse fails.
  explicit Loaded(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    project = static_cast<LoadedProject*>(VQ_ParseProject(bytes_.data(), long(bytes_.size())));
  }
  // Runs whether or not the parse succeeded; the prefix loop at 1158 relies on this for failed
  // loads.
  ~Loaded() { VQ_FreeDocument(project); }
  // Returns nullptr for a failed load, so ASSERT_TRUE(l.doc()) also checks that the project
  // loaded.
  Document* doc() const { return project ? project->main : nullptr; }

 private:
  std::vector<uint8_t> bytes_;
};

// Only top-level objects: children of groups are in their group's shape, not in doc->objects.
std::vector<std::string> TopLevelNames(Document* doc) {
  std::vector<std::string> names;
  for (Node* n = doc->objects.head; n->succ; n = n->succ) names.push_back(ObjectNode_Name(reinterpret_cast<ObjectNode*>(n)));
  return names;
}

std::string LastLog() {
  char line[512];
  // The line is cut to fit the 512-byte buffer.
  LastLogLineZev(line, sizeof line);
  return line;
}

// Reads bytes with Project_Read and reports isProject.
int ReadBytes(std::vector<uint8_t>& bytes, int* isProject) {
  // The read runs on an in-memory file over the caller's bytes, with nullptr as its second
  // argument.
  ZevFileInfo* file = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  int ok = Project_Read(file, nullptr, isProject);
  CloseFileZev(file);
  // A successful read leaves its document current. Current is cleared before closing, so the
  // engine keeps no pointer to a closed document.
  if (ok) {
    Document* doc = g_Engine.current;
    g_Engine.current = nullptr;
    Document_Close(doc);
  }
  return ok;
}

TEST(ProjectFile, VersionGates) {
  struct Case {
    int major, minor;
    bool loads;
  } cases[] = {{2, 11, true}, {2, 12, false}, {3, 0, false}, {2, 0, true}, {1, 0, true}, {2, 4, true}};
  for (const Case& c : cases) {
    ProjectHeaderSpec h;
    h.major = c.major;
    h.minor = c.minor;
    std::vector<uint8_t> bytes = RectProject(h, {{"Box", 1000}});
    int isProject = -1;
    EXPECT_EQ(ReadBytes(bytes, &isProject), c.loads ? 1 : 0) << c.major << "." << c.minor;
    EXPECT_EQ(isProject, 1);
    if (!c.loads) {
      EXPECT_NE(LastLog().find("newer version of Velmora"), std::string::npos);
    }
    Loaded l(bytes);
    EXPECT_EQ(l.project != nullptr, c.loads);
    // The version read stays in g_ProjectRead even when the file is refused.
    EXPECT_EQ(g_ProjectRead.major, c.major);  // the version stays readable
  }
}

TEST(ProjectFile, OldAlphaCodesAreConverted) {
  struct Case {
    int minor;
    int32_t code;
    int32_t mode, second;
  } cases[] = {{1, 0, 0, 0}, {1, 1, 2, 1}, {1, 2, 2, 0}, {1, 5, 5, 0}, {2, 1, 1, 0}};
  for (const Case& c : cases) {
    ProjectHeaderSpec h;
    h.minor = c.minor;
    h.alphaMode = c.code;
    h.extraWords = {{204, uint32_t(c.code)}};  // the output codes are keyed by its second alpha field
    Loaded l(RectProject(h, {}));
    ASSERT_TRUE(l.doc());
    EXPECT_EQ(l.doc()->clip->alphaMode, c.mode) << c.minor << " " << c.code;
    EXPECT_EQ(l.doc()->clip->secondAlpha, c.second);
    // The output clip gets the converted pair only where a conversion applied; otherwise its mode
    // is 0 and its second alpha is the raw code.
    bool converted = c.minor < 2 && c.code >= 0 && c.code <= 2;
    EXPECT_EQ(l.doc()->outputClip->alphaMode, converted ? c.mode : 0);
    EXPECT_EQ(l.doc()->outputClip->secondAlpha, converted ? c.second : c.code);
  }
}

TEST(ProjectFile, BlankDocumentTakesTheHeader) {
  ProjectHeaderSpec h;
  h.width = 64;
  h.height = 48;
  h.frameCount = 12;
  h.frameRate = 25.0;
  h.background[0] = 0xFFFF;
  h.background[1] = 0x8000;
  h.background[2] = 0;
  h.newObjectFirst = 3;
  h.newObjectLast = 9;
  h.currentFrame = 5;
  h.footageStart = 1;
  h.footageEnd = 8;
  h.outputFirst = 2;
  h.outputLast = 6;
  h.currentObjectId = 1001;
  // Without a footage chunk the document is blank and named "Untitled", sized from the header.
  Loaded l(RectProject(h, {{"First", 1000}, {"Second", 1001}}));
  ASSERT_TRUE(l.doc());
  Document* doc = l.doc();
  EXPECT_EQ(doc->width, 64);
  EXPECT_EQ(doc->height, 48);
  EXPECT_STREQ(Document_Name(doc), "Untitled");
  VQDocumentInfo info{};
  VQ_GetDocInfo(l.project, &info);
  EXPECT_EQ(info.frameCount, 12);
  EXPECT_DOUBLE_EQ(info.framesPerSecond, 25.0);
  EXPECT_DOUBLE_EQ(doc->background[0], 1.0);
  EXPECT_NEAR(doc->background[1], 0x8000 / 65535.0, 1e-12);
  EXPECT_EQ(doc->background[3], 0.0);
  EXPECT_EQ(doc->packedBackground, 0xFF7F00u);  // components truncated
  EXPECT_EQ(doc->newObjectFirst, 3);
  EXPECT_EQ(doc->newObjectLast, 9);
  // The current frame, 5, becomes the document time.
  EXPECT_EQ(doc->time, 5.0);
  EXPECT_EQ(FootageStart(doc), 1);
  EXPECT_EQ(FootageEnd(doc), 8);
  // Output frames 2 to 6 inclusive: 6 - 2 + 1 = 5.
  EXPECT_EQ(doc->outputClip->frameCount, 5);
  ObjectNode* current = Document_CurrentObject(doc);
  ASSERT_TRUE(current);
  // The header's current object id, 1001, picks "Second".
  EXPECT_STREQ(ObjectNode_Name(current), "Second");
  // A fresh load is not marked modified.
  EXPECT_EQ(doc->flags & DOC_MODIFIED, 0u);
  // Ids continue after the largest one read.
  EXPECT_EQ(doc->nextObjectId, 1002);
}

TEST(ProjectFile, UnknownChunksAreSkippedWithTheirPad) {
  ProjectWriter w;
  // An unknown chunk before the header, odd lengths such as 3 and 5 that need a pad byte, and an
  // empty chunk are all skipped, and both objects are still read.
  w.Chunk("FDAT", {1, 2, 3});
  w.Header(ProjectHeaderSpec{});
  w.Chunk("ZZZZ", {9});
  WriteRectObject(w, {"One", 1000});
  w.Chunk("FDAT", {1, 2, 3, 4, 5});
  w.Chunk("QQQQ", {});
  WriteRectObject(w, {"Two", 1001});
  Loaded l(w.Finish());
  ASSERT_TRUE(l.doc());
  EXPECT_EQ(TopLevelNames(l.doc()), (std::vector<std::string>{"One", "Two"}));
}

TEST(ProjectFile, WithoutHeaderChunkItIsNoProject) {
  ProjectWriter w;
  WriteRectObject(w, {"Box", 1000});
  // A header after the first record chunk does not count, so isProject is 0.
  w.Header(ProjectHeaderSpec{});  // too late: after the first record chunk
  std::vector<uint8_t> bytes = w.Finish();
  int isProject = -1;
  EXPECT_EQ(ReadBytes(bytes, &isProject), 0);
  EXPECT_EQ(isProject, 0);
  EXPECT_NE(LastLog().find("Bad File Format!!"), std::string::npos);

  std::vector<uint8_t> notKrob = bytes;
  // With the first four bytes changed, the file is not taken as a project either.
  std::memcpy(notKrob.data(), "KRAB", 4);
  EXPECT_EQ(ReadBytes(notKrob, &isProject), 0);
  EXPECT_EQ(isProject, 0);

  // The render API then tries the file as footage, which no module reads.
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("odd.vqp"), bytes));
  std::string path = dir.File("odd.vqp");
  // Footage loading fails as well, so VQ_LoadProject returns nullptr.
  EXPECT_EQ(VQ_LoadProject(const_cast<char*>(path.c_str())), nullptr);
}

TEST(ProjectFile, ObjectsOfUnknownKindsAreLeftOut) {
  std::vector<RectSpec> rects = {
      {"NotBuiltShape", 1000}, {"Kept1", 1001},    {"NotBuiltOperator", 1002},
      {"OutOfRange", 1003},    {"Kept2", 1004},    {"Negative", 1005},
      {"BadOperator", 1006},
  };
  rects[0].shapeKind = SHAPE_GROUP;         // taken out of this build below
  rects[2].operatorKind = OPERATOR_SELECT_ALL;  // likewise
  rects[3].shapeKind = 99;
  rects[5].shapeKind = -1;
  rects[6].operatorKind = 42;
  // The bytes are written while all kinds exist; only then are the two constructors removed for
  // the read.
  std::vector<uint8_t> bytes = RectProject(ProjectHeaderSpec{}, rects);
  Shape_SetConstructor(SHAPE_GROUP, nullptr);
  Operator_SetConstructor(OPERATOR_SELECT_ALL, nullptr);
  Loaded l(bytes);
  // Kinds are put back before the assertions, so a failed ASSERT does not leave later tests
  // without them.
  InstallStubKinds();
  ASSERT_TRUE(l.doc());
  EXPECT_EQ(TopLevelNames(l.doc()), (std::vector<std::string>{"Kept1", "Kept2"}));
  // The root channels of the left-out objects went with them.
  EXPECT_EQ(ChannelTree_FindById(&l.doc()->rootChannel.children, 1000), nullptr);
  EXPECT_NE(ChannelTree_FindById(&l.doc()->rootChannel.children, 1004), nullptr);

  // An operator record is handed to its kind.
  RectSpec withOperator{"Op", 1000};
  withOperator.operatorKind = OPERATOR_SELECT_ALL;
  Loaded second(RectProject(ProjectHeaderSpec{}, {withOperator}));
  ASSERT_TRUE(second.doc());
  auto* op = reinterpret_cast<ObjectNode*>(second.doc()->objects.head);
  ASSERT_TRUE(op->op);
  // The stub operator's value of 7 shows that the record reached its kind.
  EXPECT_EQ(static_cast<StubOperator*>(op->op)->value, 7);
}

std::vector<uint8_t> WriteObjects(Document* doc) {
  // A 64 KiB buffer is written top-level object by object, then cut to the position SeekFileZev
  // reports.
  std::vector<uint8_t> buffer(1 << 16);
  ZevFileInfo* file = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  for (Node* n = doc->objects.head; n->succ; n = n->succ)
    EXPECT_EQ(Object_Write(file, reinterpret_cast<ObjectNode*>(n)), 1);
  buffer.resize(size_t(SeekFileZev(file, 0, 1)));
  CloseFileZev(file);
  return buffer;
}

TEST(ProjectFile, ObjectWriteThenReadGivesTheSameBytes) {
  ProjectWriter w;
  w.Header(ProjectHeaderSpec{});
  WriteRectObject(w, {"Odd", 1000, 1, 2, 3, 4, 0x80112233, 0x500});
  RectSpec even{"Even", 1001};
  even.operatorKind = OPERATOR_SELECT_ALL;
  WriteRectObject(w, even);
  // A group whose SHAP chunk holds two nested object records, so the round trip covers children
  // too.
  int64_t group = w.BeginObject("Group", 0x100, 1002);
  int64_t shape = w.BeginChunk("SHAP");
  w.Long(SHAPE_GROUP);
  w.Long(0);
  WriteRectObject(w, {"Inner A", 1003});
  WriteRectObject(w, {"Inner B", 1004, 5, 5, 1, 1});
  w.EndChunk(shape);
  w.EndObject(group);
  Loaded l(w.Finish());
  ASSERT_TRUE(l.doc());
  EXPECT_EQ(TopLevelNames(l.doc()), (std::vector<std::string>{"Odd", "Even", "Group"}));
  std::vector<uint8_t> first = WriteObjects(l.doc());
  ASSERT_GT(first.size(), 100u);

  // Read the written records into another document and write them again.
  ProjectHeaderSpec h;
  Loaded other(RectProject(h, {}));
  ASSERT_TRUE(other.doc());
  Document_MakeCurrent(other.doc());
  ZevFileInfo* file = OpenFileinMemoryZev(first.data(), int64_t(first.size()), ZEV_READ);
  // Each record is a tag and a length followed by the object. Odd lengths are followed by a pad
  // byte, and the loop ends when no further tag or length can be read.
  for (;;) {
    uint32_t tag;
    int32_t length;
    if (!File_GetRawLong(file, &tag) || !File_GetLong(file, &length)) break;
    EXPECT_EQ(Object_Read(file, nullptr, length), 1);
    if (length & 1) Chunk_SkipPad(file, length);
  }
  CloseFileZev(file);
  // Writing the reread objects must give exactly the bytes written first.
  EXPECT_EQ(WriteObjects(other.doc()), first);
  // other's destructor frees its document, so it must not stay current.
  g_Engine.current = nullptr;
}

TEST(ProjectFile, BadLengthsFailCleanly) {
  ProjectWriter w;
  w.Header(ProjectHeaderSpec{});
  WriteRectObject(w, {"Box", 1000});
  std::vector<uint8_t> good = w.Finish();
  {
    Loaded l(good);
    EXPECT_TRUE(l.doc());
  }
  // A chunk length made negative, or running past the end.
  for (uint32_t length : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFF0u}) {
    std::vector<uint8_t> bad = good;
    // The ASSERT confirms that this offset lands on the OBJT tag. The four bytes after it hold the
    // length, high byte first.
    size_t objt = 8 + 8 + 392;
    ASSERT_EQ(std::memcmp(&bad[objt], "OBJT", 4), 0);
    bad[objt + 4] = uint8_t(length >> 24);
    bad[objt + 5] = uint8_t(length >> 16);
    bad[objt + 6] = uint8_t(length >> 8);
    bad[objt + 7] = uint8_t(length);
    int isProject = 0;
    EXPECT_EQ(ReadBytes(bad, &isProject), 0) << length;
    EXPECT_EQ(isProject, 1);
  }
  // Every prefix of the file loads or fails, without reading past it.
  for (size_t n = 0; n < good.size(); n += 3) {
    std::vector<uint8_t> prefix(good.begin(), good.begin() + long(n));
    Loaded l(prefix);
  }
}

TEST(ProjectFile, PaintedFramesGoToPrivateTemporaryFiles) {
  ProjectHeaderSpec h;
  h.width = 4;
  h.height = 2;
  ProjectWriter w;
  w.Header(h);
  int64_t at = w.BeginChunk("FRMS");
  w.Long(2);
  w.Long(0);
  w.Long(3);
  w.Long(-1);
  w.Long(2);
  // Two frames of 4 × 2 pixels × 4 bytes = 32 bytes each.
  std::vector<uint8_t> frames(2 * 32);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 7);
  w.Bytes(frames);
  w.EndChunk(at);
  std::string first, second;
  {
    Loaded l(w.Finish());
    ASSERT_TRUE(l.doc());
    ZevClip* clip = l.doc()->clip;
    EXPECT_EQ(clip->frameMapCount, 2);
    EXPECT_EQ(clip->frameMap[2], -1);
    EXPECT_EQ(clip->highestPainted, 2);
    EXPECT_TRUE(l.doc()->flags & DOC_PAINTED_FRAMES);
    first = Make_TempName(clip, -1, 0);
    second = Make_TempName(clip, -2, 0);
    // Each painted frame goes to its own temporary file: bytes 0 to 31 to the first, 32 to 63 to
    // the second.
    EXPECT_EQ(ReadWholeFile(first), std::vector<uint8_t>(frames.begin(), frames.begin() + 32));
    EXPECT_EQ(ReadWholeFile(second), std::vector<uint8_t>(frames.begin() + 32, frames.end()));
    char folder[4096];
    ASSERT_TRUE(Engine_ProgramFolder(folder, sizeof folder));
    EXPECT_NE(first.rfind(folder, 0), 0u);  // never in the program folder
  }
  // Both files are removed when Loaded frees the document at the end of the block above.
  EXPECT_NE(access(first.c_str(), F_OK), 0);  // gone with the document
  EXPECT_NE(access(second.c_str(), F_OK), 0);
}

TEST(ProjectFile, FrameMapCountsAreBounded) {
  struct Case {
    int32_t count, start, length;
  } cases[] = {{0x7FFFFFFF, -1, 1}, {-5, 0, 0},        {1, -1, 1000},
               {1, -1, -3},         {1, INT32_MIN, 2}, {1, -1, 0x7FFFFFFF}};  // the last must not take long to clean up
  for (const Case& c : cases) {
    ProjectHeaderSpec h;
    h.width = 4;
    h.height = 2;
    ProjectWriter w;
    w.Header(h);
    int64_t at = w.BeginChunk("FRMS");
    w.Long(c.count);
    w.Long(c.start);
    w.Long(c.length);
    w.Bytes(std::vector<uint8_t>(32));
    w.EndChunk(at);
    Loaded l(w.Finish());
    // Every case must make the whole project fail to load.
    EXPECT_EQ(l.project, nullptr) << c.count << " " << c.start << " " << c.length;
  }
}

void OutputFormat(ProjectWriter& w, const std::string& module, const std::vector<uint8_t>& options) {
  int64_t at = w.BeginChunk("OPFT");
  // The name length counts one byte more than the string, and a trailing zero long follows the
  // options.
  w.Long(int32_t(module.size() + 1));
  w.String(module);
  w.Long(int32_t(options.size()));
  w.Bytes(options);
  w.Long(0);
  w.EndChunk(at);
}

TEST(ProjectFile, OutputFormatOnlyWithTheOptionsFlag) {
  for (int flag : {0, 1}) {
    ProjectHeaderSpec h;
    h.optionsFlag = flag;
    ProjectWriter w;
    w.Header(h);
    OutputFormat(w, "targa", {0, 0, 0, 1});
    Loaded l(w.Finish());
    ASSERT_TRUE(l.doc());
    ZevClip* out = l.doc()->outputClip;
    if (flag == 1) {
      ASSERT_TRUE(out->module);
      // The name "targa" finds the module named "Targa". Its four option bytes are kept, ending
      // with 1.
      EXPECT_STREQ(out->module->node.name, "Targa");
      ASSERT_TRUE(out->options);
      EXPECT_EQ(out->options->size, 4);
      EXPECT_EQ(out->options->data[3], 1);
    } else {
      // Without the flag, the chunk must not leave this module and these four options set.
      EXPECT_TRUE(out->module == nullptr || out->options == nullptr || out->options->size != 4);
    }
  }
  // An unknown module leaves the clip without one; a bad name length fails.
  ProjectHeaderSpec h;
  h.optionsFlag = 1;
  ProjectWriter w;
  w.Header(h);
  OutputFormat(w, "NoSuchFormat", {1, 2});
  {
    Loaded l(w.Finish());
    ASSERT_TRUE(l.doc());
    EXPECT_EQ(l.doc()->outputClip->module, nullptr);
  }
  ProjectWriter bad;
  bad.Header(h);
  int64_t at = bad.BeginChunk("OPFT");
  // A negative name length fails the whole load.
  bad.Long(-4);
  bad.EndChunk(at);
  Loaded l(bad.Finish());
  EXPECT_EQ(l.project, nullptr);
}

// count nested groups around one rectangle.
void NestedGroups(ProjectWriter& w, int depth, int32_t id) {
  // Depth groups nest the leaf, with ids running from id to id + depth.
  if (depth == 0) {
    WriteRectObject(w, {"Leaf", id});
    return;
  }
  int64_t at = w.BeginObject("Group", 0x100, id);
  int64_t shape = w.BeginChunk("SHAP");
  w.Long(SHAPE_GROUP);
  w.Long(0);
  NestedGroups(w, depth - 1, id + 1);
  w.EndChunk(shape);
  w.EndObject(at);
}

TEST(ProjectFile, GroupNestingIsLimited) {
  for (int depth : {5, int(PROJECT_MAX_GROUP_DEPTH) - 1, int(PROJECT_MAX_GROUP_DEPTH), 200}) {
    ProjectWriter w;
    w.Header(ProjectHeaderSpec{});
    NestedGroups(w, depth, 1000);
    WriteRectObject(w, {"After", 5000});
    Loaded l(w.Finish());
    ASSERT_TRUE(l.doc());
    Document_MakeCurrent(l.doc());
    int count = 0;
    for (ObjectNode* n = ObjectNode_Next(nullptr); n; n = ObjectNode_Next(n)) ++count;
    g_Engine.current = nullptr;
    bool fits = depth < PROJECT_MAX_GROUP_DEPTH;
    // Worked count: depth 5 walks 5 groups, the leaf and "After", which is 7. At or past the
    // limit, a single object is walked.
    EXPECT_EQ(count, fits ? depth + 2 : 1) << depth;
  }
}

// A 24-bit uncompressed Targa file, bottom-up rows of one colour.
std::vector<uint8_t> SolidTarga(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  // Rows hold blue, green, red for each pixel, in the order pushed below.
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, uint32_t(width));
  PutLE16(t, uint32_t(height));
  t.push_back(24);
  t.push_back(0);
  for (int i = 0; i < width * height; ++i) {
    t.push_back(b);
    t.push_back(g);
    t.push_back(r);
  }
  return t;
}

TEST(ProjectFile, FootageIsOpenedThroughTheClipLayer) {
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("plate.tga"), SolidTarga(8, 6, 10, 20, 30)));
  for (bool relative : {false, true}) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.frameCount = 7;
    w.Header(h);
    int64_t at = w.BeginChunk("CLIP");
    // The footage is named once by absolute path and once relative to the project, and both must
    // load.
    ZevFileSpec* spec = MakeFileSpecZev(relative ? "plate.tga" : dir.File("plate.tga").c_str());
    ASSERT_EQ(WriteFileSpecZev(w.file(), spec, 0), 1);
    FreeFileSpecZev(spec);
    w.EndChunk(at);
    WriteRectObject(w, {"Box", 1000});
    ASSERT_TRUE(WriteWholeFile(dir.File("shot.vqp"), w.Finish()));
    std::string path = dir.File("shot.vqp");
    auto* project = static_cast<LoadedProject*>(VQ_LoadProject(const_cast<char*>(path.c_str())));
    ASSERT_TRUE(project) << relative;
    Document* doc = project->main;
    // The document takes the footage size and the project's file name.
    EXPECT_EQ(doc->width, 8);
    EXPECT_EQ(doc->height, 6);
    EXPECT_STREQ(Document_Name(doc), "shot.vqp");
    // Seven frames give a last frame of 6.
    EXPECT_EQ(doc->activity.lastFrame, 6);
    EXPECT_DOUBLE_EQ(doc->clip->frameRate, 30.0);
    EXPECT_EQ(TopLevelNames(doc), (std::vector<std::string>{"Box"}));
    VQ_FreeDocument(project);
  }
  // A footage file that is not there fails the load after the header.
  ProjectWriter w;
  w.Header(ProjectHeaderSpec{});
  int64_t at = w.BeginChunk("CLIP");
  ZevFileSpec* spec = MakeFileSpecZev(dir.File("missing.tga").c_str());
  WriteFileSpecZev(w.file(), spec, 0);
  FreeFileSpecZev(spec);
  w.EndChunk(at);
  std::vector<uint8_t> bytes = w.Finish();
  int isProject = 0;
  // Missing footage fails the read, though the file was still recognised as a project.
  EXPECT_EQ(ReadBytes(bytes, &isProject), 0);
  EXPECT_EQ(isProject, 1);
}

TEST(ProjectFile, ChannelRecordsAfterAnObjectReachIt) {
  ProjectWriter w;
  w.Header(ProjectHeaderSpec{});
  WriteRectObject(w, {"Box", 1000});
  // The first two words give the object's first and last frames: 7 and 9.
  const int32_t activity[4] = {7, 9, 0, 0};  // first and last frame, two more words
  w.ChannelState(":" + ChannelPathId(1000), 4, activity);
  ChannelRecordSpec record;
  record.path = ":" + ChannelPathId(1000);
  record.flags = 1 | 0x20 | 0x40;  // keys with tangent and kind chunks
  record.keys = {{0, 1.0}, {5, 2.0}};
  w.ChannelRecord(record);
  WriteRectObject(w, {"After", 1001});
  Loaded l(w.Finish());
  ASSERT_TRUE(l.doc());
  // The records reach "Box" even though another object follows them.
  EXPECT_EQ(TopLevelNames(l.doc()), (std::vector<std::string>{"Box", "After"}));
  auto* box = reinterpret_cast<ObjectNode*>(l.doc()->objects.head);
  EXPECT_EQ(box->activity.firstFrame, 7);
  EXPECT_EQ(box->activity.lastFrame, 9);
}

// Records name objects by id: the first object holding the id takes them,
// wherever it stands, also when a later object repeats the id; an id no
// object holds skips its record.
TEST(ProjectFile, ChannelRecordsReachTheFirstObjectOfTheirId) {
  ProjectWriter w;
  w.Header(ProjectHeaderSpec{});
  WriteRectObject(w, {"First", 1000});
  WriteRectObject(w, {"Middle", 1001});
  WriteRectObject(w, {"Repeat", 1000});
  const int32_t frames[3][4] = {{3, 4, 0, 0}, {5, 6, 0, 0}, {7, 8, 0, 0}};
  w.ChannelState(":" + ChannelPathId(1000), 4, frames[0]);
  w.ChannelState(":" + ChannelPathId(4242), 4, frames[2]);
  w.ChannelState(":" + ChannelPathId(1001), 4, frames[1]);
  WriteRectObject(w, {"Last", 1002});
  w.ChannelState(":" + ChannelPathId(1002), 4, frames[2]);
  Loaded l(w.Finish());
  ASSERT_TRUE(l.doc());
  EXPECT_EQ(TopLevelNames(l.doc()), (std::vector<std::string>{"First", "Middle", "Repeat", "Last"}));
  std::vector<int32_t> firsts;
  for (Node* n = l.doc()->objects.head; n->succ; n = n->succ)
    firsts.push_back(reinterpret_cast<ObjectNode*>(n)->activity.firstFrame);
  const int32_t untouched = reinterpret_cast<ObjectNode*>(l.doc()->objects.head->succ->succ)->activity.firstFrame;
  // Worked: 1000 gets 3 on "First", 4242 matches no object and is skipped, 1001 gets 5, "Repeat"
  // keeps its own value, and 1002 gets 7.
  EXPECT_EQ(firsts, (std::vector<int32_t>{3, 5, untouched, 7}));
  EXPECT_NE(untouched, 3);
}

TEST(ProjectFile, NumberedFootageWithAFrameTable) {
  TempDir dir;
  for (int n : {3, 5, 7}) ASSERT_TRUE(WriteWholeFile(dir.File("shot000" + std::to_string(n) + ".tga"), SolidTarga(4, 2, 9, 9, 9)));
  struct Case {
    int32_t byteCount;
    std::vector<int32_t> table;
    bool loads;
  } cases[] = {{12, {3, 5, 7}, true}, {-1, {}, false}, {8, {3, 5}, true}, {1000, {3, 5, 7}, false}, {-7, {}, false}};
  for (const Case& c : cases) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.footageFrameCount = 3;
    w.Header(h);
    int64_t at = w.BeginChunk("CLIP");
    ZevFileSpec* spec = MakeFileSpecZev(dir.File("shot0003.tga").c_str());
    ASSERT_EQ(WriteFileSpecZev(w.file(), spec, 1), 1);
    FreeFileSpecZev(spec);
    w.Long(c.byteCount);
    for (int32_t v : c.table) w.Long(v);
    w.EndChunk(at);
    Loaded l(w.Finish());
    // Without a table the frames are counted from 0, and shot0002.tga is missing.
    EXPECT_EQ(l.project != nullptr, c.loads) << c.byteCount;
    // Cases that failed to load have no document to check.
    if (!l.doc()) continue;
    ZevClip* clip = l.doc()->clip;
    ASSERT_TRUE(clip->sequenceTable);
    EXPECT_EQ(clip->sequenceTableCount, int32_t(c.table.size()));
    // The last table entry is kept as written.
    EXPECT_EQ(clip->sequenceTable[c.table.size() - 1], c.table.back());
    EXPECT_EQ(l.doc()->width, 4);
  }
}

TEST(ProjectFile, ReadFromADescriptorAtItsPosition) {
  TempDir dir;
  std::vector<uint8_t> bytes(13, 0x5A);  // whatever precedes the project
  std::vector<uint8_t> project = RectProject(ProjectHeaderSpec{}, {{"Box", 1000}, {"Other", 1001}});
  bytes.insert(bytes.end(), project.begin(), project.end());
  ASSERT_TRUE(WriteWholeFile(dir.File("embedded.bin"), bytes));
  int fd = open(dir.File("embedded.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The read must start at the descriptor's current position, 13, past the leading bytes.
  ASSERT_EQ(lseek(fd, 13, SEEK_SET), 13);
  auto* loaded = static_cast<LoadedProject*>(VQ_LoadProject(reinterpret_cast<void*>(intptr_t(fd))));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(TopLevelNames(loaded->main), (std::vector<std::string>{"Box", "Other"}));
  VQ_FreeDocument(loaded);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The engine is started once, before any test runs.
  StartEngineForTests();
  return RUN_ALL_TESTS();
}
