// The texture plug-in against a stand-in engine: library entries, engine
// binding (registry, fallback folder, failure, exit and cleanup), the
// process-wide engine lock, the frame cache and its compositing, sampling,
// time mapping of rendered frames, and scene saving and loading.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine_binding.h"
#include "external_tools.h"
#include "fake_engine.h"
#include "frame_cache.h"
#include "tex_strings.h"
#include "test_host.h"
#include "vqtex.h"
#include "vqtex_chunks.h"

// The plug-in's exported entry points, declared here so the tests can call them the way a host
// would after loading the library.
HX_LIB_EXPORT const char* LibDescription();
HX_LIB_EXPORT int LibNumberClasses();
HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);
HX_LIB_EXPORT unsigned long LibVersion();

namespace {

// Folder that holds the fake engine's libfrescor.so. The registry tests, Stats and Doc all expect
// the library directly inside it.
const std::string kFakeFolder = FAKE_ENGINE_DIR;

// Each test starts with no engine bound, the test host installed as the core interface and a
// project file on disk. TearDown detaches the host and resets the binding again, so no test
// inherits an engine or exit callback from another.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineBinding_ResetForTests();
    SetCOREInterface(&host_);
    project_ = files_.File("project.vqp");
    // The project file has to exist before any test calls CreateWithProject, which names it as the
    // texture's path.
    ASSERT_TRUE(WriteWholeFile(project_, {'K', 'R', 'O', 'B'}));
  }
  void TearDown() override {
    SetCOREInterface(nullptr);
    EngineBinding_ResetForTests();
  }
  // The stand-in engine's records (loaded by the binding).
  FakeEngineStats* Stats() {
    // RTLD_NOLOAD returns a handle only if the binding has already loaded this library. Before
    // binding, Stats returns nullptr and never loads a second copy. The dlclose only drops the
    // reference this dlopen added, so the returned pointer stays valid while the binding keeps the
    // library.
    void* h = dlopen((kFakeFolder + "/libfrescor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto fn = reinterpret_cast<FakeEngineStatsFn>(dlsym(h, "FakeEngine_Stats"));
    dlclose(h);
    return fn ? fn() : nullptr;
  }
  // Gives the fake engine's document settings, which later loads report. Tests edit them to change
  // the frame size, frame rate, background, start result, failing frames or per-frame delay.
  FakeEngineDocument* Doc() {
    void* h = dlopen((kFakeFolder + "/libfrescor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto fn = reinterpret_cast<FakeEngineDocumentFn>(dlsym(h, "FakeEngine_Document"));
    dlclose(h);
    return fn ? fn() : nullptr;
  }
  // Binds the fake engine through the registry and resets its records.
  void BindFake() {
    // The document is set before the creation that binds, so the bind itself already sees the
    // standard one: 8 x 4 pixel frames, 30 frames at 30 fps (4800 ticks) and background 0.25, 0.5,
    // 0.75.
    if (FakeEngineDocument* doc = Doc()) *doc = FakeEngineDocument{8, 4, 30, 30.0, {0.25, 0.5, 0.75}, 1, 0, 0};
    registry_.SetLocation(kFakeFolder);
    VQTex* t = Create();
    ASSERT_TRUE(EngineBinding_IsBound());
    // Deleting the only texture does not stop the engine; only the host's exit does, as the exit
    // tests show. The records can therefore be reset below and every test counts only its own
    // calls against a still-bound engine.
    t->DeleteThis();
    *Stats() = FakeEngineStats{};
    *Doc() = FakeEngineDocument{8, 4, 30, 30.0, {0.25, 0.5, 0.75}, 1, 0, 0};
  }
  // Textures are made through the class descriptor, as the host makes them, and each creation is
  // also what tries to bind the engine.
  VQTex* Create() { return static_cast<VQTex*>(LibClassDesc(0)->Create(false)); }
  VQTex* CreateWithProject() {
    VQTex* t = Create();
    t->SetPath(project_.c_str());
    return t;
  }

  // host_ records the exit callbacks and supplies the fallback root folder. registry_ names the
  // engine folder, and files_ holds the project file and any other files a test writes.
  TestHost host_;
  TestRegistry registry_;
  TempDir files_;
  std::string project_;
};

TEST_F(TextureTest, LibraryEntriesAndClassDescriptor) {
  EXPECT_STREQ("Orvani Velmora Texture", LibDescription());
  EXPECT_EQ(1, LibNumberClasses());
  // The exact constants are part of what a host reads from the library, so any change to them
  // shows up here.
  EXPECT_EQ(0x09C40500ul, LibVersion());
  // Indices on both sides of the single class give nullptr rather than reading past the table.
  EXPECT_EQ(nullptr, LibClassDesc(1));
  EXPECT_EQ(nullptr, LibClassDesc(-1));
  ClassDesc* cd = LibClassDesc(0);
  ASSERT_NE(nullptr, cd);
  EXPECT_EQ(1, cd->IsPublic());
  EXPECT_STREQ("Velmora", cd->ClassName());
  EXPECT_EQ(0xC10u, cd->SuperClassID());
  EXPECT_EQ(Class_ID(kVQTexClassIdA, kVQTexClassIdB), cd->ClassID());
  EXPECT_STREQ(TEXMAP_CAT_2D, cd->Category());
  // The string table, including the ids no code uses.
  EXPECT_STREQ("File not found", TexStrings_Get(IDS_FILE_NOT_FOUND));
  EXPECT_STREQ("Error: Orvani Velmora DLL Engine Not Found.", TexStrings_Get(IDS_ENGINE_NOT_FOUND));
  EXPECT_EQ(nullptr, TexStrings_Get(21));
  // The count covers every box shown through the Win32 layer, so only the difference across the
  // two calls is checked.
  int before = MessageBoxCountW32();
  TexStrings_MessageBox(IDS_CONNECTION_TERMINATED, IDS_COMMUNICATION_ERROR, 1);
  EXPECT_EQ(before, MessageBoxCountW32()) << "quiet while rendering";
  TexStrings_MessageBox(IDS_CONNECTION_TERMINATED, IDS_COMMUNICATION_ERROR, 0);
  EXPECT_EQ(before + 1, MessageBoxCountW32());
}

// JoinPath puts exactly one separator between folder and file. It refuses an empty or null folder
// and a result that would not fit the buffer.
TEST_F(TextureTest, PathsAreJoinedAndBounded) {
  char out[32];
  EXPECT_TRUE(EngineBinding_JoinPath(out, sizeof out, "/opt/v", "libfrescor.so"));
  EXPECT_STREQ("/opt/v/libfrescor.so", out);
  // A folder that already ends in a separator does not get a second one.
  EXPECT_TRUE(EngineBinding_JoinPath(out, sizeof out, "/opt/v/", "libfrescor.so"));
  EXPECT_STREQ("/opt/v/libfrescor.so", out);
  EXPECT_FALSE(EngineBinding_JoinPath(out, sizeof out, "", "libfrescor.so"));
  EXPECT_FALSE(EngineBinding_JoinPath(out, sizeof out, nullptr, "libfrescor.so"));
  // 18 + 1 + 13 characters and the NUL do not fit 32 bytes.
  EXPECT_FALSE(EngineBinding_JoinPath(out, sizeof out, "/a/very/long/path1", "libfrescor.so"));
  // On failure the buffer is left as an empty string, so a caller never uses a partly written
  // path.
  EXPECT_STREQ("", out);
  // Here 16 + 1 + 13 characters and the NUL make 31 bytes, which fits the 32-byte buffer.
  EXPECT_TRUE(EngineBinding_JoinPath(out, sizeof out, "/a/very/long/pat", "libfrescor.so"));
}

TEST_F(TextureTest, RegistryFolderWithOrWithoutSeparatorBinds) {
  for (std::string folder : {kFakeFolder, kFakeFolder + "/"}) {
    // Resetting each pass makes the second folder form bind from scratch instead of reusing the
    // first pass's binding.
    EngineBinding_ResetForTests();
    host_.exits.clear();
    registry_.SetLocation(folder);
    VQTex* t = Create();
    EXPECT_TRUE(EngineBinding_IsBound()) << folder;
    // Both folder forms give the same engine path with a single separator.
    EXPECT_EQ(kFakeFolder + "/libfrescor.so", EngineBinding_EnginePath());
    // A creation while already bound neither binds again nor registers a second exit callback.
    VQTex* again = Create();
    again->DeleteThis();
    t->DeleteThis();
    EXPECT_EQ(1u, host_.exits.size()) << "the exit callback is registered once";
  }
}

TEST_F(TextureTest, WithoutRegistryTheHostFolderIsUsed) {
  registry_.ClearLocation();
  host_.rootDir = kFakeFolder;  // no separator at its end
  VQTex* t = Create();
  EXPECT_TRUE(EngineBinding_IsBound());
  // The host folder is joined with a separator even though it lacks one at its end.
  EXPECT_EQ(kFakeFolder + "/libfrescor.so", EngineBinding_EnginePath());
  t->DeleteThis();
}

// The registry folder exists but holds no engine, so binding falls back to the host folder. That
// folder ends in a separator here, which shows the other form also binds.
TEST_F(TextureTest, RegistryFolderWithoutEngineFallsBackToTheHostFolder) {
  registry_.SetLocation(files_.path());
  host_.rootDir = kFakeFolder + "/";
  VQTex* t = Create();
  EXPECT_TRUE(EngineBinding_IsBound());
  t->DeleteThis();
}

TEST_F(TextureTest, UnboundEngineAnswersNothingAndALaterCreationBinds) {
  registry_.SetLocation(files_.path());  // no engine there, no host folder
  VQTex* t = CreateWithProject();
  EXPECT_FALSE(EngineBinding_IsBound());
  EXPECT_EQ(0, VQ_GetLoadFormatsSize());
  char formats[8] = "x";
  VQ_GetLoadFormats(formats);
  EXPECT_STREQ("x", formats);
  EXPECT_EQ(nullptr, VQ_LoadProject(const_cast<char*>(project_.c_str())));
  std::vector<uint8_t> px(16);
  VQBitmapDesc desc{2, 2, 32, 8, px.data()};
  // Any non-null handle will do, because the unbound forwarders answer before using it. GetFrame
  // reports 0, and the info and colour outputs keep the values they had.
  EXPECT_EQ(0, VQ_GetFrame(reinterpret_cast<void*>(16), 0.0, &desc, VQ_QUALITY_FULL));
  VQDocumentInfo info{};
  VQ_GetDocInfo(reinterpret_cast<void*>(16), &info);
  EXPECT_EQ(0, info.width);
  double r = -1;
  VQ_GetBackgroundColor(reinterpret_cast<void*>(16), &r, &r, &r);
  EXPECT_EQ(-1, r);
  VQ_FreeDocument(reinterpret_cast<void*>(16));
  VQ_Cleanup();
  // The texture shows the 5 x 5 black placeholder at every time.
  Interval valid = FOREVER();
  // The placeholder does not depend on time, so Update leaves the validity at FOREVER.
  t->Update(1234, valid);
  EXPECT_EQ(FOREVER(), valid);
  ASSERT_NE(nullptr, t->Cache().bitmap);
  EXPECT_EQ(5, t->Cache().bitmap->Width());
  ShadeContext sc;
  sc.uvw = Point3(0.5f, 0.5f, 0);
  AColor c = t->EvalColor(sc);
  EXPECT_EQ(0.0f, c.r);
  EXPECT_EQ(1.0f, c.a);
  // A failed bind registers no exit callback; one is registered only once a later creation binds.
  EXPECT_TRUE(host_.exits.empty());

  // Binding is tried again on each creation, so pointing the registry at the engine is enough for
  // the next texture.
  registry_.SetLocation(kFakeFolder);
  VQTex* second = Create();
  EXPECT_TRUE(EngineBinding_IsBound());
  EXPECT_EQ(1u, host_.exits.size());
  second->DeleteThis();
  t->DeleteThis();
}

TEST_F(TextureTest, EngineThatFailsToStartStaysUnbound) {
  BindFake();
  // The reset lets the next creation try to start the engine again. The library stays loaded, so
  // Doc() still reaches its document.
  EngineBinding_ResetForTests();
  Doc()->initializeResult = 0;
  VQTex* t = CreateWithProject();
  EXPECT_FALSE(EngineBinding_IsBound());
  EXPECT_EQ(0, VQ_GetLoadFormatsSize()) << "a failed start leaves the forwarders unbound";
  Interval valid = FOREVER();
  t->Update(0, valid);
  // With no engine bound, Update never asks for a project load.
  EXPECT_EQ(0, Stats()->loadCalls);
  t->DeleteThis();
}

TEST_F(TextureTest, ExitWithoutTexturesStopsTheEngineAtOnce) {
  BindFake();
  ASSERT_EQ(1u, host_.exits.size());
  // With no texture alive the exit callback stops the engine at once, and the forwarders then
  // answer as if unbound.
  host_.Shutdown();
  EXPECT_EQ(1, Stats()->cleanupCalls);
  EXPECT_EQ(0, VQ_GetLoadFormatsSize()) << "a stopped engine is not called again";
}

TEST_F(TextureTest, ExitWithATextureAliveStopsTheEngineWithTheLastTexture) {
  BindFake();
  VQTex* a = Create();
  VQTex* b = Create();
  // While textures exist the exit only marks the engine for stopping; cleanup runs when the
  // texture count drops to zero.
  host_.Shutdown();
  EXPECT_EQ(0, Stats()->cleanupCalls);
  a->DeleteThis();
  EXPECT_EQ(0, Stats()->cleanupCalls);
  b->DeleteThis();
  EXPECT_EQ(1, Stats()->cleanupCalls);
  EXPECT_EQ(0, EngineBinding_TextureCount());
}

TEST_F(TextureTest, RendersTheMappedTimeComposedOverTheBackground) {
  BindFake();
  VQTex* t = CreateWithProject();
  // The material references the texture, so the texture's change notifications reach it and raise
  // material.changes. Its deletion later frees the texture.
  Dependent material;
  material.ReplaceReference(0, t);
  // Once a path is set the texture is reloaded (as its rollup does).
  t->ReloadAt(5000);  // Loop: 5000 ticks -> 200 ticks = 1/24 s
  Interval valid = FOREVER();
  t->Update(5000, valid);
  // A rendered frame is valid only at the one tick it was rendered for, so both the Update
  // interval and the texture's validity shrink to [5000, 5000].
  EXPECT_EQ(Interval(5000, 5000), valid);
  EXPECT_EQ(Interval(5000, 5000), t->TextureValidity());
  EXPECT_EQ(1, Stats()->loadCalls);
  EXPECT_EQ(1, Stats()->frameCalls);
  // The engine is asked for mapped ticks over 4800: 5000 loops to 200 ticks, which is 200/4800 s.
  EXPECT_DOUBLE_EQ(200.0 / 4800.0, Stats()->lastSeconds);
  EXPECT_GE(material.changes, 1);
  Bitmap* bm = t->Cache().bitmap;
  ASSERT_NE(nullptr, bm);
  ASSERT_EQ(8, bm->Width());
  ASSERT_EQ(4, bm->Height());
  // Each expected pixel is rebuilt from the engine's own pixel formula. The alpha byte a/256
  // blends the frame colour c/256 over the background. Each channel is scaled to 65535 and the
  // alpha byte is widened by 256.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t argb[4];
      // FakeEnginePixel gives the byte the fake engine writes at this time and position, in alpha,
      // red, green, blue order.
      FakeEnginePixel(200.0 / 4800.0, x, y, argb);
      double a = argb[0] / 256.0;
      BMM_Color_64 expected(uint16_t(((1 - a) * 0.25 + a * argb[1] / 256.0) * 65535.0),
                            uint16_t(((1 - a) * 0.5 + a * argb[2] / 256.0) * 65535.0),
                            uint16_t(((1 - a) * 0.75 + a * argb[3] / 256.0) * 65535.0), uint16_t(argb[0] * 256));
      BMM_Color_64 got;
      bm->GetPixels(x, y, 1, &got);
      EXPECT_EQ(expected, got) << x << "," << y;
    }
  // The same time again renders nothing; another time renders once more.
  valid = FOREVER();
  t->Update(5000, valid);
  EXPECT_EQ(1, Stats()->frameCalls);
  valid = FOREVER();
  // A new time renders again from the loaded project: 9400 % 4800 = 4600 ticks, which is 4600/4800
  // s.
  t->Update(9400, valid);
  EXPECT_EQ(2, Stats()->frameCalls);
  EXPECT_EQ(1, Stats()->loadCalls) << "the project stays loaded";
  EXPECT_DOUBLE_EQ(9400 % 4800 / 4800.0, Stats()->lastSeconds);
  // Ping Pong, start frame and duration apply to the next load only.
  t->SetEndCondition(END_PING_PONG);
  valid = FOREVER();
  // The time 9400 is still cached, so the new end condition has not yet produced a frame.
  t->Update(9400, valid);
  EXPECT_EQ(2, Stats()->frameCalls);
  valid = FOREVER();
  t->Update(5000, valid);
  // Ping Pong swings over 4800 - 160 = 4640 ticks. 5000 lies 360 ticks into the second, backward
  // pass, so it maps to 4640 - 360 = 4280.
  EXPECT_DOUBLE_EQ(4280 / 4800.0, Stats()->lastSeconds);
  t->SetStartFrame(10);
  t->SetDuration(10);
  t->SetEndCondition(END_HOLD);
  valid = FOREVER();
  t->Update(100000, valid);
  // Start frame 10 is 1600 ticks and 10 frames last 1600 ticks. Hold stops one frame (160 ticks)
  // before the span's end, at 3040.
  EXPECT_DOUBLE_EQ((1600 + 1600 - 160) / 4800.0, Stats()->lastSeconds);
  // Custom size.
  t->SetCustomSize(1, 3, 0);
  t->ReloadAt(100000);
  EXPECT_EQ(3, Stats()->lastWidth);
  EXPECT_EQ(1, Stats()->lastHeight) << "each side at least 1";
  // A width of 100000 gives no frame, so the cache keeps its 5-pixel placeholder.
  t->SetCustomSize(1, 100000, 4);
  t->ReloadAt(7);
  EXPECT_EQ(5, t->Cache().bitmap->Width()) << "a size no frame can have keeps the placeholder";
  material.DeleteAllRefsFromMe();  // the last dependent deletes the texture
  // Deleting the texture frees its loaded document exactly once.
  EXPECT_EQ(1, Stats()->freeCalls);
}

TEST_F(TextureTest, DocumentWithoutFrameRateRendersItsFirstFrame) {
  BindFake();
  // With a frame rate of 0 every end condition maps each time to 0 seconds, as the reloads below
  // show for all three.
  Doc()->framesPerSecond = 0.0;
  VQTex* t = CreateWithProject();
  for (int end : {END_LOOP, END_PING_PONG, END_HOLD}) {
    t->SetEndCondition(end);
    t->ReloadAt(5000);
    EXPECT_EQ(0.0, Stats()->lastSeconds) << end;
  }
  t->DeleteThis();
}

TEST_F(TextureTest, FrameTheEngineCannotRenderShowsTheBackground) {
  BindFake();
  // With frames failing, the cache is still built at the document's 8 x 4 size.
  Doc()->failFrames = 1;
  VQTex* t = CreateWithProject();
  t->ReloadAt(0);
  ASSERT_EQ(8, t->Cache().bitmap->Width());
  BMM_Color_64 p;
  t->Cache().bitmap->GetPixels(3, 2, 1, &p);
  // The failed frame leaves the exact background with alpha 0, the same as a fully transparent
  // frame.
  EXPECT_EQ(BMM_Color_64(uint16_t(0.25 * 65535.0), uint16_t(0.5 * 65535.0), uint16_t(0.75 * 65535.0), 0), p);
  t->DeleteThis();
}

TEST(Composite, TableOfPixels) {
  struct Case {
    uint8_t argb[4];
    double r, g, b;
    BMM_Color_64 expected;
  } cases[] = {
      // Opaque white over black never reaches 65535: 255/256 x 255/256.
      {{255, 255, 255, 255}, 0, 0, 0, BMM_Color_64(65024, 65024, 65024, 65280)},
      // Opaque black over white keeps 1/256 of the background.
      {{255, 0, 0, 0}, 1, 1, 1, BMM_Color_64(255, 255, 255, 65280)},
      // Transparent: the background exactly, alpha 0.
      {{0, 255, 255, 255}, 1, 0.5, 0, BMM_Color_64(65535, 32767, 0, 0)},
      // Half: a = 128/256.
      {{128, 64, 128, 255}, 0.2, 0.4, 0.6,
       BMM_Color_64(uint16_t((0.5 * 0.2 + 0.5 * 64 / 256.0) * 65535.0),
                    uint16_t((0.5 * 0.4 + 0.5 * 128 / 256.0) * 65535.0),
                    uint16_t((0.5 * 0.6 + 0.5 * 255 / 256.0) * 65535.0), 32768)},
      // Backgrounds outside 0..1 (or not numbers) are held to the channel.
      {{0, 0, 0, 0}, 2.0, -1.0, NAN, BMM_Color_64(65535, 0, 0, 0)},
  };
  // CompositeOverBackground takes one pixel as alpha, red, green, blue bytes plus a background,
  // and returns the 16-bit colour the cache stores.
  for (const Case& c : cases) EXPECT_EQ(c.expected, CompositeOverBackground(c.argb, c.r, c.g, c.b));
}

TEST(Sampling, FractionOfACoordinate) {
  // Negative inputs count back from 1: -0.25 gives 0.75. The whole number -1 gives 1.0, while the
  // whole number 3.0 gives 0.0.
  EXPECT_FLOAT_EQ(1.0f, TexFraction(-1.0f));
  EXPECT_FLOAT_EQ(0.25f, TexFraction(2.25f));
  EXPECT_FLOAT_EQ(0.75f, TexFraction(-0.25f));
  EXPECT_FLOAT_EQ(0.0f, TexFraction(3.0f));
  // Inputs that are not finite give 0, so a bad coordinate still lands on a pixel.
  EXPECT_FLOAT_EQ(0.0f, TexFraction(NAN));
  EXPECT_FLOAT_EQ(0.0f, TexFraction(INFINITY));
}

TEST_F(TextureTest, PlainAndFilteredSamplesOfTheCachedFrame) {
  BindFake();
  VQTex* t = CreateWithProject();
  // With FILTER_NONE, EvalColor reads one cache pixel directly.
  t->SetFilter(FILTER_NONE);
  t->ReloadAt(0);
  Bitmap* bm = t->Cache().bitmap;
  ASSERT_EQ(8, bm->Width());
  auto pixel = [&](int x, int y) {
    BMM_Color_64 p;
    bm->GetPixels(x, y, 1, &p);
    return p;
  };
  // Plain sampling only scales each 16-bit channel by 1/65535, so the colours can be compared
  // exactly.
  auto expectColor = [](const BMM_Color_64& p, const AColor& c) {
    EXPECT_EQ(p.r * (1.0f / 65535.0f), c.r);
    EXPECT_EQ(p.g * (1.0f / 65535.0f), c.g);
    EXPECT_EQ(p.b * (1.0f / 65535.0f), c.b);
    EXPECT_EQ(p.a * (1.0f / 65535.0f), c.a);
  };
  // Expected pixels follow x = int(fu x 7 + 0.5) and y = int((1 - fv) x 3 + 0.5), where fu and fv
  // are the TexFraction values. Rows therefore count down from v = 1 at the top.
  struct Case {
    float u, v;
    int x, y;
  } cases[] = {
      {0.0f, 0.0f, 0, 3},    // v = 0 is the bottom row
      {0.0f, 1.0f, 0, 3},    // the whole part goes: 1.0 is 0.0
      {0.999f, 0.999f, 7, 0},
      {-1.0f, 0.5f, 7, 2},   // fraction 1.0: the last column
      {2.25f, 0.5f, 2, 2},   // 0.25 x 7 + 0.5 = 2.25
      {0.5f, -0.75f, 4, 2},  // v fraction 0.25: (1 - 0.25) x 3 + 0.5 = 2.75
  };
  ShadeContext sc;
  for (const Case& c : cases) {
    sc.uvw = Point3(c.u, c.v, 0);
    SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
    expectColor(pixel(c.x, c.y), t->EvalColor(sc));
  }
  sc.uvw = Point3(2.25f, 0.5f, 0);
  AColor c = t->EvalColor(sc);
  // The mono value is the plain mean of the sampled red, green and blue.
  EXPECT_FLOAT_EQ((c.r + c.g + c.b) * (1.0f / 3.0f), t->EvalMono(sc));
  // Filtered: the bitmap's summed-area filter over the shaded area (the
  // whole map here: the mean of every pixel).
  t->SetFilter(FILTER_SUMMED_AREA);
  sc.uvw = Point3(0.5f, 0.5f, 0);
  // A shaded area of 1 x 1 in uv covers the whole map, so the filtered result is the mean of all
  // 32 pixels.
  sc.duvw = Point3(1.0f, 1.0f, 0);
  double sum = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) sum += pixel(x, y).r;
  // The tolerance allows for the filter's own rounding against this double-precision mean.
  EXPECT_NEAR(sum / 32 / 65535.0, t->EvalColor(sc).r, 1e-4);
  // Bumps: nothing with maps off; else 0.01 x the slopes along the bump
  // vectors. Blue rises with x, so the u slope of the mono value is positive.
  t->SetFilter(FILTER_NONE);
  // Slopes are taken over one pixel in each direction: 1/8 of u and 1/4 of v.
  sc.duvw = Point3(1.0f / 8, 1.0f / 4, 0);
  sc.dPdu = Point3(1, 0, 0);
  sc.dPdv = Point3(0, 1, 0);
  // EvalNormalPerturb copies the texture's gbufID into the shade context.
  t->gbufID = 7;
  Point3 n = t->EvalNormalPerturb(sc);
  EXPECT_GT(n.x, 0.0f);
  EXPECT_EQ(7, sc.gbufId);
  // With maps off the perturbation is zero in both directions.
  sc.doMaps = false;
  n = t->EvalNormalPerturb(sc);
  EXPECT_EQ(0.0f, n.x);
  EXPECT_EQ(0.0f, n.y);
  t->DeleteThis();
}

TEST_F(TextureTest, HostQueriesAndRenderFlag) {
  VQTex* t = Create();
  std::string name;
  t->GetClassName(name);
  EXPECT_EQ("Velmora", name);
  EXPECT_EQ(1, t->NumSubs());
  EXPECT_EQ(t->GetTheUVGen(), t->SubAnim(0));
  EXPECT_EQ(nullptr, t->SubAnim(1));
  EXPECT_EQ("Coordinates", t->SubAnimName(0));
  EXPECT_EQ("", t->SubAnimName(1));
  EXPECT_EQ(t->GetTheUVGen(), t->GetReference(0));
  // The texture's own requirement bit is ORed with whatever its coordinate generator needs.
  EXPECT_EQ(0x40000u | t->GetTheUVGen()->Requirements(0), t->LocalRequirements(0));
  // Parameter queries pass their record through the PartID argument. The texture fills in the
  // record and stops the message from going further.
  GetParamName pn;
  PartID part = reinterpret_cast<PartID>(&pn);
  EXPECT_EQ(REF_STOP, t->NotifyRefChanged(FOREVER(), nullptr, part, REFMSG_GET_PARAM_NAME));
  EXPECT_EQ("$#@$#$#@$#@", pn.name);
  GetParamDim pd;
  part = reinterpret_cast<PartID>(&pd);
  EXPECT_EQ(REF_STOP, t->NotifyRefChanged(FOREVER(), nullptr, part, REFMSG_GET_PARAM_DIM));
  EXPECT_EQ(defaultDim, pd.dim);
  // A query with no record still stops the message and writes nothing.
  part = 0;
  EXPECT_EQ(REF_STOP, t->NotifyRefChanged(FOREVER(), nullptr, part, REFMSG_GET_PARAM_NAME)) << "no record";
  // A change of the coordinates empties the texture's validity.
  Interval valid = FOREVER();
  t->Update(0, valid);
  EXPECT_FALSE(t->TextureValidity().Empty());
  t->GetTheUVGen()->NotifyDependents(FOREVER(), PART_ALL, REFMSG_CHANGE);
  EXPECT_TRUE(t->TextureValidity().Empty());
  // Material-editor renders do not count as rendering.
  t->RenderBegin(0, RENDERBEGIN_IN_MEDIT);
  EXPECT_EQ(0, t->Rendering());
  t->RenderBegin(0, 0);
  EXPECT_EQ(1, t->Rendering());
  // RenderEnd clears the flag that a non-editor RenderBegin set.
  t->RenderEnd(0);
  EXPECT_EQ(0, t->Rendering());
  t->DeleteThis();
}

// Records what the texture asks of the display: how many handles it made, how many still exist and
// the last bitmap given. Every handle answers 42, so tests can tell a returned handle from none.
class CountingMaker : public TexHandleMaker {
 public:
  class Handle : public TexHandle {
   public:
    // A handle's lifetime adjusts alive, so a handle the texture leaks or frees twice shows up in
    // the count.
    explicit Handle(CountingMaker* m) : maker(m) { ++maker->alive; }
    uintptr_t GetHandle() override { return 42; }
    void DeleteThis() override {
      --maker->alive;
      delete this;
    }
    CountingMaker* maker;
  };
  TexHandle* CreateHandle(Bitmap* bitmap, int symFlags, int) override {
    ++made;
    lastBitmap = bitmap;
    return new Handle(this);
  }
  int made = 0, alive = 0;
  Bitmap* lastBitmap = nullptr;
};

TEST_F(TextureTest, DisplayHandleFollowsTheFrame) {
  BindFake();
  VQTex* t = CreateWithProject();
  t->ReloadAt(100);
  CountingMaker maker;
  // The first request builds a handle from the cached frame's bitmap.
  EXPECT_EQ(42u, t->GetActiveTexHandle(100, maker));
  EXPECT_EQ(1, maker.made);
  EXPECT_EQ(t->Cache().bitmap, maker.lastBitmap);
  EXPECT_EQ(42u, t->GetActiveTexHandle(100, maker));
  EXPECT_EQ(1, maker.made) << "still valid";
  // Time 200 lies outside the frame's [100, 100] validity, so a new frame and handle are made. The
  // old handle is released, leaving one alive.
  t->GetActiveTexHandle(200, maker);
  EXPECT_EQ(2, maker.made);
  EXPECT_EQ(1, maker.alive);
  // Switching display off releases the current handle.
  t->ActivateTexDisplay(false);
  EXPECT_EQ(0, maker.alive);
  t->GetActiveTexHandle(200, maker);
  t->DeleteThis();
  EXPECT_EQ(0, maker.alive) << "the texture releases its handle";
}

// Balanced checks that every chunk the save opened was closed.
std::vector<uint8_t> SaveTexture(VQTex* t) {
  SceneWriter w;
  EXPECT_EQ(IO_OK, t->Save(&w));
  EXPECT_TRUE(w.Balanced());
  return w.Bytes();
}

// Post-load callbacks run only after a successful load. runCallbacks set to false loads the
// settings without the reload those callbacks do.
IOResult LoadTexture(VQTex* t, const std::vector<uint8_t>& bytes, bool runCallbacks = true) {
  SceneReader r(bytes.data(), bytes.size());
  IOResult result = t->Load(&r);
  if (result == IO_OK && runCallbacks) r.RunPostLoadCallbacks();
  return result;
}

TEST_F(TextureTest, SceneRoundTripKeepsSettingsAndReloadsTheProject) {
  BindFake();
  VQTex* t = CreateWithProject();
  t->name = "Map #3";
  t->SetCustomSize(1, 6, 2);
  t->SetEndCondition(END_HOLD);
  t->SetFilter(FILTER_SUMMED_AREA);
  t->SetStartFrame(3);
  t->SetDuration(12);
  std::vector<uint8_t> bytes = SaveTexture(t);
  // The chunks in their order.
  SceneReader r(bytes.data(), bytes.size());
  std::vector<uint16_t> ids;
  while (r.OpenChunk() == IO_OK) {
    ids.push_back(r.CurChunkID());
    r.CloseChunk();
  }
  EXPECT_EQ((std::vector<uint16_t>{0x4000, 0x5000, 0x5010, 0x5020, 0x5030, 0x5040, 0x5050, 0x5060, 0x5070, 0x5080}),
            ids);

  VQTex* u = Create();
  // The baseline counts loads made by BindFake and by earlier textures, so only the post-load
  // reload is measured.
  int loadsBefore = Stats()->loadCalls;
  ASSERT_EQ(IO_OK, LoadTexture(u, bytes));
  EXPECT_EQ("Map #3", u->name);
  EXPECT_EQ(project_, u->Document().Path());
  EXPECT_EQ(1, u->CustomSize());
  EXPECT_EQ(6, u->CustomWidth());
  EXPECT_EQ(2, u->CustomHeight());
  EXPECT_EQ(END_HOLD, u->EndCondition());
  // A loaded end condition reaches the time mapper too, not only the setting.
  EXPECT_EQ(END_HOLD, u->Mapper().endCondition);
  EXPECT_EQ(FILTER_SUMMED_AREA, u->FilterMode());
  EXPECT_EQ(3, u->StartFrame());
  EXPECT_EQ(12, u->Duration());
  // The post-load callback reloaded the project at time 0.
  EXPECT_EQ(loadsBefore + 1, Stats()->loadCalls);
  // The reload runs at time 0, so the cached frame is valid only at tick 0.
  EXPECT_EQ(Interval(0, 0), u->Cache().validity);
  EXPECT_EQ(6, Stats()->lastWidth);
  // Start frame 3 is 3 x 160 = 480 ticks, and time 0 maps to the span's start.
  EXPECT_DOUBLE_EQ(480 / 4800.0, Stats()->lastSeconds) << "start frame 3";
  EXPECT_EQ(BMM_FILTER_SUM, u->Cache().bitmap->Filter());
  // Saving the loaded texture gives the same bytes, so loading keeps everything that saving
  // writes.
  EXPECT_EQ(bytes, SaveTexture(u));

  // A clone carries the same settings.
  RemapDir remap;
  auto* c = static_cast<VQTex*>(t->Clone(remap));
  EXPECT_EQ(bytes, SaveTexture(c));
  // The clone has its own coordinate generator rather than sharing the original's.
  EXPECT_NE(t->GetTheUVGen(), c->GetTheUVGen());
  c->DeleteThis();
  u->DeleteThis();
  t->DeleteThis();
}

TEST_F(TextureTest, DamagedScenesFailCleanly) {
  BindFake();
  VQTex* t = CreateWithProject();
  t->SetCustomSize(1, 4, 4);
  std::vector<uint8_t> bytes = SaveTexture(t);
  t->DeleteThis();
  VQTex* u = Create();
  // Every prefix of a valid save is tried, from empty up to one byte short.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    LoadTexture(u, cut);  // whatever it answers, it reads nothing beyond the bytes
  }
  // A chunk too short for its integer is an error.
  SceneWriter w;
  // An end-condition chunk holding 2 bytes where a 4-byte integer is read makes the whole load
  // fail.
  w.BeginChunk(EndConditionChunk);
  uint32_t written;
  w.Write("\1\0", 2, &written);
  w.EndChunk();
  EXPECT_EQ(IO_ERROR, LoadTexture(u, w.Bytes()));
  // Unknown chunks are skipped; absurd values are survived.
  SceneWriter v;
  // An unknown chunk id is skipped without failing the load.
  v.BeginChunk(0x7777);
  v.EndChunk();
  for (uint16_t id : {CustomSizeChunk, CustomWidthChunk, CustomHeightChunk, StartFrameChunk, DurationChunk,
                      FilteringChunk, EndConditionChunk}) {
    v.BeginChunk(id);
    // Custom size is switched on and every other integer setting gets the lowest int32. This
    // exercises the extremes for sizes, frames, filtering and end condition.
    WriteInt32LE(&v, id == CustomSizeChunk ? 1 : -2147483647 - 1);
    v.EndChunk();
  }
  EXPECT_EQ(IO_OK, LoadTexture(u, v.Bytes()));
  Interval valid = FOREVER();
  // The texture must still update at the largest time and sample with these settings.
  u->Update(TIME_PosInfinity, valid);
  ShadeContext sc;
  u->EvalColor(sc);
  u->DeleteThis();
}

// Two textures render on two threads; the engine never sees two calls at
// once.
TEST_F(TextureTest, TexturesNeverEnterTheEngineTogether) {
  BindFake();
  // Each frame call now takes 2 ms, so calls from the two threads would overlap if both were let
  // into the engine together.
  Doc()->frameDelayMicros = 2000;
  VQTex* a = CreateWithProject();
  VQTex* b = CreateWithProject();
  auto run = [](VQTex* t, int base) {
    t->ReloadAt(base);
    for (int i = 1; i < 15; ++i) {
      Interval valid = FOREVER();
      // Each thread renders its reload plus 14 new times, 15 frames each. The bases 0 and 7 keep
      // the two threads' times apart, so 30 frame calls are made in all.
      t->Update(base + i * 160, valid);
    }
  };
  std::thread ta(run, a, 0), tb(run, b, 7);
  ta.join();
  tb.join();
  EXPECT_EQ(30, Stats()->frameCalls);
  EXPECT_EQ(0, Stats()->overlaps);
  a->DeleteThis();
  b->DeleteThis();
}

}  // namespace

namespace {

// Copies the cached bitmap row by row into one vector. A texture with no bitmap gives an empty
// vector.
std::vector<BMM_Color_64> Pixels(const VQTex* t) {
  std::vector<BMM_Color_64> out;
  Bitmap* bm = t->Cache().bitmap;
  if (!bm) return out;
  out.resize(size_t(bm->Width()) * bm->Height());
  for (int y = 0; y < bm->Height(); ++y) bm->GetPixels(0, y, bm->Width(), &out[size_t(y) * bm->Width()]);
  return out;
}

// The real engine keeps its working state in globals: two textures that
// load frames on two threads at once get the frames they get alone.
TEST_F(TextureTest, TexturesOnTwoThreadsThroughTheRealEngine) {
  // The folder holding the real engine library and the tool that writes sample footage.
  const std::string program = VQ_PROGRAM_DIR;
  std::string fa = files_.File("a.tga"), fb = files_.File("b.tga");
  // The two footage files have different sizes, so a frame mixed up between textures would differ
  // even in size.
  ASSERT_TRUE(RunCommand(ShellQuote(program + "/make_sample_footage") + " " + ShellQuote(fa) + " 64 48"));
  ASSERT_TRUE(RunCommand(ShellQuote(program + "/make_sample_footage") + " " + ShellQuote(fb) + " 40 72"));
  registry_.SetLocation(program);
  VQTex* a = Create();
  ASSERT_TRUE(EngineBinding_IsBound());
  EXPECT_EQ(program + "/libfrescor.so", EngineBinding_EnginePath());
  VQTex* b = Create();
  a->SetPath(fa.c_str());
  b->SetPath(fb.c_str());
  a->ReloadAt(0);
  b->ReloadAt(0);
  // Frames loaded one texture at a time are the reference for the threaded loads.
  std::vector<BMM_Color_64> alone[2] = {Pixels(a), Pixels(b)};
  ASSERT_EQ(64u * 48, alone[0].size());
  ASSERT_EQ(40u * 72, alone[1].size());
  int mismatches[2] = {0, 0};
  auto run = [&](VQTex* t, int k) {
    for (int i = 1; i <= 12; ++i) {
      t->LoadFrame(i * 160);  // every multiple of a frame maps onto the footage
      // Each thread counts into its own slot, so the counters are never written by both threads.
      if (Pixels(t) != alone[k]) ++mismatches[k];
    }
  };
  std::thread ta(run, a, 0), tb(run, b, 1);
  ta.join();
  tb.join();
  EXPECT_EQ(0, mismatches[0]);
  EXPECT_EQ(0, mismatches[1]);
  // The exit comes while both textures are alive, so the engine stops only after both deletions.
  host_.Shutdown();
  a->DeleteThis();
  b->DeleteThis();
}

}  // namespace
