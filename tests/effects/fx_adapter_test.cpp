// Own modules through FxAdapter: the blur modules with parameters keyed on
// their channels give the module test host's bytes; parameters, reset,
// queries, disabled adapters, FDAT chunks and layer bitmaps.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effect_driver.h"
#include "effect_test_host.h"
#include "engine.h"
#include "fx_adapter.h"
#include "object_node.h"
#include "registry.h"
#include "render_api.h"
#include "test_files.h"

namespace {

// kModules is the build tree's folder of test-only modules, where behaviour.tfx lives; kPlugins is
// the folder of the installed plugins that the tests link to and load directly.
const std::string kModules = VQ_BUILD_DIR "/tests/effect_modules/";
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";

// Count reinterprets the pointer that TestModule_Counters answers as this struct, so these seven
// int32 fields must keep the order of that block. The tests compare them as tallies of calls
// reaching the behaviour module.
struct Counters {
  int32_t init, free, setup, render, setdown, query, lastPass;
};

class FxAdapterTest : public ::testing::Test {
 protected:
  // The registry file, the plugin folder with its four links and the PluginDir value all exist
  // before VQ_Initialize runs. Only the linked modules sit in that folder, and the tests later
  // find their entries by category and name.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    setenv("VELMORA_REGISTRY", dir_->File("registry").c_str(), 1);
    const std::string folder = dir_->File("plugins");
    mkdir(folder.c_str(), 0700);
    for (const char* m : {"sofrane", "plamire", "quillen"})
      symlink((kPlugins + m + ".tfx").c_str(), (folder + "/" + m + ".tfx").c_str());
    symlink((kModules + "behaviour.tfx").c_str(), (folder + "/behaviour.tfx").c_str());
    Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", folder);
    ASSERT_EQ(1, VQ_Initialize());
    // A separate handle on the behaviour module, used only to look up its counter functions with
    // dlsym; RTLD_NOW makes a missing symbol fail here rather than at first use.
    behaviour_ = dlopen((kModules + "behaviour.tfx").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, behaviour_);
  }
  // Teardown runs in reverse: the extra handle is closed, then the engine is cleaned up, and then
  // the temporary folder with its registry file is deleted.
  static void TearDownTestSuite() {
    dlclose(behaviour_);
    VQ_Cleanup();
    delete dir_;
  }
  // Looks the symbol up on every call and answers a reference into the module's own memory, so the
  // fields show live counts; it is only valid while behaviour_ is open.
  static const Counters& Count() {
    auto fn = reinterpret_cast<const int32_t* (*)()>(dlsym(behaviour_, "TestModule_Counters"));
    return *reinterpret_cast<const Counters*>(fn());
  }
  static void ResetCount() { reinterpret_cast<void (*)()>(dlsym(behaviour_, "TestModule_ResetCounters"))(); }

  // An adapter of the registered entry, loaded; null when that fails.
  static FxAdapter* Make(const char* category, const char* name, int* loadAnswer = nullptr) {
    // EXPECT rather than ASSERT, because this helper answers a pointer; a missing entry gives
    // null. When Load fails the adapter is still returned, with its answer in loadAnswer, which
    // the failing-init test relies on.
    EffectEntry* e = EffectRegistry_Find(EffectRegistry_List(), category, name);
    EXPECT_NE(nullptr, e) << name;
    if (!e) return nullptr;
    FxAdapter* a = FxAdapter_New();
    a->kind = EFFECT_KIND_FX;
    a->entry = e;
    a->flags = ADAPTER_NEEDS_RENDER | ADAPTER_CREATED;
    // A built-in entry hands over its function directly; any other entry's module is loaded
    // through LoadPluginZev from the entry's load data.
    void* main = e->builtIn ? reinterpret_cast<void*>(e->builtIn) : LoadPluginZev(&e->load, 1);
    int answer = a->Load(main);
    if (loadAnswer) *loadAnswer = answer;
    return a;
  }

  static TempDir* dir_;
  static void* behaviour_;
};
TempDir* FxAdapterTest::dir_ = nullptr;
void* FxAdapterTest::behaviour_ = nullptr;

// A linear congruential generator drives the bytes, so the same seed always gives the same
// picture; the blur test builds two identical sources this way. Alpha is 0 where (x + y) % 5 == 0,
// otherwise 128 plus the top 7 bits, so it is in 128..255.
ZevBitmap* Picture(int w, int h, uint32_t seed) {
  ZevBitmap* bm = AllocBitmapZev(w, h, 32);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = ZevPixel(bm, x, y);
      s = s * 1664525u + 1013904223u;
      p[0] = (x + y) % 5 == 0 ? 0 : uint8_t(128 + (s >> 25));
      p[1] = uint8_t(s >> 24);
      p[2] = uint8_t(x * 9 + y);
      p[3] = uint8_t(255 - y * 3);
    }
  return bm;
}

// Each row is read from its own start with ZevPixel and only width * 4 bytes are kept, so two
// bitmaps compare equal by their pixels alone, whatever their row layout.
std::vector<uint8_t> Bytes(const ZevBitmap* bm) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bm->height; ++y) {
    const uint8_t* p = ZevPixel(bm, 0, y);
    out.insert(out.end(), p, p + size_t(bm->width) * 4);
  }
  return out;
}

// FrameSetup, every band of every pass as three workers would take them
// (here one after another), FrameSetdown. Answers the result bitmap.
ZevBitmap* Drive(EffectAdapter* a, ZevBitmap* src, ZevBitmap* dst) {
  // An in-place adapter is given the source as its destination, and the source is then answered as
  // the result.
  const bool inPlace = a->flags & ADAPTER_IN_PLACE;
  ZevRect area{0, 0, src->width, src->height};
  a->FrameSetup(src, inPlace ? src : dst, nullptr, nullptr, &area);
  // Copied so the loop walks a stable string while Render runs.
  std::string path = a->passPath;
  a->passIndex = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    char letter = char(tolower(path[i]));
    // A letter followed by '-' is one pass and the dash is skipped. For "h-v": i = 0 gives 'h', i
    // jumps to 1, then i = 2 gives 'v', so there are two passes, with passIndex 0 and then 1.
    if (i + 1 < path.size() && path[i + 1] == '-') ++i;
    // A 'c' pass, or any pass of a whole-image adapter, is rendered once over the full area.
    if (letter == 'c' || (a->flags & ADAPTER_WHOLE_IMAGE)) {
      EXPECT_EQ(1, a->Render(&area));
    } else {
      // The bands that workers 1, 2 and 3 of 3 would take are rendered one after another, so the
      // test does not depend on threads.
      for (int k = 1; k <= 3; ++k)
        for (const ZevRect& band : TestHost_WorkerBands(letter, area, k, 3)) EXPECT_EQ(1, a->Render(&band));
    }
    // The adapter reads passIndex to know which pass a Render call belongs to, so it must rise
    // once per pass.
    ++a->passIndex;
  }
  a->FrameSetdown(1);
  return inPlace ? src : dst;
}

// Walks the parameter list until the node whose succ is null. Parameters without a channel
// (preview, labels, file names) are skipped. The first channel whose name matches is answered, or
// null when none does.
Channel* FindChannel(EffectAdapter* a, const char* name) {
  for (Node* n = a->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (p->channel && std::strcmp(Channel_Name(p->channel), name) == 0) return p->channel;
  }
  return nullptr;
}

// Each case keys its parameters at frames 0 and 10. Frame 4 falls between the keys, so it checks
// the interpolated values, which are handed to the host unchanged so both sides render with the
// same numbers.
TEST_F(FxAdapterTest, BlurEntriesWithKeyedParametersMatchTheTestHost) {
  struct Case {
    const char* module;
    const char* entryName;
    int32_t entryIndex;
    std::map<std::string, std::pair<double, double>> keys;  // values at frames 0 and 10
  } cases[] = {
      {"sofrane", "Gaussian Blur...", 0, {{"Radius", {1.0, 6.0}}}},
      {"sofrane", "Unconstrained Gaussian Blur...", 1, {{"Horizontal Radius", {0.5, 7.0}}, {"Vertical Radius", {4.0, 1.0}}}},
      {"quillen", "Box Blur...", 0, {{"Radius", {2.0, 5.0}}}},
      {"quillen", "Unconstrained Box Blur...", 1, {{"Horizontal Radius", {3.0, 1.0}}, {"Vertical Radius", {0.0, 4.0}}}},
      {"plamire", "Channel Blur...", 0, {{"Red", {1.0, 4.0}}, {"Green", {0.0, 2.0}}, {"Blue", {3.0, 3.0}}, {"Alpha", {2.0, 0.5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entryName);
    FxAdapter* a = Make("Blur/Sharpen", c.entryName);
    ASSERT_NE(nullptr, a);
    for (auto& [name, v] : c.keys) {
      Channel* ch = FindChannel(a, name.c_str());
      ASSERT_NE(nullptr, ch) << name;
      double v0 = v.first, v1 = v.second;
      ASSERT_NE(nullptr, Channel_SetKeyTags(ch, 0, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &v0, 0));
      ASSERT_NE(nullptr, Channel_SetKeyTags(ch, 10, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &v1, 0));
    }
    LoadedEffectModule module;
    std::string error;
    ASSERT_TRUE(LoadEffectModule(kPlugins + c.module + ".tfx", &module, &error)) << error;
    for (double t : {0.0, 4.0, 10.0}) {
      SCOPED_TRACE(t);
      EffectInstance host(module.entry, c.entryIndex, 0, ZevRect{0, 0, 53, 41});
      ASSERT_EQ(1, host.initAnswer());
      for (auto& [name, v] : c.keys) {
        Channel* ch = FindChannel(a, name.c_str());
        *ch->value = Channel_ValueAt(ch, t);
        ASSERT_TRUE(host.Set(name, *ch->value));
      }
      a->currentTime = t;
      ZevBitmap* src = Picture(53, 41, 7);
      ZevBitmap* dst = AllocBitmapZev(53, 41, 32);
      ZevBitmap* result = Drive(a, src, dst);
      ZevBitmap* hsrc = Picture(53, 41, 7);
      ZevBitmap* hdst = AllocBitmapZev(53, 41, 32);
      EffectInstance::Report report;
      EffectInstance::Frame frame{hsrc, hdst};
      ASSERT_TRUE(host.RunFrame(frame, &report));
      // The host's result is in its source when the module declares itself in place, otherwise in
      // its destination.
      bool hostInPlace = host.record()->moduleFlags & MODULE_IN_PLACE;
      EXPECT_EQ(Bytes(hostInPlace ? hsrc : hdst), Bytes(result));
      EXPECT_DOUBLE_EQ(t, a->record->currentTime);
      FreeBitmapZev(src);
      FreeBitmapZev(dst);
      FreeBitmapZev(hsrc);
      FreeBitmapZev(hdst);
    }
    UnloadEffectModule(&module);
    EffectAdapter_Free(a);
  }
}

// Beyond the flags and pass path, an unknown query code (99) still answers 1 and leaves v at 7,
// and queryValue is null afterwards. The counts of 2 inits and 2 frees at the end come from the
// two adapters made and freed here.
TEST_F(FxAdapterTest, ModuleFlagsQueriesAndGroupNames) {
  ResetCount();
  FxAdapter* whole = Make("Test", "Whole In Place...");
  ASSERT_NE(nullptr, whole);
  EXPECT_EQ(uint32_t(ADAPTER_IN_PLACE | ADAPTER_WHOLE_IMAGE), whole->flags & 0x3000u);
  EXPECT_STREQ("c", whole->passPath);
  EXPECT_STREQ("Whole In Place", whole->group.node.name);
  int32_t v = 0;
  EXPECT_EQ(1, whole->Query(EFFECT_QUERY_GBUFFERS, &v));
  EXPECT_EQ(0xFF, v);
  v = 0;
  EXPECT_EQ(1, whole->Query(EFFECT_QUERY_VALUE, &v));
  EXPECT_EQ(2, v);
  v = 7;
  EXPECT_EQ(1, whole->Query(99, &v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(nullptr, whole->record->queryValue);
  EXPECT_EQ(1.0, whole->Weight());

  FxAdapter* reader = Make("Test", "Buffer Reader");
  v = 0;
  reader->Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(6, v);
  EXPECT_STREQ("h-v", reader->passPath);
  EffectAdapter_Free(reader);

  char name[64];
  // A trailing "..." is stripped; "Twirl.." with only two dots comes back as it was.
  Effect_GroupName("Gaussian Blur...", name, sizeof name);
  EXPECT_STREQ("Gaussian Blur", name);
  Effect_GroupName("Twirl..", name, sizeof name);
  EXPECT_STREQ("Twirl..", name);
  char about[512];
  Effect_AboutText(whole->record, about, sizeof about);
  // Only the first 52 characters are compared, which is exactly the length of the name line and
  // the description line.
  EXPECT_EQ(0, std::strncmp(about, "Whole In Place v1.3\nAn awesome plug-in for Velmora.\n", 52)) << about;
  EffectAdapter_Free(whole);
  EXPECT_EQ(2, Count().init);
  EXPECT_EQ(2, Count().free);
}

// A module whose init fails gets one init and one free, and the adapter keeps a null record. After
// that, FrameSetup, Render and Query still answer 1 without reaching the module, and freeing the
// adapter sends no second free.
TEST_F(FxAdapterTest, FailedInitSendsOnlyFreeAndDisabledAdaptersCallNothing) {
  ResetCount();
  int answer = -1;
  FxAdapter* failing = Make("Test", "Failing Init", &answer);
  EXPECT_EQ(0, answer);
  EXPECT_EQ(nullptr, failing->record);
  EXPECT_EQ(1, Count().init);
  EXPECT_EQ(1, Count().free);
  ZevBitmap* src = Picture(8, 8, 1);
  ZevRect area{0, 0, 8, 8};
  EXPECT_EQ(1, failing->FrameSetup(src, src, nullptr, nullptr, &area));
  EXPECT_EQ(1, failing->Render(&area));
  int32_t v = 0;
  failing->Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(0, Count().setup + Count().render + Count().query);
  EffectAdapter_Free(failing);
  EXPECT_EQ(1, Count().free);

  ResetCount();
  FxAdapter* a = Make("Test", "Buffer Reader");
  // While disabled, every call answers 1 without reaching the module, ADAPTER_NEEDS_RENDER is
  // cleared and the source bytes stay as they were.
  a->flags |= ADAPTER_DISABLED;
  std::vector<uint8_t> before = Bytes(src);
  EXPECT_EQ(1, a->FrameSetup(src, src, nullptr, nullptr, &area));
  EXPECT_EQ(1, a->Render(&area));
  EXPECT_EQ(1, a->FrameSetdown(1));
  EXPECT_EQ(0, Count().setup + Count().render + Count().setdown);
  EXPECT_EQ(0u, a->flags & ADAPTER_NEEDS_RENDER);
  EXPECT_EQ(before, Bytes(src));
  a->flags &= ~uint32_t(ADAPTER_DISABLED);
  ZevBitmap* dst = AllocBitmapZev(8, 8, 32);
  // After re-enabling, one full drive gives exactly one setup and one setdown, and clears both
  // ADAPTER_NEEDS_RENDER and ADAPTER_CREATED.
  Drive(a, src, dst);
  EXPECT_EQ(1, Count().setup);
  EXPECT_EQ(1, Count().setdown);
  EXPECT_EQ(1, Count().lastPass);  // "h-v": the columns pass is the second
  EXPECT_EQ(0u, a->flags & (ADAPTER_NEEDS_RENDER | ADAPTER_CREATED));
  EffectAdapter_Free(a);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}

// The offset is the work origin plus the output rect origin: 10 + 3 = 13 and 20 + 4 = 24. Going
// in, x = (50 - 13) * 2 = 74 and y = (60 - 24) * 0.5 = 18; coming back, x is 74 + 13 = 87.
TEST_F(FxAdapterTest, CoordinateConversionsAndHotFlag) {
  FxAdapter* a = Make("Test", "Buffer Reader");
  RenderSettings settings{};
  settings.work = {10, 20, 100, 100};
  settings.xScale = 2.0;
  settings.yScale = 0.5;
  a->settings = &settings;
  a->record->outputRect = {3, 4, 0, 0};
  a->record->xScale = 2.0;
  a->record->yScale = 0.5;
  double x = 50, y = 60;
  a->record->host->DocumentToEffect(a->record, &x, &y);
  EXPECT_DOUBLE_EQ((50 - 13) * 2.0, x);
  EXPECT_DOUBLE_EQ((60 - 24) * 0.5, y);
  a->record->host->EffectToDocument(a->record, &x, &y);
  EXPECT_DOUBLE_EQ(74 + 13, x);
  EXPECT_NE(50.0, x);
  a->record->host->SetHot(a->record, 1);
  EXPECT_TRUE(a->record->moduleFlags & MODULE_HOT);
  EXPECT_TRUE(a->flags & ADAPTER_HOT);
  a->record->host->SetHot(a->record, 0);
  EXPECT_FALSE(a->record->moduleFlags & MODULE_HOT);
  EXPECT_FALSE(a->flags & ADAPTER_HOT);
  // A null parameter answers 0.0; for a real channel, its value at frame 4 comes from the key set
  // there.
  EXPECT_EQ(0.0, a->record->host->ParameterValueAt(a->record, nullptr, 3));
  double* amount = FindChannel(a, "Amount")->value;
  double five = 5;
  Channel_SetKeyTags(FindChannel(a, "Amount"), 4, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &five, 0);
  EXPECT_EQ(5.0, a->record->host->ParameterValueAt(a->record, amount, 4));
  // settings lives on this stack frame, so the pointer is cleared before the adapter is freed.
  a->settings = nullptr;
  EffectAdapter_Free(a);
}

// The group id 1234 is 0x04D2, which appears big-endian in both chunk headers. The file must hold
// exactly these two chunks; the second one's payload starts with 1 and then 7, matching tag 1001
// and its value 7.
TEST_F(FxAdapterTest, FdatChunks) {
  FxAdapter* a = Make("Test", "Buffer Reader");
  a->group.id = 1234;
  TempDir dir;
  std::string path = dir.File("fdat");
  ZevFileInfo* f = CreateFileZev(path.c_str(), ZEV_READWRITE, 0, 0);
  ASSERT_NE(nullptr, f);
  a->record->ui->WriteFdat(a->record, uintptr_t(0));  // no tags: nothing
  a->record->ui->file = f;
  a->record->ui->WriteFdat(a->record, uintptr_t(0));
  a->record->ui->WriteFdat(a->record, uintptr_t(5000), uintptr_t(1), uintptr_t(0));
  double d = 1.5;
  a->record->ui->WriteFdat(a->record, uintptr_t(1001), uintptr_t(7), uintptr_t(1002), &d, uintptr_t(1003), "ab",
                           uintptr_t(1003), static_cast<const char*>(nullptr), uintptr_t(0));
  CloseFileZev(f);
  a->record->ui->file = nullptr;
  std::vector<uint8_t> want = {'F', 'D', 'A', 'T', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0x04, 0xD2, 0, 0, 0, 0,
                               'F', 'D', 'A', 'T', 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0x04, 0xD2, 0, 0, 0, 0,
                               1, 0, 0, 0, 7, 2, 0x1E, 0x5A, 3, 'a', 'b', 0, 0, 0};
  EXPECT_EQ(want, ReadWholeFile(path));
  EffectAdapter_Free(a);
}

// With no current document, layer bitmaps answer null and the layer list holds a single entry.
// With a document, index 0 answers null and index 1 in mode 4 answers the work bitmap itself.
TEST_F(FxAdapterTest, LayerBitmapsAndLayerLists) {
  EXPECT_EQ(nullptr, FxHost_GetLayerBitmap(1, 4, nullptr, nullptr));
  List* none = LayerList_Make();
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(1, List_Entries(none));
  LayerList_Free(none);
  DocumentCreateParams p{};
  p.width = 16;
  p.height = 8;
  p.frameCount = 30;
  p.frameRate = 30;
  p.name = "Layers";
  Document* doc = Document_CreateBlank(&p);
  ASSERT_NE(nullptr, doc);
  Document_MakeCurrent(doc);
  ASSERT_NE(nullptr, doc->frameBuffer->work);
  ZevRect band{0, 0, 4, 4}, area{0, 0, 8, 8};
  EXPECT_EQ(nullptr, FxHost_GetLayerBitmap(0, 4, &band, &area));
  EXPECT_EQ(doc->frameBuffer->work, FxHost_GetLayerBitmap(1, 4, &band, &area));
  // Mode 3: the layer resampled to the area's size, the band's part of it.
  FillBitmapZev(doc->frameBuffer->work, 0xFF336699u);
  // Mode 3 makes a new bitmap the size of the band, which must be released with
  // FxHost_FreeLayerBitmap. Each pixel is compared with the work bitmap's own pixel (0, 0), so the
  // fill colour's byte order does not matter.
  ZevBitmap* part = FxHost_GetLayerBitmap(1, 3, &band, &area);
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(4, part->width);
  EXPECT_EQ(4, part->height);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t v;
      std::memcpy(&v, ZevPixel(part, x, y), 4);
      uint32_t want;
      std::memcpy(&want, ZevPixel(doc->frameBuffer->work, 0, 0), 4);
      EXPECT_EQ(want, v) << x << "," << y;
    }
  FxHost_FreeLayerBitmap(part);
  // A band that reaches outside the area, and mode 5, both answer null.
  ZevRect outside{6, 6, 4, 4};
  EXPECT_EQ(nullptr, FxHost_GetLayerBitmap(1, 3, &outside, &area));
  EXPECT_EQ(nullptr, FxHost_GetLayerBitmap(1, 5, &band, &area));
  List* layers = LayerList_Make();
  ASSERT_EQ(2, List_Entries(layers));
  // Entry 0 is "None"; entry 1 carries the document's name and the value 1, the same index
  // FxHost_GetLayerBitmap takes.
  auto* second = reinterpret_cast<LayerListItem*>(List_Entry(layers, 1));
  EXPECT_STREQ("Layers", second->node.name);
  EXPECT_EQ(1, second->value);
  EXPECT_STREQ("None", reinterpret_cast<LayerListItem*>(List_Entry(layers, 0))->node.name);
  LayerList_Free(layers);
  // The engine's current document is cleared before the document is closed.
  g_Engine.current = nullptr;
  Document_Close(doc);
}

// The mask starts at 128 and the module writes 255 on the left and 0 on the right. Mode 2 gives
// max(128, 255) = 255 and max(128, 0) = 128. Mode 3 gives 128 - 255 clamped to 0, and 128 - 0 =
// 128. Mode 4 gives the minimum: 128 and 0. Mode 1 replaces: 255 and 0.
TEST_F(FxAdapterTest, SelectionModulesCombineTheirMaskByMode) {
  struct Case {
    double mode;
    uint8_t left, right;  // the module writes 255 on the left half, 0 on the right
  } cases[] = {{2, 255, 128}, {3, 0, 128}, {4, 128, 0}, {1, 255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FxAdapter* a = Make("Test", "Select Half");
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->flags & ADAPTER_SELECTION);
    *FindChannel(a, "Mode")->value = c.mode;
    ZevBitmap* src = Picture(10, 6, 3);
    ZevBitmap* dst = AllocBitmapZev(10, 6, 32);
    ZevBitmap* mask = AllocBitmapZev(10, 6, 8);
    FillBitmapZev(mask, 128);
    ZevBitmap* s = src;
    ZevBitmap* d = dst;
    // The source and destination are passed by address, so the call can swap them; s still equal
    // to src afterwards shows the result stayed in place.
    ASSERT_EQ(1, Effect_ApplyTags(a, &s, &d, uintptr_t(DTAG_MASK), mask, uintptr_t(0)));
    EXPECT_EQ(int32_t(c.mode), a->maskMode);
    EXPECT_EQ(src, s);  // in place
    EXPECT_EQ(c.left, *ZevPixel(mask, 1, 2));
    EXPECT_EQ(c.right, *ZevPixel(mask, 8, 5));
    FreeBitmapZev(src);
    FreeBitmapZev(dst);
    FreeBitmapZev(mask);
    EffectAdapter_Free(a);
  }
}

// Parameters made directly on an adapter that runs no module.
class ParameterTest : public FxAdapterTest {
 protected:
  // An adapter with no module or record; parameters bind to slots of v, and TearDown frees
  // whatever a still points to.
  void SetUp() override {
    a = FxAdapter_New();
    a->kind = EFFECT_KIND_FX;
  }
  void TearDown() override { EffectAdapter_Free(a); }
  std::vector<std::string> GroupNames(Channel* g) {
    std::vector<std::string> out;
    for (Channel* c = Channel_FirstChild(g); c; c = Channel_NextSibling(c)) out.push_back(Channel_Name(c));
    return out;
  }
  FxAdapter* a = nullptr;
  double v[12] = {};
};

// Ids count up from 0 in order of adding, and a colour raises parameterCounter by one although it
// adds three list entries. "A,B|C" gives a range of 1 to 3, counting the items split by either ','
// or '|'.
TEST_F(ParameterTest, TypesRangesIdsAndPositions) {
  EffectParameter* preview = EffectAdapter_AddParameter(a, EPT_PREVIEW, nullptr, "Preview", 0);
  ASSERT_NE(nullptr, preview);
  EXPECT_EQ(0, preview->id);
  EXPECT_EQ(nullptr, preview->channel);
  EffectParameter* popup = EffectAdapter_AddParameter(a, EPT_POPUP, &v[0], "Popup", PTAG_POPUP_ITEMS, "A,B|C", 0);
  EXPECT_EQ(1, popup->id);
  EXPECT_EQ(1.0, popup->channel->range->minimum);
  EXPECT_EQ(3.0, popup->channel->range->maximum);
  EXPECT_TRUE(popup->channel->flags & CHANNEL_STATIC);
  EXPECT_TRUE(popup->channel->flags & CHANNEL_HOLD);
  EXPECT_TRUE(popup->channel->range->flags & RANGE_POPUP);

  EffectParameter* ranged = EffectAdapter_AddParameter(a, EPT_RANGED_NUMBER, &v[1], "Ranged", 0);
  EXPECT_EQ(-1e30, ranged->channel->range->minimum);
  EXPECT_EQ(1e30, ranged->channel->range->maximum);
  EXPECT_EQ(-1e30, ranged->softMin);
  EffectParameter* bounded = EffectAdapter_AddParameter(a, EPT_RANGED_NUMBER, &v[2], "Bounded", PTAG_MIN, 0, PTAG_MAX, 64, 0);
  EXPECT_EQ(0.0, bounded->channel->range->minimum);
  EXPECT_EQ(64.0, bounded->channel->range->maximum);
  EXPECT_EQ(0.0, bounded->softMin);
  EXPECT_EQ(64.0, bounded->softMax);
  EXPECT_EQ(3, bounded->id);

  const int before = a->parameterCounter;
  EffectParameter* colour =
      EffectAdapter_AddParameter(a, EPT_COLOR, &v[3], "Tint", PTAG_VALUE2, &v[4], PTAG_VALUE3, &v[5], 0);
  ASSERT_NE(nullptr, colour);
  EXPECT_EQ(before + 1, a->parameterCounter);
  EXPECT_EQ(7, List_Entries(&a->parameters));  // preview, popup, ranged, bounded and three components
  Channel* tint = colour->channel->parent;
  EXPECT_STREQ("Tint", Channel_Name(tint));
  EXPECT_EQ((std::vector<std::string>{"Red", "Green", "Blue"}), GroupNames(tint));
  EXPECT_EQ(&v[4], Channel_NextSibling(colour->channel)->value);

  EffectParameter* check = EffectAdapter_AddParameter(a, EPT_CHECK, &v[6], "Check", 0);
  EXPECT_STREQ("Off,On", check->channel->range->items);
  EXPECT_EQ(CHANNEL_STATIC | CHANNEL_HOLD, check->channel->flags & (CHANNEL_STATIC | CHANNEL_HOLD));
  EffectParameter* layer = EffectAdapter_AddParameter(a, EPT_LAYER, &v[7], "Layer", 0);
  EXPECT_TRUE(layer->channel->flags & CHANNEL_LOCKED);
  // PTAG_POSITION places a channel among the group's children: Angle at position 0 goes first and
  // Percent at 2 goes third, while the others keep the order they were added in.
  EffectParameter* angle = EffectAdapter_AddParameter(a, EPT_ANGLE, &v[8], "Angle", PTAG_POSITION, 0, 0);
  EffectParameter* percent = EffectAdapter_AddParameter(a, EPT_PERCENT, &v[9], "Percent", PTAG_POSITION, 2, 0);
  EXPECT_EQ((std::vector<std::string>{"Angle", "Popup", "Percent", "Ranged", "Bounded", "Tint", "Check", "Layer"}),
            GroupNames(&a->group));
  EXPECT_EQ(0xB0, angle->channel->range->unit);
  EXPECT_EQ(1.0, percent->channel->range->maximum);
  double ten = 10.0;
  int32_t words[2];
  std::memcpy(words, &ten, 8);
  // A value pointer of 1 makes the parameter keep its own storage, ownValue. The default arrives
  // as the two int32 words of the double, so 10.0 comes back whole.
  EffectParameter* own = EffectAdapter_AddParameter(a, EPT_NUMBER, reinterpret_cast<void*>(1), "Own", PTAG_DEFAULT, words, 0);
  EXPECT_EQ(&own->ownValue, own->channel->value);
  EXPECT_EQ(10.0, own->ownValue);
  EffectParameter* point = EffectAdapter_AddParameter(a, EPT_POINT, &v[10], "Where", PTAG_VALUE2, &v[11], 0);
  EXPECT_EQ((std::vector<std::string>{"X", "Y"}), GroupNames(point->channel->parent));
  // Only the first component's address finds a point parameter.
  EXPECT_EQ(point, EffectAdapter_FindParameter(a, &v[10]));
  EXPECT_EQ(nullptr, EffectAdapter_FindParameter(a, &v[11]));  // a second component
  // A group of kind 2 is a label with no channel. A group given PTAG_CHANNEL_ID gets a channel
  // with that id, which later parameters can name as their parent through PTAG_PARENT.
  EffectParameter* label = EffectAdapter_AddParameter(a, EPT_GROUP, nullptr, "Label", PTAG_GROUP_KIND, 2, 0);
  EXPECT_EQ(nullptr, label->channel);
  EffectParameter* group = EffectAdapter_AddParameter(a, EPT_GROUP, nullptr, "Group", PTAG_CHANNEL_ID, 77, 0);
  EffectParameter* inner = EffectAdapter_AddParameter(a, EPT_NUMBER, &v[0], "Inner", PTAG_PARENT, group->channel, 0);
  EXPECT_EQ(77u, group->channel->id);
  EXPECT_EQ(group->channel, inner->channel->parent);
  char fileName[64] = "x";
  EffectParameter* file = EffectAdapter_AddParameter(a, EPT_FILE_NAME, fileName, "File", 0);
  EXPECT_EQ(fileName, file->fileName);
  EXPECT_EQ(nullptr, file->channel);
}

TEST_F(ParameterTest, ResetLeavesOneKeyPerChannelAndOneUndoStep) {
  DocumentCreateParams p{};
  p.width = 16;
  p.height = 8;
  p.frameCount = 30;
  p.frameRate = 30;
  p.name = "Reset";
  Document* doc = Document_CreateBlank(&p);
  ASSERT_NE(nullptr, doc);
  Document_MakeCurrent(doc);
  // The document's time is 6, the frame where reset leaves the single key on each channel.
  doc->time = 6;
  ObjectNode* node = ObjectNode_New("Fx", 0);
  ASSERT_NE(nullptr, node);
  AddTail(&doc->objects, &node->node);
  a->object = node;
  v[0] = 2;
  v[1] = 3;
  EffectParameter* p1 = EffectAdapter_AddParameter(a, EPT_NUMBER, &v[0], "One", 0);
  EffectParameter* p2 = EffectAdapter_AddParameter(a, EPT_ANGLE, &v[1], "Two", 0);
  for (int f : {0, 10, 20}) {
    double x = f;
    Channel_SetKeyTags(p1->channel, f, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &x, 0);
    Channel_SetKeyTags(p2->channel, f, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &x, 0);
  }
  const int undoBefore = List_Entries(&doc->undoList);
  // Reset leaves each channel with one key at frame 6 holding its initialValue, adds exactly one
  // undo step for both channels together, and does not touch the bound values v[0] and v[1].
  EffectAdapter_ResetParameters(a);
  EXPECT_EQ(undoBefore + 1, List_Entries(&doc->undoList));
  for (EffectParameter* q : {p1, p2}) {
    ASSERT_EQ(1, List_Entries(&q->channel->keys));
    EXPECT_EQ(6, Key_First(q->channel)->frame);
    EXPECT_EQ(q->channel->initialValue, Key_First(q->channel)->value);
  }
  EXPECT_EQ(2.0, v[0]);
  EXPECT_EQ(3.0, v[1]);
  // The adapter points at an object node in this document, so it is freed while the document is
  // still open, and a is nulled before TearDown runs.
  EffectAdapter_Free(a);
  a = nullptr;
  g_Engine.current = nullptr;
  Document_Close(doc);
}

TEST(EffectPreview, ScaleAndSize) {
  double scale;
  int32_t w, h;
  // The scale is min(160 / 720, 120 / 486) = min(0.222, 0.247) = 1 / 4.5, so the size becomes 720
  // / 4.5 = 160 by 486 / 4.5 = 108.
  EffectPreview_Geometry(720, 486, 160, 120, &scale, &w, &h);
  EXPECT_DOUBLE_EQ(1 / 4.5, scale);
  EXPECT_EQ(160, w);
  EXPECT_EQ(108, h);
  // The scale is min(160 / 3, 120 / 960) = 0.125, so the width 3 * 0.125 = 0.375 comes back as 1
  // and the height as 120.
  EffectPreview_Geometry(3, 960, 160, 120, &scale, &w, &h);
  EXPECT_EQ(1, w);
  EXPECT_EQ(120, h);
}

}  // namespace
