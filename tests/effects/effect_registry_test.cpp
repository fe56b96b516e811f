// The plug-in scan at engine start, the registry's lookups and psinfo.ini.
// Each scan uses a plug-in folder of this test's own, named through the
// registry file, holding exactly the modules and resource files expected.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "effect_registry.h"
#include "registry.h"
#include "render_api.h"
#include "resource_fixture.h"
#include "test_files.h"

namespace {

// Adjacent string literal concatenation builds this path, so VQ_BUILD_DIR must expand to a string
// literal; this folder holds the modules built only for these tests, while kPlugins below holds
// the engine's shipped plug-ins.
const std::string kModules = VQ_BUILD_DIR "/tests/effect_modules/";
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";

// One expected registry row; Describe flattens it into the same pipe-separated text as a live
// entry, so the two lists compare as plain strings and a mismatch prints both rows in full.
struct Expected {
  int32_t kind;
  std::string category, name;
  int32_t major, minor, priority;
  uint32_t loadFlags;
  std::string file;        // file name of the load descriptor's spec
  std::string exportName;  // "" for ENTRYPOINT1
  // Index of the entry within its module, as opposed to its position in the registry:
  // count_three.tfx registers only indexes 1 and 2 because its entry 0 is left out.
  int32_t entryIndex;
};

// Must keep the exact field order and format of the Expected overload below; changing one without
// the other makes every row differ.
std::string Describe(const EffectEntry* e) {
  char buf[1024];
  // Entries without a load spec or path print an empty file name, which is how the built-in rows
  // in kBuiltIn show "".
  const char* file = e->load.spec && e->load.spec->path ? GetFileNameZev(e->load.spec->path) : "";
  std::snprintf(buf, sizeof buf, "%d|%s|%s|%d.%d|p%d|f%x|%s|%s|i%d", e->kind, e->category, e->name, e->versionMajor,
                e->versionMinor, e->priority, e->load.flags, file, e->load.exportName ? e->load.exportName : "",
                e->entryIndex);
  return buf;
}

std::string Describe(const Expected& x) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%d|%s|%s|%d.%d|p%d|f%x|%s|%s|i%d", x.kind, x.category.c_str(), x.name.c_str(),
                x.major, x.minor, x.priority, x.loadFlags, x.file.c_str(), x.exportName.c_str(), x.entryIndex);
  return buf;
}

// Snapshot of the global registry in list order, used both to check one start and to compare two
// starts.
std::vector<std::string> RegistryDump() {
  std::vector<std::string> out;
  List* list = EffectRegistry_List();
  // The list ends at the tail sentinel, the node whose succ is null; the cast relies on each node
  // in this list being the start of an EffectEntry.
  for (Node* n = list->head; n->succ; n = n->succ) out.push_back(Describe(reinterpret_cast<EffectEntry*>(n)));
  return out;
}

void WriteResources(const std::string& path, const std::vector<FixtureResource>& resources) {
  ASSERT_TRUE(WriteWholeFile(path, ResourceElf(resources)));
}

// Wraps PiPL properties as resource id 1 with an empty name, the form most fixture files below
// use.
FixtureResource PiplResource(const std::vector<PiplProperty>& props, int32_t id = 1) {
  return FixtureResource{"PiPL", id, "", Pipl(props)};
}

class PluginScan : public ::testing::Test {
 protected:
  // Builds a fresh plug-in folder per test: shipped and test modules as symlinks, hand-made
  // resource files, a junk file and a subfolder, then points the registry at it.
  void SetUp() override {
    // Sends registry reads and writes to a file in the temp folder, so the PluginDir value set at
    // the end lands there.
    setenv("VELMORA_REGISTRY", dir_.File("registry").c_str(), 1);
    const std::string folder = dir_.File("plugins");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // The subfolder holds nested.aex, whose row comes last in kExpected, after every file of the
    // top folder.
    ASSERT_EQ(0, mkdir((folder + "/sub").c_str(), 0700));
    for (const char* m : {"sofrane", "plamire", "quillen"})
      ASSERT_EQ(0, symlink((kPlugins + m + ".tfx").c_str(), (folder + "/" + m + ".tfx").c_str()));
    for (const char* m : {"needs_caps", "major_two", "count_three", "zz_duplicate", "preset_major", "behaviour"})
      ASSERT_EQ(0, symlink((kModules + m + ".tfx").c_str(), (folder + "/" + m + ".tfx").c_str()));
    std::vector<uint8_t> fici(28);
    for (size_t i = 0; i < fici.size(); ++i) fici[i] = uint8_t(i + 1);
    // The 28 fici bytes 1..28 land in filterCases; prty {3, 0} becomes priority 3 and the wx86
    // export becomes FilterMain, as the matching kExpected row shows.
    WriteResources(folder + "/ps_filter.8bf",
                   {PiplResource({{"kind", KindData("8BFM")},
                                  {"catg", PString("Stylize")},
                                  {"name", PString("Emboss Plus")},
                                  {"prty", {3, 0}},
                                  {"mode", Le32Bytes(0x0F)},
                                  {"fici", fici},
                                  {"wx86", {'F', 'i', 'l', 't', 'e', 'r', 'M', 'a', 'i', 'n'}},
                                  {"vers", Le32Bytes(7)}})});
    // Without a catg property this filter is filed under "Other", and its ENTRYPOINT1 export
    // prints as an empty export name.
    WriteResources(folder + "/no_catg.8bf", {PiplResource({{"kind", KindData("8BFM")},
                                                           {"name", PString("No Category")},
                                                           {"wx86", {'E', 'N', 'T', 'R', 'Y', 'P', 'O', 'I', 'N',
                                                                     'T', '1', 0}}})});
    // Expected as "AE Fast Blur" in "Blur/Sharpen": the ampersand category is rewritten and the
    // kind gets an "AE " prefix.
    WriteResources(folder + "/ae_blur.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                           {"catg", PString("Blur & Sharpen")},
                                                           {"name", PString("Fast Blur")},
                                                           {"eVER", Le32Bytes(0x10000)},
                                                           {"eGLO", Le32Bytes(0x100)},
                                                           {"ePVR", Le16Pair(2, 0)},
                                                           {"eSVR", Le16Pair(11, 0)},
                                                           {"eINF", {9, 0}}})});
    // Its eGLO flag is one the host rejects, so the scan skips the file, but the log test shows it
    // is not kept as a fault.
    WriteResources(folder + "/ae_glo.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                          {"name", PString("Global Out")},
                                                          {"eGLO", Le32Bytes(0x200000)}})});
    WriteResources(folder + "/ae_pvr.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                          {"name", PString("Wrong Version")},
                                                          {"ePVR", Le16Pair(3, 0)}})});
    WriteResources(folder + "/ae_svr.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                          {"name", PString("Wrong Spec")},
                                                          {"eSVR", Le16Pair(11, 1)}})});
    // PiMI filters: two PiMI and two 8BFM names.
    WriteResources(folder + "/pimi.8bf", {{"PiMI", 1, "Distort", {0, 0}},
                                          {"PiMI", 2, "", {0, 0}},
                                          {"8BFM", 1, "&Twirl", {}},
                                          {"8BFM", 2, "Wave", {}}});
    // A count beyond the properties and a category whose length byte runs
    // past its property: both stop at the resource's end.
    std::vector<uint8_t> truncated = Pipl({{"kind", KindData("8BFM")},
                                           {"name", PString("Grain")},
                                           {"catg", {200, 'N', 'o', 'i', 's', 'e'}}});
    // Overwrites the byte at offset 4 with 50, far more than the three properties written, so the
    // reader must stop at the resource end and still yield "PS Grain" in "Noise".
    truncated[4] = 50;
    WriteResources(folder + "/truncated.8bf", {{"PiPL", 1, "", truncated}});
    ASSERT_TRUE(WriteWholeFile(folder + "/junk.8bf", {'n', 'o', 't', ' ', 'e', 'l', 'f'}));
    WriteResources(folder + "/sub/nested.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                              {"catg", PString("Stylize")},
                                                              {"name", PString("Nested")},
                                                              {"ePVR", Le16Pair(2, 0)}})});
    // Set last, after the folder is complete, so a scan never sees a half-built folder.
    ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", folder));
  }
  TempDir dir_;
};

// Rows follow the file names of the top folder in sorted order, ae_blur.aex through
// zz_duplicate.tfx, then the subfolder's file; pimi.8bf gives Twirl under its PiMI category
// "Distort" and Wave, whose PiMI name is empty, under "Other" with export ENTRYPOINT2.
const std::vector<Expected> kExpected = {
    {5, "Blur/Sharpen", "AE Fast Blur", 0, 0, 0, 0x20, "ae_blur.aex", "", 0},
    {1, "Test", "Whole In Place...", 1, 3, 0, 9, "behaviour.tfx", "", 0},
    {1, "Test", "Failing Init", 1, 3, 0, 9, "behaviour.tfx", "", 1},
    {1, "Test", "Select Half", 1, 3, 0, 9, "behaviour.tfx", "", 2},
    {1, "Test", "Buffer Reader", 1, 3, 0, 9, "behaviour.tfx", "", 3},
    {1, "Test", "Depth Reader", 1, 3, 0, 9, "behaviour.tfx", "", 4},
    {1, "Test", "Count One", 1, 0, 0, 9, "count_three.tfx", "", 1},
    {1, "Test", "Count Two", 1, 3, 5, 9, "count_three.tfx", "", 2},
    {2, "Other", "PS No Category", 0, 0, 0, 0x18, "no_catg.8bf", "", 0},
    {2, "Distort", "PS Twirl", 0, 0, 0, 0x18, "pimi.8bf", "", 0},
    {2, "Other", "PS Wave", 0, 0, 0, 0x18, "pimi.8bf", "ENTRYPOINT2", 0},
    {1, "Blur/Sharpen", "Channel Blur...", 1, 1, 0, 9, "plamire.tfx", "", 0},
    {2, "Stylize", "PS Emboss Plus", 0, 0, 3, 0x18, "ps_filter.8bf", "FilterMain", 0},
    {1, "Blur/Sharpen", "Box Blur...", 1, 0, 0, 9, "quillen.tfx", "", 0},
    {1, "Blur/Sharpen", "Unconstrained Box Blur...", 1, 0, 0, 9, "quillen.tfx", "", 1},
    {1, "Blur/Sharpen", "Gaussian Blur...", 1, 1, 0, 9, "sofrane.tfx", "", 0},
    {1, "Blur/Sharpen", "Unconstrained Gaussian Blur...", 1, 1, 0, 9, "sofrane.tfx", "", 1},
    {2, "Noise", "PS Grain", 0, 0, 0, 0x10, "truncated.8bf", "", 0},
    {1, "Test", "Unique", 1, 3, 0, 9, "zz_duplicate.tfx", "", 1},
    {5, "Stylize", "AE Nested", 0, 0, 0, 0x20, "nested.aex", "", 0},
};

// The engine's own modules, after the folder's.
const std::vector<Expected> kBuiltIn = {
    {1, "Color Correction", "Color Shift...", 1, 1, 0, 0, "", "", 0},
    {1, "Color Correction", "Levels...", 1, 1, 0, 0, "", "", 1},
    {1, "Stabilize", "Stabilize 1 Point...", 1, 0, 0, 0, "", "", 0},
    {1, "Stabilize", "Stabilize 2 Points...", 1, 0, 0, 0, "", "", 1},
};

// Checks the full registry order, then the per-kind records, then that cleanup empties both the
// effects menu and the list and that a restart rebuilds the same rows.
TEST_F(PluginScan, EngineStartRegistersTheFolderEntriesInOrderThenTheBuiltInOnes) {
  ASSERT_EQ(1, VQ_Initialize());
  std::vector<std::string> want;
  for (const Expected& x : kExpected) want.push_back(Describe(x));
  for (const Expected& x : kBuiltIn) want.push_back(Describe(x));
  std::vector<std::string> got = RegistryDump();
  EXPECT_EQ(want, got);

  List* list = EffectRegistry_List();
  size_t index = 0;
  for (Node* n = list->head; n->succ; n = n->succ, ++index) {
    auto* e = reinterpret_cast<EffectEntry*>(n);
    // Each entry's menu item points back at its entry through userData.
    EXPECT_EQ(e, e->menuItem->userData);
    // builtIn is set exactly for rows past the folder's rows, that is, the kBuiltIn ones.
    EXPECT_EQ(index >= kExpected.size(), e->builtIn != nullptr) << e->name;
    // No psinfo.ini was read, so no entry has a display name.
    EXPECT_EQ(nullptr, e->displayName);
    if (e->kind == EFFECT_KIND_PS) {
      auto* ps = static_cast<PsFilterInfo*>(e->kindRecord);
      ASSERT_NE(nullptr, ps);
      if (std::string(e->name) == "PS Emboss Plus") {
        EXPECT_EQ(0x0Fu, ps->modes);
        // The fici bytes are read little-endian four at a time: bytes 1,2,3,4 give 0x04030201 and
        // bytes 25..28 give 0x1C1B1A19 for case 6.
        EXPECT_EQ(0x04030201u, ps->filterCases[0]);
        EXPECT_EQ(0x1C1B1A19u, ps->filterCases[6]);
      } else if (std::string(e->name) == "PS Twirl") {
        // Twirl comes from a PiMI resource with no PiPL, so these are the values the scan fills in
        // for a filter without fici or mode properties.
        EXPECT_EQ(0xFFFFu, ps->modes);
        EXPECT_EQ(0x01010000u, ps->filterCases[0]);
        EXPECT_EQ(0u, ps->filterCases[3]);
      }
    } else if (e->kind == EFFECT_KIND_AE && std::string(e->name) == "AE Fast Blur") {
      auto* ae = static_cast<AeEffectInfo*>(e->kindRecord);
      ASSERT_NE(nullptr, ae);
      EXPECT_EQ(0x10000u, ae->version);
      EXPECT_EQ(0x100u, ae->globalOutFlags);
      EXPECT_EQ(9u, ae->info);
    } else if (e->kind == EFFECT_KIND_FX) {
      // Native modules carry no kind record; only PS and AE entries get one.
      EXPECT_EQ(nullptr, e->kindRecord);
    }
  }
  VQ_Cleanup();
  EXPECT_EQ(0, MenuCountZev(EFFECTS_MENU_ID));

  // A second start gives the same registry.
  ASSERT_EQ(1, VQ_Initialize());
  // Equal rows after a restart show that cleanup leaves no scan state behind that changes a second
  // scan.
  EXPECT_EQ(got, RegistryDump());
  VQ_Cleanup();
  EXPECT_TRUE(List_Empty(EffectRegistry_List()));
}

// Each plug-in file the scan registers nothing from is named in the log with
// the reason, once; a file that registered some entries names the first it
// left out. Registered files and the built-in modules write nothing. The
// engine keeps, for its host, the files it skipped for a fault of theirs,
// but not a module that declines, a plug-in that marks itself as one this
// host does not take, nor a file whose entries other files offer already.
TEST_F(PluginScan, TheLogNamesEachFileLeftOutAndWhy) {
  // Adds files that each fail in a different way to the folder from SetUp, before the engine
  // starts.
  const std::string folder = dir_.File("plugins");
  // Keys written as 'dnik' and 'eman' leave the PiPL without a readable name, which the log
  // explains as keys in text order.
  WriteResources(folder + "/text_keys.8bf", {{"PiPL", 1, "", Pipl({{"dnik", KindData("8BFM")},
                                                                   {"eman", PString("Text Keys")}})}});
  WriteResources(folder + "/native_kind.aex", {PiplResource({{"kind", KindData("TKFe")}, {"name", PString("N")}})});
  // A 32-bit 0x20000 has the little-endian bytes 00 00 02 00; read as two 16-bit halves that gives
  // 0.2, the version the log reports.
  WriteResources(folder + "/version32.aex", {PiplResource({{"kind", KindData("eFKT")},
                                                           {"name", PString("V")},
                                                           {"ePVR", Le32Bytes(0x20000)}})});
  WriteResources(folder + "/no_name.8bf", {PiplResource({{"kind", KindData("8BFM")}})});
  WriteResources(folder + "/only_names.8bf", {{"8BFM", 1, "Lonely", {}}});
  std::vector<uint8_t> noSection = ResourceElf({});
  std::vector<uint8_t> badMagic = noSection;
  noSection[64 + 18] = 'X';  // ".zevrsrc" becomes ".zevrsrX"
  badMagic[64 + 20] = 'X';   // "ZRSC" becomes "XRSC"
  ASSERT_TRUE(WriteWholeFile(folder + "/no_section.aex", noSection));
  ASSERT_TRUE(WriteWholeFile(folder + "/bad_magic.8bf", badMagic));
  ASSERT_TRUE(WriteWholeFile(folder + "/readme.txt", {'h', 'i', '\n'}));
  ASSERT_TRUE(WriteWholeFile(folder + "/text.tfx", {'h', 'i', '\n'}));
  // A Photoshop filter under a .tfx name is loaded as a native module and then fails because it
  // lacks ENTRYPOINT1.
  ASSERT_EQ(0, symlink(VQ_PS_FILTER_DIR "/ps_invert1.8bf", (folder + "/no_entry.tfx").c_str()));
  // A second link to sofrane.tfx offers entries that are already registered, so the whole file is
  // skipped as a duplicate.
  ASSERT_EQ(0, symlink((kPlugins + "sofrane.tfx").c_str(), (folder + "/sofrane_again.tfx").c_str()));
  const std::string log = dir_.File("scan.log");
  // Routes the engine log to a file so the scan's lines can be read back after start.
  setenv("ZEV_LOG", log.c_str(), 1);
  ASSERT_EQ(1, VQ_Initialize());
  std::vector<std::string> skipped;
  for (const SkippedPluginFile& file : EffectRegistry_SkippedFiles()) {
    // Every kept path lies under the test folder; the rest of the path is then paired with its
    // reason.
    EXPECT_EQ(folder + "/", file.path.substr(0, folder.size() + 1));
    skipped.push_back(file.path.substr(folder.size() + 1) + ": " + file.why);
  }
  VQ_Cleanup();
  // Cleanup also clears the list of skipped files.
  EXPECT_TRUE(EffectRegistry_SkippedFiles().empty());
  unsetenv("ZEV_LOG");
  // Shared reason for a Describe that returns 0, used by the fully skipped needs_caps.tfx and by
  // the partly registered count_three.tfx.
  const std::string why0 = "entry 0: Describe answered 0 (it failed, or needs a host capability this engine lacks)";
  const std::vector<std::string> want = {
      "ae_glo.aex: PiPL 1: 'eGLO' sets flag 0x200000, which this host does not take",
      "ae_pvr.aex: PiPL 1: 'ePVR' 3.0 is a version this host does not take (2.0)",
      "ae_svr.aex: PiPL 1: 'eSVR' 11.1 is a version this host does not take (11.0)",
      "bad_magic.8bf: the .zevrsrc section does not start with \"ZRSC\"",
      "/count_three.tfx: registered 2, left out: " + why0,
      "junk.8bf: not a shared library",
      "major_two.tfx: entry 0: interface version 2.2, this engine takes 1.x",
      "native_kind.aex: PiPL 1: its 'kind' 'TKFe' is neither 8BFM (Photoshop filter) nor eFKT (After Effects) "
      "(its four bytes are reversed: the kind is stored high byte first)",
      "needs_caps.tfx: " + why0,
      "no_entry.tfx: it does not export ENTRYPOINT1 (C linkage, default visibility)",
      "no_name.8bf: PiPL 1: it has no 'name'",
      "no_section.aex: no resource table (no .zevrsrc section)",
      "only_names.8bf: no PiPL or PiMI resource",
      "preset_major.tfx: entry 0: Describe wrote no interface version",
      "readme.txt: not a plug-in file name (.tfx, .8bf, .8bfm, .aex, .eff)",
      "sofrane_again.tfx: entry 0: 'Gaussian Blur...' in 'Blur/Sharpen' is registered already",
      "text.tfx: not a shared library",
      "text_keys.8bf: PiPL 1: it has no 'name' (its keys are in text order: 'kind' is stored as the bytes 'dnik')",
      "version32.aex: PiPL 1: 'ePVR' 0.2 is a version this host does not take (2.0)",
      "/zz_duplicate.tfx: registered 1, left out: entry 0: 'GAUSSIAN BLUR...' in 'blur/sharpen' is registered "
      "already",
  };
  std::vector<std::string> got;
  const std::vector<uint8_t> bytes = ReadWholeFile(log);
  std::string text(bytes.begin(), bytes.end());
  // Splits the log into newline-ended lines; a final line without a newline is not read.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    // The partial prefix stops before the folder's slash, so lines for files that registered some
    // entries keep a leading "/", as the count_three and zz_duplicate rows in want show.
    const std::string skipped = "plug-in scan: skipped " + folder + "/", partial = "plug-in scan: " + folder;
    if (line.compare(0, skipped.size(), skipped) == 0)
      got.push_back(line.substr(skipped.size()));
    else if (line.compare(0, partial.size(), partial) == 0)
      got.push_back(line.substr(partial.size()));
  }
  EXPECT_EQ(want, got);
  // Kept: what the log says of the files skipped for a fault.
  const std::vector<std::string> faults = {
      "ae_pvr.aex: PiPL 1: 'ePVR' 3.0 is a version this host does not take (2.0)",
      "ae_svr.aex: PiPL 1: 'eSVR' 11.1 is a version this host does not take (11.0)",
      "bad_magic.8bf: the .zevrsrc section does not start with \"ZRSC\"",
      "junk.8bf: not a shared library",
      "major_two.tfx: entry 0: interface version 2.2, this engine takes 1.x",
      "native_kind.aex: PiPL 1: its 'kind' 'TKFe' is neither 8BFM (Photoshop filter) nor eFKT (After Effects) "
      "(its four bytes are reversed: the kind is stored high byte first)",
      "no_entry.tfx: it does not export ENTRYPOINT1 (C linkage, default visibility)",
      "no_name.8bf: PiPL 1: it has no 'name'",
      "no_section.aex: no resource table (no .zevrsrc section)",
      "only_names.8bf: no PiPL or PiMI resource",
      "preset_major.tfx: entry 0: Describe wrote no interface version",
      "text.tfx: not a shared library",
      "text_keys.8bf: PiPL 1: it has no 'name' (its keys are in text order: 'kind' is stored as the bytes 'dnik')",
      "version32.aex: PiPL 1: 'ePVR' 0.2 is a version this host does not take (2.0)",
  };
  // The kept list lacks ae_glo (a declined flag), needs_caps (its module declines), readme.txt,
  // sofrane_again (duplicate) and the partly registered files, matching the test's header comment.
  EXPECT_EQ(faults, skipped);
}

// A local registry for lookups, with its own menu id.
class LocalRegistry : public ::testing::Test {
 protected:
  // A private list and menu 99 keep these tests away from the engine's effects menu and global
  // registry.
  void SetUp() override {
    NewList(&list_);
    EffectScan_InitContext(&context_, &list_);
    context_.menuId = 99;
  }
  // Frees the entries and clears menu 99; the psinfo test calls this and SetUp again to reset
  // between cases.
  void TearDown() override {
    EffectRegistry_FreeList(&list_);
    ClearMenuZev(99);
  }
  // Entries are zeroed, and PS entries also get a PsFilterInfo with an initialised params list,
  // which PsInfo_ReadText fills with ShortInt parameters.
  EffectEntry* Add(const char* category, const char* name, int32_t kind = 1) {
    auto* e = static_cast<EffectEntry*>(AllocMemoryZev(sizeof(EffectEntry), MEMF_CLEAR));
    e->kind = kind;
    if (kind == EFFECT_KIND_PS) {
      auto* ps = static_cast<PsFilterInfo*>(AllocMemoryZev(sizeof(PsFilterInfo), MEMF_CLEAR));
      NewList(&ps->params);
      e->kindRecord = ps;
    }
    EXPECT_EQ(1, EffectRegistry_AddEntry(&context_, e, category, name));
    return e;
  }
  List list_;
  EffectScanContext context_;
};

// Lookup ignores case and a trailing "...", but ".." is no match; the "Hexaform Filters" category
// and a "Hexaform " name prefix map to "3D Post" and "3D ", so "Hexaform Glow" finds "3D Glow...".
// A null category or name finds nothing.
TEST_F(LocalRegistry, FindMatchesCaseAsideWithTheDotsAndMapsHexaformNames) {
  EffectEntry* gauss = Add("Blur/Sharpen", "Gaussian Blur...");
  EffectEntry* glow = Add("3D Post", "3D Glow...");
  EffectEntry* fog = Add("3D Post", "3D Fog");
  struct Case {
    const char* category;
    const char* name;
    EffectEntry* want;
  } cases[] = {
      {"Blur/Sharpen", "Gaussian Blur...", gauss},
      {"blur/sharpen", "GAUSSIAN BLUR", gauss},
      {"Blur/Sharpen", "Gaussian", nullptr},
      {"Blur/Sharpen", "Gaussian Blur..", nullptr},
      {"Hexaform Filters", "Hexaform Glow", glow},
      {"Hexaform Filters", "Hexaform Glow...", glow},
      {"Hexaform Filters", "Hexaform Fog...", fog},
      {"Hexaform Filters", "3D Fog", fog},
      {"Hexaform Filters", "Hexaform Lens Flare", nullptr},
      {nullptr, "3D Fog", nullptr},
      {"3D Post", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category ? c.category : "(null)") + "/" + (c.name ? c.name : "(null)"));
    EXPECT_EQ(c.want, EffectRegistry_Find(&list_, c.category, c.name));
  }
  EXPECT_EQ(1, EffectRegistry_Contains(&list_, "3d post", "3d FOG"));
  EXPECT_EQ(0, EffectRegistry_Contains(&list_, nullptr, "3D Fog"));
  EXPECT_EQ(0, EffectRegistry_Contains(&list_, "3D Post", nullptr));
}

// A describe that reports three entries but gives entry 0 no category and entry 1 no name: only
// entry 2 is registered, with its index 2 kept.
TEST_F(LocalRegistry, DescribeWithoutCategoryOrNameRegistersNothing) {
  EffectModule_Register(
      [](EffectRecord* r, int32_t s) {
        // Any selector but EFFECT_DESCRIBE returns 0.
        if (s != EFFECT_DESCRIBE) return 0;
        r->interfaceMajor = 1;
        r->entryCount = 3;
        r->category = r->entryIndex == 0 ? nullptr : "Test";
        r->menuName = r->entryIndex == 1 ? nullptr : "Named";
        return 1;
      },
      &context_, nullptr);
  ASSERT_EQ(1, List_Entries(&list_));
  auto* e = reinterpret_cast<EffectEntry*>(list_.head);
  EXPECT_STREQ("Named", e->name);
  EXPECT_EQ(2, e->entryIndex);
  // Per this assertion, an entry registered through EffectModule_Register is marked built-in.
  EXPECT_NE(nullptr, e->builtIn);
  EXPECT_EQ(1, e->versionMajor);
}

// Prepends the header line the reader requires; the "wrong first line" case shows that without it
// nothing is interpreted.
std::string Ini(const std::string& body) { return "// Photoshop Filter Interpretation File\n" + body; }

// A section is interpreted (flag 1) only when its Category matches the entry's, Name follows it
// and Size is positive; then the menu text becomes "PS+ Emboss". BGColor and FGColor add further
// flag bits, giving 7 with both, and a later "No" clears one.
TEST_F(LocalRegistry, PsInfoInterpretsFilterSections) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t flags;
    int32_t size;
    const char* menu;  // the item's text afterwards
  } cases[] = {
      {"enabled section", Ini("Category=Stylize\nName=Emboss\nSize=8\n"), 1, 8, "PS+ Emboss"},
      {"PS prefix kept", Ini("Category=Stylize\nName=PS Emboss\nSize=8\n"), 1, 8, "PS+ Emboss"},
      {"Hidden reads 0", Ini("Category=Stylize\nName=Emboss\nSize=8\nEnabled=Hidden\n"), 0, 8, "PS Emboss"},
      {"Show reads 1", Ini("Category=Stylize\nName=Emboss\nSize=8\nEnabled=Showing\n"), 1, 8, "PS+ Emboss"},
      {"yes reads 1", Ini("Category=Stylize\nName=Emboss\nSize=8\nEnabled=yes\n"), 1, 8, "PS+ Emboss"},
      {"2 reads 0", Ini("Category=Stylize\nName=Emboss\nSize=8\nEnabled=2\n"), 0, 8, "PS Emboss"},
      {"size 0 keeps the name", Ini("Category=Stylize\nName=Emboss\nSize=0\n"), 0, 0, "PS Emboss"},
      {"unreadable size", Ini("Category=Stylize\nName=Emboss\nSize=big\n"), 0, -1, "PS Emboss"},
      {"negative size", Ini("Category=Stylize\nName=Emboss\nSize=-4\n"), 0, -4, "PS Emboss"},
      {"colours", Ini("Category=Stylize\nName=Emboss\nSize=4\nBGColor=True\nFGColor=1\n"), 7, 4, "PS+ Emboss"},
      {"colour cleared", Ini("Category=Stylize\nName=Emboss\nSize=4\nBGColor=Yes\nBGColor=No\n"), 1, 4, "PS+ Emboss"},
      {"wrong first line", "// Something else\nCategory=Stylize\nName=Emboss\nSize=8\n", 0, 0, "PS Emboss"},
      {"name before category", Ini("Name=Emboss\nSize=8\n"), 0, 0, "PS Emboss"},
      {"other category", Ini("Category=Blur\nName=Emboss\nSize=8\n"), 0, 0, "PS Emboss"},
      {"comments and blanks", Ini("  // note\n\n  Category = Stylize\nname=Emboss\nSIZE=2\n"), 1, 2, "PS+ Emboss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh entry and menu, since a previous case may already have renamed the
    // menu item.
    TearDown();
    SetUp();
    EffectEntry* e = Add("Stylize", "PS Emboss", EFFECT_KIND_PS);
    // The reader matches sections against the list, finding the entry by category and name rather
    // than receiving it directly.
    PsInfo_ReadText(&list_, c.text.data(), c.text.size());
    auto* ps = static_cast<PsFilterInfo*>(e->kindRecord);
    EXPECT_EQ(c.flags, ps->interpretFlags);
    EXPECT_EQ(c.size, ps->blockSize);
    EXPECT_STREQ(c.menu, e->menuItem->node.name);
    if (c.flags & PSINFO_INTERPRETED) {
      EXPECT_STREQ("PS Emboss", e->name);
      EXPECT_STREQ(c.menu, e->displayName);
      // The entry is still found by its own name.
      EXPECT_EQ(e, EffectRegistry_Find(&list_, "Stylize", "PS Emboss"));
    }
  }
}

// Parameter lines give a label (quoted or one word), a type word in any case, a hex offset and
// optional default, minimum and maximum; "a" gives offset 10, missing bounds default to 1..100, an
// unknown word gives PSPARAM_OTHER, and "Lonely" alone adds nothing.
TEST_F(LocalRegistry, PsInfoShortIntLines) {
  EffectEntry* e = Add("Stylize", "PS Emboss", EFFECT_KIND_PS);
  std::string text = Ini(
      "Category=Stylize\nName=Emboss\nSize=12\n"
      "ShortInt=\"Light Angle\" Angle 4 45 -180 180\n"
      "ShortInt=Height Slider a 3\n"
      "ShortInt=\"Mode\" Cycle \"Soft,Hard\" 2 1 1 2\n"
      "ShortInt=Flag CHECK\n"
      "ShortInt=Other Word 1f 5 6 7\n"
      "ShortInt=Lonely\n");
  PsInfo_ReadText(&list_, text.data(), text.size());
  auto* ps = static_cast<PsFilterInfo*>(e->kindRecord);
  struct Want {
    const char* label;
    int32_t type;
    int32_t offset;
    double def, mn, mx;
    const char* cycle;
  } want[] = {
      {"Light Angle", PSPARAM_ANGLE, 4, 45, -180, 180, nullptr},
      {"Height", PSPARAM_SLIDER, 10, 3, 1, 100, nullptr},
      {"Mode", PSPARAM_CYCLE, 2, 1, 1, 2, "Soft,Hard"},
      {"Flag", PSPARAM_CHECK, 0, 0, 1, 100, nullptr},
      {"Other", PSPARAM_OTHER, 0x1f, 5, 6, 7, nullptr},
  };
  // Five parameters: the six ShortInt lines minus the bare "Lonely".
  ASSERT_EQ(5, List_Entries(&ps->params));
  int i = 0;
  for (Node* n = ps->params.head; n->succ; n = n->succ, ++i) {
    auto* p = reinterpret_cast<PsParamInfo*>(n);
    SCOPED_TRACE(want[i].label);
    EXPECT_STREQ(want[i].label, p->label);
    EXPECT_EQ(want[i].type, p->type);
    // Each parameter read here gets width 1.
    EXPECT_EQ(1, p->width);
    EXPECT_EQ(want[i].offset, p->offset);
    EXPECT_EQ(want[i].def, p->defaultValue);
    EXPECT_EQ(want[i].mn, p->minimum);
    EXPECT_EQ(want[i].mx, p->maximum);
    if (want[i].cycle)
      EXPECT_STREQ(want[i].cycle, p->cycleLabels);
    else
      EXPECT_EQ(nullptr, p->cycleLabels);
  }
}

// A well-formed table reads back; any truncated copy or an oversized data size yields no resources
// instead of reading past the buffer.
TEST(ResourceReader, MalformedTablesGiveNoResources) {
  std::vector<uint8_t> good = ResourceElf({{"PiPL", 1, "x", {1, 2, 3, 4}}});
  ZevResourceFile* f = BeginResourceAccessMemoryZev(good.data(), int64_t(good.size()));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, NumResourceIDZev(f, ZevTypeCode("PiPL")));
  const ZevResource* r = GetResourceZev(f, ZevTypeCode("PiPL"), 1);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("x", r->name);
  EXPECT_EQ(4, r->size);
  EndResourceAccessZev(f);
  // Every cut of the file, and a data size that runs past the section.
  for (size_t n = 0; n < good.size(); n += 7) {
    ZevResourceFile* cut = BeginResourceAccessMemoryZev(good.data(), int64_t(n));
    ASSERT_NE(nullptr, cut);
    EXPECT_EQ(0, NumResourceIDZev(cut, ZevTypeCode("PiPL")));
    EndResourceAccessZev(cut);
  }
  std::vector<uint8_t> table = ResourceTable({{"PiPL", 1, "x", {1, 2, 3, 4}}});
  std::vector<uint8_t> bad = good;
  // The data size field of the only entry (table offset 64 + name length).
  const size_t tableAt = 64 + 20;
  // Confirms the table sits at tableAt before patching it, so a layout change fails here instead
  // of corrupting an unrelated byte.
  ASSERT_EQ(0, std::memcmp(bad.data() + tableAt, table.data(), table.size()));
  // Raises a byte of the entry's data size so the data would run past the section's end.
  bad[tableAt + 8 + 20] = 0xFF;
  ZevResourceFile* over = BeginResourceAccessMemoryZev(bad.data(), int64_t(bad.size()));
  EXPECT_EQ(0, NumResourceIDZev(over, ZevTypeCode("PiPL")));
  EndResourceAccessZev(over);
}

// Extensions are matched case-insensitively ("blur.TFX"), and a name without a dot or with an
// unknown extension gives 0.
TEST(FileTypes, ExtensionsMapToTypeCodes) {
  EXPECT_EQ(ZevTypeCode("TFX "), FileTypeOfNameZev("blur.TFX"));
  EXPECT_EQ(ZevTypeCode("8BF "), FileTypeOfNameZev("a.8bf"));
  EXPECT_EQ(ZevTypeCode("8BFM"), FileTypeOfNameZev("a.8bfm"));
  EXPECT_EQ(ZevTypeCode("AEX "), FileTypeOfNameZev("a.aex"));
  EXPECT_EQ(ZevTypeCode("eFKT"), FileTypeOfNameZev("a.eff"));
  EXPECT_EQ(0u, FileTypeOfNameZev("tfx"));
  EXPECT_EQ(0u, FileTypeOfNameZev("a.txt"));
  // Pins the packing order: the first character 'T' (0x54) lands in the lowest byte and the
  // trailing space (0x20) in the highest.
  EXPECT_EQ(0x20584654u, ZevTypeCode("TFX "));
}

}  // namespace
