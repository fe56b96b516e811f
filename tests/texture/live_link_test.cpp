// The live-editing link against the stand-in paint application, which COM
// starts from the registry as the texture connects: frames, time, saving,
// strokes and layouts, and every way the peer can fail. The engine is the
// real one, bound through the registry; each test has its own COM folder,
// and the paint application is killed when the test ends.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "engine_binding.h"
#include "external_tools.h"
#include "link_ids.h"
#include "tex_rollup.h"
#include "tex_strings.h"
#include "test_files.h"
#include "test_host.h"
#include "texture_link.h"
#include "viewport_paint.h"
#include "vqtex.h"

HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;

std::vector<uint16_t> Pixels(const VQTex* tex) {
  std::vector<uint16_t> out;
  Bitmap* bm = tex->Cache().bitmap;
  if (!bm) return out;
  std::vector<BMM_Color_64> row(size_t(bm->Width()));
  for (int y = 0; y < bm->Height(); ++y) {
    bm->GetPixels(0, y, bm->Width(), row.data());
    for (const BMM_Color_64& c : row) out.insert(out.end(), {c.r, c.g, c.b, c.a});
  }
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Shared-memory objects of this user whose names hold the text.
std::vector<std::string> SharedObjects(const std::string& text) {
  std::vector<std::string> found;
  std::string prefix = "velmora-" + std::to_string(geteuid()) + "-";
  for (const std::string& n : FolderEntries("/dev/shm"))
    if (n.compare(0, prefix.size(), prefix) == 0 && n.find(text) != std::string::npos) found.push_back(n);
  return found;
}

// A path of exactly length bytes under folder. A name in a folder holds at
// most 255 bytes, so a long path nests folders (made when make is set).
std::string PathOfLength(const std::string& folder, size_t length, bool make) {
  std::string path = folder;
  while (length - path.size() > 256) {
    path += "/" + std::string(std::min<size_t>(200, length - path.size() - 8), 'd');
    if (make) mkdir(path.c_str(), 0700);
  }
  return path + "/" + std::string(length - path.size() - 5, 'f') + ".vqp";
}

// Closes a rollup however the test ends (before its editor goes).
struct RollupGuard {
  ParamDlg* dlg;
  ~RollupGuard() {
    if (dlg) dlg->DeleteThis();
  }
};

class LiveLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineBinding_ResetForTests();
    SetCOREInterface(&host_);
    registry_.SetLocation(kProgramDir);
    // COM in a folder of this test's own (private: made by mkdtemp).
    setenv("VELMORA_COM_DIR", files_.File("com").c_str(), 1);
    TexLink_ComStop();
    TexLink_ComStart(TexStrings_Instance(), "/proc/self/exe");
    ASSERT_NE("", ComEndpointW32());
    ComSetCallTimeoutW32(10000);
    footage_ = files_.File("sample.tga");
    project_ = files_.File("sample.vqp");
    ASSERT_TRUE(RunCommand(ShellQuote(kProgramDir + "/make_sample_footage") + " " + ShellQuote(footage_) + " 40 30"));
    ASSERT_TRUE(RunCommand(ShellQuote(kProgramDir + "/make_sample_project") + " " + ShellQuote(project_) + " " +
                           ShellQuote(footage_) + " 40 30"));
    UsePaintApp("");
  }
  void TearDown() override {
    for (VQTex* t : textures_) t->DeleteThis();
    KillPaintApp();
    TexLink_ComStop();
    unsetenv("VELMORA_COM_DIR");
    TexLink_ComStart(TexStrings_Instance(), "/proc/self/exe");
    ComSetCallTimeoutW32(15000);
    SetCOREInterface(nullptr);
    EngineBinding_ResetForTests();
  }
  void UsePaintApp(const std::string& switches) {
    std::string command = kProgramDir + "/paint_app --log " + Log() + " --pid-file " + files_.File("paint.pid") +
                          " --layout-out " + files_.File("layout.bin") + (switches.empty() ? "" : " " + switches);
    Registry_SetValue(REG_CLASSES_ROOT, "CLSID\\" + GuidToStringW32(CLSID_EditorApp) + "\\LocalServer", "", command);
  }
  std::string Log() const { return files_.File("paint.log"); }
  pid_t PaintPid() {
    std::ifstream in(files_.File("paint.pid"));
    int pid = 0;
    in >> pid;
    return pid_t(pid);
  }
  void KillPaintApp() {
    pid_t pid = PaintPid();
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // What a killed peer could not unlink.
    for (const std::string& n : SharedObjects("paint-frame-" + std::to_string(pid) + "-")) shm_unlink(("/" + n).c_str());
    std::remove(files_.File("paint.pid").c_str());
  }
  // Waits (serving COM) until the paint application has ended by itself;
  // its wait status in *status.
  bool WaitPaintAppExit(int ms, int* status = nullptr) {
    pid_t pid = PaintPid();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      ComPumpW32(20);
      if (waitpid(pid, status, WNOHANG) == pid) {
        std::remove(files_.File("paint.pid").c_str());
        return true;
      }
    }
    return false;
  }
  VQTex* Create(const std::string& path) {
    auto* t = static_cast<VQTex*>(LibClassDesc(0)->Create(false));
    textures_.push_back(t);
    if (!path.empty()) t->SetPath(path.c_str());
    return t;
  }
  void Destroy(VQTex* t) {
    textures_.erase(std::find(textures_.begin(), textures_.end(), t));
    t->DeleteThis();
  }
  // The host at time: the texture shows its frame for it.
  void Update(VQTex* t, TimeValue time) {
    host_.time = time;
    t->ReloadAt(time);
  }
  // Connects a texture to a peer (switches) whose frame mapping cannot be
  // read: the link stays, the user is told once and the frame is kept.
  // The texture and the message box count before connecting come back.
  void ConnectToUnreadableFrame(const std::string& switches, VQTex** tex, int* boxes) {
    UsePaintApp(switches);
    *tex = Create(project_);
    Update(*tex, 2400);
    std::vector<uint16_t> engineFrame = Pixels(*tex);
    *boxes = MessageBoxCountW32();
    ASSERT_TRUE(TexLink_Connect(*tex));
    EXPECT_EQ(1, (*tex)->Live()) << "a missing mapping keeps the link";
    EXPECT_EQ(*boxes + 1, MessageBoxCountW32());
    EXPECT_EQ("Error in Transfer (Texture side)|Velmora communication error.\nNo shared memory found.", LastBox());
    EXPECT_EQ(engineFrame, Pixels(*tex)) << "the frame is kept";
  }
  std::string LastBox() {
    auto boxes = MessageBoxesW32();
    return boxes.empty() ? "" : boxes.back().first + "|" + boxes.back().second;
  }

  TestHost host_;
  TestRegistry registry_;
  TempDir files_;
  std::string footage_, project_;
  std::vector<VQTex*> textures_;
};

TEST_F(LiveLinkTest, EditShowsThePaintApplicationsFrameByteForByte) {
  VQTex* tex = Create(project_);
  ASSERT_TRUE(EngineBinding_IsBound());
  Update(tex, 2400);
  ASSERT_TRUE(tex->Document().Loaded());
  std::vector<uint16_t> engineFrame = Pixels(tex);
  ASSERT_EQ(40u * 30 * 4, engineFrame.size());
  int boxes = MessageBoxCountW32();
  ASSERT_TRUE(TexLink_Connect(tex)) << LastBox();
  EXPECT_EQ(1, tex->Live());
  EXPECT_FALSE(tex->Document().Loaded()) << "the project lives in the paint application now";
  EXPECT_EQ(boxes, MessageBoxCountW32());
  std::vector<std::string> log = Lines(Log());
  EXPECT_EQ(1, CountPrefix(log, "11 " + project_));
  EXPECT_EQ(0, CountPrefix(log, "12"));
  EXPECT_EQ(1, CountPrefix(log, "26 0.500000 0")) << "forced to the mapped time";
  // The frame the paint application rendered through the render API came
  // back through its mapping and was laid over its background.
  EXPECT_EQ(engineFrame, Pixels(tex));
  // The tray shows the link.
  auto tray = TrayIconsW32();
  ASSERT_EQ(1u, tray.size());
  EXPECT_EQ(tex->link.trayId, tray[0].first);
  EXPECT_EQ("Hexaform - Velmora Live Connection", tray[0].second);
  // The user ends it: the document is closed there, the engine renders here.
  TexLink_Toggle(tex, false);
  EXPECT_EQ(0, tex->Live());
  EXPECT_TRUE(TrayIconsW32().empty());
  EXPECT_EQ(1, CountPrefix(Lines(Log()), "10 "));
  EXPECT_TRUE(tex->Document().Loaded());
  EXPECT_EQ(engineFrame, Pixels(tex));
  // Nothing is left behind: the peer ends and its mapping is gone.
  pid_t pid = PaintPid();
  ASSERT_TRUE(WaitPaintAppExit(10000));
  EXPECT_TRUE(SharedObjects("paint-frame-" + std::to_string(pid) + "-").empty());
  EXPECT_TRUE(SharedObjects(kUvMappingSuffix).empty());
}

TEST_F(LiveLinkTest, NoProjectAsksForANewDocument) {
  VQTex* tex = Create("");
  ASSERT_TRUE(TexLink_Connect(tex));
  std::vector<std::string> log = Lines(Log());
  EXPECT_EQ(1, CountPrefix(log, "12"));
  EXPECT_EQ(0, CountPrefix(log, "11"));
  EXPECT_EQ(0, CountPrefix(log, "22")) << "only an open waits for a ready peer";
  ASSERT_NE(nullptr, tex->Cache().bitmap);
  EXPECT_EQ(640, tex->Cache().bitmap->Width());
}

TEST_F(LiveLinkTest, HostTimeReachesThePaintApplicationOnlyWithTrackTime) {
  VQTex* tex = Create(project_);
  Update(tex, 0);
  TestMtlParams params;
  ParamDlg* dlg = tex->CreateParamDlg(nullptr, &params);
  RollupGuard guard{dlg};
  HWND page = TexRollup_Page(tex);
  ASSERT_NE(nullptr, page);
  HxClickButton(GetDlgItem(page, IDC_EDIT));
  ASSERT_EQ(1, tex->Live()) << LastBox();
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TRACK_TIME)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_PROJECT)));
  EXPECT_EQ("40", WindowTextW32(GetDlgItem(page, IDC_DOC_WIDTH))) << "the paint application's size";
  // Track time on (the default): 1.25 s maps to 0.25 s of the document.
  host_.time = 6000;
  dlg->SetTime(6000);
  EXPECT_EQ(1, CountPrefix(Lines(Log()), "26 0.250000 0"));
  // Off: a host time change sends nothing; a render still does.
  ClickW32(GetDlgItem(page, IDC_TRACK_TIME));
  EXPECT_EQ(0, tex->link.trackTime);
  host_.time = 7200;
  dlg->SetTime(7200);
  EXPECT_EQ(0, CountPrefix(Lines(Log()), "26 0.500000"));
  tex->RenderBegin(7200, 0);
  tex->LoadMapFiles(7200);
  tex->RenderEnd(7200);
  EXPECT_EQ(1, CountPrefix(Lines(Log()), "26 0.500000 0"));
  // An end condition that maps the time elsewhere is sent; one that maps
  // to the same time is not. At 0.5 s Loop and Hold agree; at 1.25 s Hold
  // (0.967 s) and Ping Pong (0.683 s) do not.
  ClickW32(GetDlgItem(page, IDC_TRACK_TIME));
  host_.time = 2400;
  dlg->SetTime(2400);
  int before = CountPrefix(Lines(Log()), "26 ");
  ClickW32(GetDlgItem(page, IDC_HOLD));
  EXPECT_EQ(before, CountPrefix(Lines(Log()), "26 "));
  host_.time = 6000;
  dlg->SetTime(6000);
  EXPECT_EQ(1, CountPrefix(Lines(Log()), "26 0.966667 0"));
  ClickW32(GetDlgItem(page, IDC_PINGPONG));
  EXPECT_EQ(1, CountPrefix(Lines(Log()), "26 0.683333 0"));
  HxClickButton(GetDlgItem(page, IDC_EDIT));
  EXPECT_EQ(0, tex->Live());
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_PROJECT)));
  guard.dlg = nullptr;
  dlg->DeleteThis();
  EXPECT_EQ(0, LiveControlsW32());
}

// The frame is taken when the paint application's time is within a frame
// of the host's mapped time: 0.03 s at 30 frames a second is, 0.04 s is not
// (unless the texture renders).
TEST_F(LiveLinkTest, TransferIsTakenOnlyWithinAFrameOfTheHostTime) {
  struct Case {
    const char* offset;
    bool rendering;
    bool taken;
  } cases[] = {{"0.03", false, true}, {"0.04", false, false}, {"0.04", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offset) + (c.rendering ? " rendering" : ""));
    UsePaintApp(std::string("--time-offset ") + c.offset);
    VQTex* tex = Create(project_);
    tex->SetCustomSize(1, 20, 15);
    Update(tex, 4800);
    ASSERT_EQ(20, tex->Cache().bitmap->Width());
    if (c.rendering) tex->RenderBegin(4800, 0);
    ASSERT_TRUE(TexLink_Connect(tex));
    ASSERT_NE(nullptr, tex->Cache().bitmap);
    EXPECT_EQ(c.taken ? 40 : 20, tex->Cache().bitmap->Width());
    tex->RenderEnd(4800);
    Destroy(tex);
    ASSERT_TRUE(WaitPaintAppExit(10000));
  }
}

TEST_F(LiveLinkTest, SaveThenDisconnectRendersTheSavedProject) {
  std::string saved = files_.File("saved.vqp");
  UsePaintApp("--save-as " + saved);
  VQTex* tex = Create(project_);
  Update(tex, 2400);
  std::vector<uint16_t> engineFrame = Pixels(tex);
  ASSERT_TRUE(TexLink_Connect(tex));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tex->Live() && std::chrono::steady_clock::now() < deadline) ComPumpW32(20);
  ASSERT_EQ(0, tex->Live()) << "the paint application disconnected";
  EXPECT_EQ(saved, tex->Document().Path());
  EXPECT_TRUE(tex->Document().Loaded());
  EXPECT_EQ(engineFrame, Pixels(tex)) << "the saved copy renders as the project did";
  EXPECT_TRUE(TrayIconsW32().empty());
}

// The paint application saves under a long name and disconnects while the
// texture's go-to-time of the connect waits. Names up to the system's path
// limit become the texture's path: it renders the saved copy and a saved
// scene names it. A name beyond the limit keeps the old path, with the
// texture's message.
TEST_F(LiveLinkTest, SavedNamesUpToThePathLimitBecomeTheTexturesPath) {
  struct Case {
    size_t length;
    bool kept;
  } cases[] = {{255, true}, {256, true}, {1000, true}, {PATH_MAX - 1, true}, {PATH_MAX, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string folder = files_.File("s" + std::to_string(c.length));
    if (c.kept) {
      ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    }
    std::string saved = PathOfLength(folder, c.length, c.kept);
    ASSERT_EQ(c.length, saved.size());
    UsePaintApp("--disconnect-in 26 --save-as " + saved);
    VQTex* tex = Create(project_);
    Update(tex, 2400);
    std::vector<uint16_t> engineFrame = Pixels(tex);
    int boxes = MessageBoxCountW32();
    EXPECT_FALSE(TexLink_Connect(tex)) << "the paint application ended the link as it connected";
    EXPECT_EQ(0, tex->Live());
    const std::string expected = c.kept ? saved : project_;
    EXPECT_EQ(expected, tex->Document().Path());
    if (c.kept) {
      EXPECT_EQ(boxes, MessageBoxCountW32()) << LastBox();
      EXPECT_EQ(ReadWholeFile(project_), ReadWholeFile(saved)) << "the paint application saved its copy there";
    } else {
      EXPECT_EQ(boxes + 1, MessageBoxCountW32());
      EXPECT_EQ("Velmora Texture Error|File not found", LastBox());
    }
    // The engine renders the texture's frames again, from that path.
    ASSERT_TRUE(tex->Document().Loaded());
    EXPECT_EQ(engineFrame, Pixels(tex));
    Update(tex, 0);
    EXPECT_NE(5, tex->Cache().bitmap->Width()) << "not the placeholder";
    // A saved scene names the path, and a scene loaded from it renders it.
    SceneWriter writer;
    ASSERT_EQ(IO_OK, tex->Save(&writer));
    const std::vector<uint8_t>& scene = writer.Bytes();
    EXPECT_NE(scene.end(), std::search(scene.begin(), scene.end(), expected.begin(), expected.end()));
    VQTex* loaded = Create("");
    SceneReader reader(scene.data(), scene.size());
    ASSERT_EQ(IO_OK, loaded->Load(&reader));
    reader.RunPostLoadCallbacks();
    EXPECT_EQ(expected, loaded->Document().Path());
    Update(loaded, 2400);
    EXPECT_EQ(engineFrame, Pixels(loaded));
    Destroy(loaded);
    Destroy(tex);
    ASSERT_TRUE(WaitPaintAppExit(10000));
  }
}

// The paint application saves and disconnects while a call of the
// texture's waits for its answer, in the order the calls force: during the
// open (11), reading the document (16), the transfer inside the connect's
// go-to-time (20), after that transfer (26), and during the user's own
// disconnect (10). The texture ends unlinked without a word, renders the
// saved project, sends nothing more for the given-up document, and the
// paint application leaves cleanly, taking its sockets and mapping along.
// Several rounds, each peer started anew.
TEST_F(LiveLinkTest, ADisconnectWhileACallOfTheTexturesWaitsEndsTheLink) {
  const std::string saved = files_.File("saved.vqp");
  const std::string editorSocket = GuidToStringW32(CLSID_EditorApp) + ".sock";
  for (int round = 0; round < 4; ++round)
    for (int slot : {11, 16, 20, 26, 10}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", slot " + std::to_string(slot));
      std::remove(saved.c_str());
      std::remove(Log().c_str());
      UsePaintApp("--disconnect-in " + std::to_string(slot) + " --save-as " + saved);
      VQTex* tex = Create(project_);
      Update(tex, 2400);
      std::vector<uint16_t> engineFrame = Pixels(tex);
      int boxes = MessageBoxCountW32();
      size_t beeps = BeepsW32().size();
      TestMtlParams params;
      ParamDlg* dlg = tex->CreateParamDlg(nullptr, &params);
      RollupGuard guard{dlg};
      HWND page = TexRollup_Page(tex);
      ASSERT_NE(nullptr, page);
      HxClickButton(GetDlgItem(page, IDC_EDIT));
      if (slot == 10) {
        ASSERT_EQ(1, tex->Live()) << LastBox();
        HxClickButton(GetDlgItem(page, IDC_EDIT));
      }
      EXPECT_EQ(0, tex->Live());
      EXPECT_FALSE(GetICustButton(GetDlgItem(page, IDC_EDIT))->IsChecked());
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_PROJECT))) << "the rollup is shown unlinked";
      EXPECT_EQ(nullptr, tex->link.editor);
      EXPECT_EQ(nullptr, tex->link.app);
      EXPECT_TRUE(TrayIconsW32().empty());
      EXPECT_EQ(boxes, MessageBoxCountW32()) << LastBox();
      EXPECT_EQ(beeps, BeepsW32().size());
      EXPECT_EQ(saved, tex->Document().Path());
      EXPECT_EQ(engineFrame, Pixels(tex)) << "the saved copy renders";
      pid_t pid = PaintPid();
      guard.dlg = nullptr;
      dlg->DeleteThis();
      Destroy(tex);
      int status = -1;
      ASSERT_TRUE(WaitPaintAppExit(10000, &status));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::vector<std::string> log = Lines(Log());
      EXPECT_EQ(1, CountPrefix(log, "disconnect "));
      EXPECT_EQ(slot == 10 ? 1 : 0, CountPrefix(log, "10 ")) << "nothing is closed after the paint side gave up";
      EXPECT_EQ(1, CountPrefix(log, "exit"));
      EXPECT_TRUE(SharedObjects("paint-frame-" + std::to_string(pid) + "-").empty());
      for (const std::string& name : FolderEntries(files_.File("com"))) {
        EXPECT_NE(editorSocket, name);
        EXPECT_NE(0u, name.find("p" + std::to_string(pid) + "-")) << name;
      }
    }
}

TEST_F(LiveLinkTest, ASaveOverAFileTheProjectReadsIsRefused) {
  const std::vector<uint8_t> project = ReadWholeFile(project_), footage = ReadWholeFile(footage_);
  ASSERT_EQ(0, link(project_.c_str(), files_.File("project-hard.vqp").c_str()));
  ASSERT_EQ(0, symlink(footage_.c_str(), files_.File("footage-link.tga").c_str()));
  for (const std::string& target : {project_, files_.File("project-hard.vqp"), files_.File("footage-link.tga")}) {
    SCOPED_TRACE(target);
    UsePaintApp("--save-as " + target);
    VQTex* tex = Create(project_);
    Update(tex, 2400);
    ASSERT_TRUE(TexLink_Connect(tex));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tex->Live() && std::chrono::steady_clock::now() < deadline) ComPumpW32(20);
    EXPECT_EQ(0, tex->Live()) << "the paint application ended the link";
    EXPECT_EQ(project_, tex->Document().Path()) << "no save was announced";
    EXPECT_EQ(1, CountPrefix(Lines(Log()), "refused " + target));
    EXPECT_TRUE(project == ReadWholeFile(project_));
    EXPECT_TRUE(footage == ReadWholeFile(footage_));
    Destroy(tex);
    ASSERT_TRUE(WaitPaintAppExit(10000));
    std::remove(Log().c_str());
  }
}

TEST_F(LiveLinkTest, FailuresEndTheLinkWithTheirMessages) {
  struct Case {
    std::string switches;
    bool loadFirst;
    std::string box;
  } cases[] = {
      {"--fail-slot 16", false, "Communication Error|An error occurred while trying to communicate with Velmora."},
      {"--busy", true, "Communication Error|An error occurred while trying to communicate with Velmora."},
      {"--hang-slot 17", false, "Communication Error|An error occurred while trying to communicate with Velmora."},
      {"--fail-slot 12", false, "Communication Error|An error occurred while trying to communicate with Velmora."},
  };
  ComSetCallTimeoutW32(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    UsePaintApp(c.switches);
    VQTex* tex = Create(c.loadFirst ? project_ : "");
    if (c.loadFirst) Update(tex, 0);
    size_t beeps = BeepsW32().size();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TexLink_Connect(tex));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9)) << "every wait is bounded";
    EXPECT_EQ(0, tex->Live());
    EXPECT_EQ(nullptr, tex->link.editor);
    EXPECT_TRUE(TrayIconsW32().empty());
    EXPECT_EQ(0u, LastBox().find(c.box)) << LastBox();
    ASSERT_GT(BeepsW32().size(), beeps);
    EXPECT_EQ(2000u, BeepsW32().back().first);
    Destroy(tex);
    KillPaintApp();
  }
  // No server at all, and one without the interface.
  Registry_DeleteKey(REG_CLASSES_ROOT, "CLSID\\" + GuidToStringW32(CLSID_EditorApp));
  VQTex* tex = Create("");
  EXPECT_FALSE(TexLink_Connect(tex));
  EXPECT_EQ(0u, LastBox().find("Error.|Could not start Velmora.")) << LastBox();
}

TEST_F(LiveLinkTest, AFailedGoToTimeEndsALiveLink) {
  UsePaintApp("--fail-slot 26");
  VQTex* tex = Create("");
  EXPECT_FALSE(TexLink_Connect(tex)) << "the forced go-to-time of the open failed";
  EXPECT_EQ(0, tex->Live());
  EXPECT_TRUE(TrayIconsW32().empty());
}

TEST_F(LiveLinkTest, AnUndersizedFrameMappingIsNotRead) {
  VQTex* tex = nullptr;
  int boxes = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectToUnreadableFrame("--shrink", &tex, &boxes));
  // Quiet while rendering.
  tex->RenderBegin(2400, 0);
  tex->LoadMapFiles(2400);
  tex->RenderEnd(2400);
  EXPECT_EQ(boxes + 1, MessageBoxCountW32());
}

TEST_F(LiveLinkTest, AFrameMappingCutToNothingIsRefusedNotAFault) {
  VQTex* tex = nullptr;
  int boxes = 0;
  ConnectToUnreadableFrame("--truncate-frame", &tex, &boxes);
}

// Another local user creates the names the paint application would have
// taken, for its process id, before it starts: its own are not foreseeable.
TEST_F(LiveLinkTest, NamesTakenBeforeThePaintApplicationStartsDoNotStopIt) {
  std::string wrapper = files_.File("paint_wrapper");
  std::string prefix = "/dev/shm/velmora-" + std::to_string(geteuid()) + "-paint-frame-";
  {
    std::ofstream out(wrapper);
    // exec keeps the shell's process id: the names are the peer's own.
    out << "#!/bin/sh\numask 077\nfor i in 1 2 3 4; do : > " << prefix << "$$-$i; done\nexec "
        << kProgramDir << "/paint_app \"$@\"\n";
  }
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0700));
  Registry_SetValue(REG_CLASSES_ROOT, "CLSID\\" + GuidToStringW32(CLSID_EditorApp) + "\\LocalServer", "",
                    wrapper + " --log " + Log() + " --pid-file " + files_.File("paint.pid"));
  VQTex* tex = Create(project_);
  Update(tex, 2400);
  std::vector<uint16_t> engineFrame = Pixels(tex);
  int boxes = MessageBoxCountW32();
  bool connected = TexLink_Connect(tex);
  pid_t pid = PaintPid();
  struct stat st;
  EXPECT_EQ(0, stat((prefix + std::to_string(pid) + "-1").c_str(), &st)) << "the names were taken";
  EXPECT_TRUE(connected) << LastBox();
  EXPECT_EQ(1, tex->Live());
  EXPECT_EQ(boxes, MessageBoxCountW32()) << LastBox();
  EXPECT_EQ(engineFrame, Pixels(tex));
  for (int i = 1; i <= 4; ++i) std::remove((prefix + std::to_string(pid) + "-" + std::to_string(i)).c_str());
}

TEST_F(LiveLinkTest, AForeignSetThisChangesNothing) {
  VQTex* a = Create("");
  VQTex* b = Create("");
  IUnknown* callback = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoVQTex, nullptr, CLSCTX_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&callback)));
  EXPECT_EQ(nullptr, TexLink_BoundTexture(callback));
  // Any value from outside, before the plug-in bound the object...
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotSetThis, ComArgs().Int(int32_t(reinterpret_cast<intptr_t>(a))), nullptr));
  EXPECT_EQ(nullptr, TexLink_BoundTexture(callback));
  ASSERT_TRUE(TexLink_Bind(callback, a));
  EXPECT_EQ(a, TexLink_BoundTexture(callback));
  // ...and after it: the token was used once.
  for (int32_t v : {0, 1, -1, int32_t(reinterpret_cast<intptr_t>(b))})
    EXPECT_EQ(S_OK, callback->CallSlot(kSlotSetThis, ComArgs().Int(v), nullptr));
  EXPECT_EQ(a, TexLink_BoundTexture(callback));
  // The other methods: the host's time unmapped, a beep, nothing for
  // SetTime.
  host_.time = 7200;
  ComArgs out;
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotGetTime, ComArgs(), &out));
  double seconds = 0;
  EXPECT_TRUE(out.GetDouble(0, &seconds));
  EXPECT_EQ(1.5, seconds);
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotBeep, ComArgs().Int(440).Int(100), nullptr));
  EXPECT_EQ(440u, BeepsW32().back().first);
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotSetTime, ComArgs().Double(3.0), nullptr));
  EXPECT_EQ(E_INVALIDARG, callback->CallSlot(kSlotSaveEvent, ComArgs().Int(1), nullptr));
  // A texture that goes is forgotten: late calls reach nothing.
  Destroy(a);
  EXPECT_EQ(nullptr, TexLink_BoundTexture(callback));
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotDisconnect, ComArgs(), nullptr));
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotDoTransfer, ComArgs(), nullptr));
  EXPECT_EQ(S_OK, callback->CallSlot(kSlotSaveEvent, ComArgs().Text("/x"), nullptr));
  callback->Release();
}

TEST_F(LiveLinkTest, RegistrationKeysAndTheClassObject) {
  auto value = [](const std::string& key) {
    std::string v = "<missing>";
    Registry_GetValue(REG_CLASSES_ROOT, key, "", &v);
    return v;
  };
  std::string clsid = GuidToStringW32(CLSID_CoVQTex), lib = GuidToStringW32(LIBID_VQTex),
              iid = GuidToStringW32(IID_ICTextureApp);
  EXPECT_EQ("Hexaform VQTex Server", value("Qovrin.VQTex"));
  EXPECT_EQ(clsid, value("Qovrin.VQTex.1\\Clsid"));
  EXPECT_EQ("Hexaform VQTex Type Library", value("TypeLib\\" + lib + "\\1.0"));
  EXPECT_EQ("/proc/self/exe", value("TypeLib\\" + lib + "\\1.0\\9\\win32"));
  EXPECT_EQ("ICTextureApp", value("Interface\\" + iid));
  EXPECT_EQ("{00020424-0000-0000-C000-000000000046}", value("Interface\\" + iid + "\\ProxyStubClsid32"));
  EXPECT_EQ("Qovrin.VQTex.1", value("CLSID\\" + clsid + "\\ProgID"));
  char exe[4096];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  EXPECT_EQ(exe, value("CLSID\\" + clsid + "\\LocalServer"));
  // The callback object answers its interfaces; the factory refuses outers.
  IUnknown* app = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoVQTex, nullptr, CLSCTX_SERVER, IID_ICTextureApp,
                                   reinterpret_cast<void**>(&app)));
  int locks = TexLink_LockCount();
  void* itf = nullptr;
  EXPECT_EQ(S_OK, app->QueryInterface(IID_IDispatch, &itf));
  static_cast<IUnknown*>(itf)->Release();
  EXPECT_EQ(E_NOINTERFACE, app->QueryInterface(IID_EditorApp, &itf));
  app->Release();
  EXPECT_EQ(locks - 1, TexLink_LockCount()) << "the object counted itself";
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_CoVQTex, app, CLSCTX_INPROC_SERVER, IID_IUnknown, &itf));
}

TEST_F(LiveLinkTest, OpenProjectOnFootageTakesItsSize) {
  VQTex* tex = Create("");
  TestMtlParams params;
  ParamDlg* dlg = tex->CreateParamDlg(nullptr, &params);
  RollupGuard guard{dlg};
  HWND page = TexRollup_Page(tex);
  ASSERT_NE(nullptr, page);
  QueueOpenFileNameW32(footage_);
  HxClickButton(GetDlgItem(page, IDC_PROJECT));
  EXPECT_EQ(footage_, tex->Document().Path());
  EXPECT_EQ(40, tex->CustomWidth());
  EXPECT_EQ(30, tex->CustomHeight());
  OpenFileRecordW32 rec = LastOpenFileW32();
  EXPECT_EQ("Open Project", rec.title);
  EXPECT_EQ(DWORD(OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES), rec.flags);
  EXPECT_EQ(page, rec.owner);
  EXPECT_NE(std::string::npos, rec.filter.find("tga")) << "the engine's load formats";
  ICustButton* project = GetICustButton(GetDlgItem(page, IDC_PROJECT));
  EXPECT_EQ(footage_, project->Tooltip());
  EXPECT_EQ(footage_, WindowTextW32(GetDlgItem(page, IDC_PROJECT)));
  // Cancel changes nothing.
  HxClickButton(GetDlgItem(page, IDC_PROJECT));
  EXPECT_EQ(footage_, tex->Document().Path());
}

// Painting: a plane of 10 x 5 quads over the world square [0, 1] x [0, 1],
// its texture coordinates equal to its position, seen by a 640 x 480
// viewport.
class PaintTest : public LiveLinkTest {
 protected:
  void SetUp() override {
    LiveLinkTest::SetUp();
    window_ = CreateWindowW32("Viewport", "", nullptr, 1);
    viewport_ = host_.AddViewport(new HxViewport(window_, 640, 480, 0.0f, 0.0f, 1.0f, 1.0f));
    auto* tri = new TriObject();
    BuildPlaneMesh(tri->mesh, 0.0f, 0.0f, 1.0f, 1.0f, 10, 5);
    node_ = host_.AddNode(new HxNode(tri));
    host_.selection.push_back(node_);
  }
  void TearDown() override {
    LiveLinkTest::TearDown();
    DestroyWindow(window_);
  }
  IPoint2 At(float u, float v) { return viewport_->ScreenOf(Point3(u, v, 0.0f)); }
  Mesh& PlaneMesh() { return static_cast<TriObject*>(node_->GetObject())->mesh; }

  HWND window_ = nullptr;
  HxViewport* viewport_ = nullptr;
  HxNode* node_ = nullptr;
};

TEST_F(PaintTest, StrokesOnThePlaneReachThePaintApplication) {
  VQTex* tex = Create("");
  ASSERT_TRUE(TexLink_Connect(tex));
  ViewportPaint_SetPainting(tex, true);
  EXPECT_EQ(kPaintModeId, host_.GetCommandMode()->ID());
  ASSERT_EQ(1u, host_.prompts.size());
  EXPECT_EQ("The prompt", host_.prompts[0]);
  // Hovering: the paint cursor over the selected object, the cross off it.
  host_.Mouse(window_, MOUSE_FREEMOVE, 0, 0, At(0.5f, 0.5f));
  HCURSOR paint = GetCursorW32();
  host_.Mouse(window_, MOUSE_FREEMOVE, 0, 0, IPoint2(-50, -50));
  EXPECT_NE(paint, GetCursorW32());
  // Press, drag, release.
  host_.Mouse(window_, MOUSE_POINT, 0, MOUSE_LBUTTON, At(0.25f, 0.25f));
  EXPECT_EQ(window_, GetCapture());
  host_.Mouse(window_, MOUSE_MOVE, 0, MOUSE_LBUTTON, At(0.3f, 0.25f));
  host_.Mouse(window_, MOUSE_MOVE, 0, 0, At(0.9f, 0.9f));  // no button: nothing
  host_.Mouse(window_, MOUSE_POINT, 1, 0, At(0.35f, 0.25f));
  EXPECT_EQ(nullptr, GetCapture());
  std::vector<std::string> log = Lines(Log());
  ASSERT_EQ(1, CountPrefix(log, "32 "));
  ASSERT_EQ(1, CountPrefix(log, "33 "));
  ASSERT_EQ(1, CountPrefix(log, "34 "));
  double x = 0, y = 0;
  for (const std::string& l : log)
    if (l.compare(0, 3, "32 ") == 0) std::sscanf(l.c_str() + 3, "%lf %lf", &x, &y);
  // The texture coordinates of the screen point on the new 640 x 480
  // document: within a pixel or so of u = v = 0.25.
  EXPECT_NEAR(160.0, x, 1.5);
  EXPECT_NEAR(360.0, y, 1.5);
  // The feedback: two segments in a white pen, each pen given back.
  const std::vector<std::string>& drawing = DrawingW32(window_);
  EXPECT_EQ(2, std::count_if(drawing.begin(), drawing.end(), [](const std::string& s) { return s.compare(0, 5, "line ") == 0; }));
  EXPECT_EQ(3, std::count(drawing.begin(), drawing.end(), std::string("pen ffffff 0")));
  EXPECT_EQ(3, std::count(drawing.begin(), drawing.end(), std::string("bk 000001")));
  EXPECT_EQ(0, LivePensW32());
  // Pressed off the object, released on it: only an end stroke.
  host_.Mouse(window_, MOUSE_POINT, 0, MOUSE_LBUTTON, IPoint2(-50, -50));
  host_.Mouse(window_, MOUSE_POINT, 1, 0, At(0.85f, 0.85f));
  log = Lines(Log());
  EXPECT_EQ(1, CountPrefix(log, "32 "));
  EXPECT_EQ(2, CountPrefix(log, "34 "));
  // Leaving the mode ends painting.
  host_.SetStdCommandMode(CID_OBJSELECT);
  EXPECT_EQ(0, tex->link.paint);
  EXPECT_TRUE(host_.prompts.empty());
  EXPECT_EQ(nullptr, host_.GetCommandMode());
}

TEST_F(PaintTest, UnwrapSelectedSendsTheLayoutOfTheSelectedFaces) {
  Mesh& mesh = PlaneMesh();
  ASSERT_EQ(100, mesh.getNumFaces());
  for (int f : {3, 41, 97}) mesh.faceSel.Set(f);
  // Give the texture vertices a third coordinate, so that every axis pair
  // differs.
  for (size_t i = 0; i < mesh.tVerts.size(); ++i) mesh.tVerts[i].z = 0.01f * float(i);
  VQTex* tex = Create(project_);
  TestMtlParams params;
  ParamDlg* dlg = tex->CreateParamDlg(nullptr, &params);
  RollupGuard guard{dlg};
  HWND page = TexRollup_Page(tex);
  HxClickButton(GetDlgItem(page, IDC_EDIT));
  ASSERT_EQ(1, tex->Live());
  ICustButton* unwrap = GetICustButton(GetDlgItem(page, IDC_UNWRAP));
  std::string script = files_.File("layout.py");
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    std::remove(files_.File("layout.bin").c_str());
    if (axis == 0)
      HxClickButton(GetDlgItem(page, IDC_UNWRAP));
    else
      HxChooseFlyOff(GetDlgItem(page, IDC_UV), axis);
    EXPECT_TRUE(unwrap->IsChecked());
    EXPECT_EQ(1, tex->link.uvDisplay);
    std::vector<uint8_t> got = ReadWholeFile(files_.File("layout.bin"));
    ASSERT_EQ(72u, got.size());
    // The same bytes made by Python's struct from the texture vertices.
    std::ostringstream py;
    py << "import struct,sys\nt=[";
    py.precision(9);  // enough for every float to come back the same
    for (const UVVert& t : mesh.tVerts) py << "(" << t.x << "," << t.y << "," << t.z << "),";
    py << "]\nt=[tuple(struct.unpack('<f',struct.pack('<f',c))[0] for c in v) for v in t]\nfaces=[";
    for (int f : {3, 41, 97}) py << "(" << mesh.tvFace[f].t[0] << "," << mesh.tvFace[f].t[1] << "," << mesh.tvFace[f].t[2] << "),";
    py << "]\naxis=" << axis << "\nout=b''\nfor f in faces:\n  for i in f:\n    u,v,w=t[i]\n"
       << "    a,b={0:(u,v),1:(v,w),2:(u,w)}[axis]\n    out+=struct.pack('<2f',a,1-b)\n"
       << "sys.stdout.write(out.hex())\n";
    std::string text = py.str();
    WriteWholeFile(script, std::vector<uint8_t>(text.begin(), text.end()));
    std::string hex;
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    ASSERT_TRUE(RunCommand(python + " " + ShellQuote(script), &hex));
    std::string gotHex;
    for (uint8_t b : got) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      gotHex += two;
    }
    EXPECT_EQ(hex, gotHex);
  }
  std::vector<std::string> log = Lines(Log());
  EXPECT_EQ(3, CountPrefix(log, "30 3 "));
  EXPECT_EQ(3, CountPrefix(log, "31"));
  for (const std::string& l : log)
    if (l.compare(0, 5, "30 3 ") == 0) {
      EXPECT_NE(std::string::npos, l.find(kUvMappingSuffix));
      EXPECT_EQ(std::string::npos, l.find("unreadable"));
    }
  EXPECT_TRUE(SharedObjects(kUvMappingSuffix).empty()) << "each layout mapping is gone once taken";
  // Unpressed: only cleared.
  HxClickButton(GetDlgItem(page, IDC_UNWRAP));
  EXPECT_FALSE(unwrap->IsChecked());
  EXPECT_EQ(0, tex->link.uvDisplay);
  EXPECT_EQ(4, CountPrefix(Lines(Log()), "28"));
  EXPECT_EQ(3, CountPrefix(Lines(Log()), "30 "));
}

}  // namespace
