// The plug-in kit's packaging helper: resource descriptions made into the
// resource table, read back by the engine's plug-in scan from a plug-in
// file's ".zevrsrc" section, and the psinfo.ini it writes read by the
// engine's reader.
#include "plugin_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_registry.h"
#include "resource_fixture.h"

namespace {

// Each test gets an empty effect list, with a scan context that feeds it and names menu 98;
// TearDown frees the list and clears that same menu, so the two numbers must stay equal.
class Described : public ::testing::Test {
 protected:
  void SetUp() override {
    NewList(&list_);
    EffectScan_InitContext(&context_, &list_);
    context_.menuId = 98;
  }
  void TearDown() override {
    // Entries that the scan and the psinfo reader added are freed here, whether or not the test's
    // expectations held.
    EffectRegistry_FreeList(&list_);
    ClearMenuZev(98);
  }
  // Scans the description's table as the resources of one plug-in file.
  PluginDescription Scan(const std::string& text) {
    // Parse, build the resource table, wrap it in a section ELF image and scan that image from
    // memory, as the engine scans a plug-in file; the description is returned so that tests can
    // write its psinfo.
    PluginDescription d;
    std::string error;
    EXPECT_TRUE(ParsePluginDescription(text, &d, &error)) << error;
    const std::vector<uint8_t> elf = SectionElf(ResourceTableBytes(d.resources));
    ZevResourceFile* file = BeginResourceAccessMemoryZev(elf.data(), int64_t(elf.size()));
    // A problem reported here would lie in the table or its wrapping, before the scan runs at all.
    EXPECT_EQ(nullptr, ResourceFileProblemZev(file));
    EffectScan_Resources(file, &context_);
    EndResourceAccessZev(file);
    return d;
  }
  EffectEntry* Only() {
    EXPECT_EQ(1, List_Entries(&list_));
    // Null unless the list holds exactly one entry, so callers assert non-null before reading it.
    return List_Entries(&list_) == 1 ? reinterpret_cast<EffectEntry*>(list_.head) : nullptr;
  }
  List list_;
  EffectScanContext context_;
};

TEST_F(Described, PhotoshopFilterPropertiesReachTheRegistry) {
  // Keys may be indented and written without spaces around '=', as the catg line shows; the seven
  // fici records become seven words.
  Scan("# a filter\n"
       "[PiPL]\n"
       "kind = 8BFM\n"
       "name = Emboss Plus\n"
       "  catg=Stylize\n"
       "prty = -3\n"
       "mode = 0x0F\n"
       "fici = 1 2 3 4, 5 6 7 8, 9 10 11 12, 13 14 15 16, 17 18 19 20, 21 22 23 24, 25 26 27 28\n"
       "wx86 = FilterMain\n"
       "vers = 7\n");
  EffectEntry* e = Only();
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(EFFECT_KIND_PS, e->kind);
  EXPECT_STREQ("Stylize", e->category);
  // The scan prefixes a Photoshop filter's name with "PS ".
  EXPECT_STREQ("PS Emboss Plus", e->name);
  EXPECT_EQ(-3, e->priority);
  // The wx86 key sets the x86 entry flag and becomes the export name.
  EXPECT_EQ(uint32_t(PLUGIN_PS | PLUGIN_X86_ENTRY), e->load.flags);
  EXPECT_STREQ("FilterMain", e->load.exportName);
  auto* ps = static_cast<PsFilterInfo*>(e->kindRecord);
  EXPECT_EQ(0x0Fu, ps->modes);
  // Each fici record packs its four numbers first byte lowest: "1 2 3 4" gives 0x04030201 and the
  // seventh, "25 26 27 28", gives 0x1C1B1A19.
  EXPECT_EQ(0x04030201u, ps->filterCases[0]);
  EXPECT_EQ(0x1C1B1A19u, ps->filterCases[6]);
}

TEST_F(Described, AfterEffectsPropertiesReachTheRegistry) {
  Scan("[PiPL 1]\nkind = eFKT\nname = Fast Blur\ncatg = Blur & Sharpen\nwx86 = ENTRYPOINT1\neVER = 0x10000\n"
       "aeFL = 5\neGLO = 0x100\neINF = 9\nePVR = 2.0\neSVR = 11.0\n");
  EffectEntry* e = Only();
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(EFFECT_KIND_AE, e->kind);
  // An After Effects name takes the "AE " prefix, and " & " in the category reads back as '/'.
  EXPECT_STREQ("Blur/Sharpen", e->category);
  EXPECT_STREQ("AE Fast Blur", e->name);
  // Here the wx86 value ENTRYPOINT1 leaves no export name, just as PiMI resource 1 has none in the
  // next test.
  EXPECT_EQ(nullptr, e->load.exportName);
  auto* ae = static_cast<AeEffectInfo*>(e->kindRecord);
  EXPECT_EQ(0x10000u, ae->version);
  EXPECT_EQ(5u, ae->aeFlags);
  EXPECT_EQ(0x100u, ae->globalOutFlags);
  EXPECT_EQ(9u, ae->info);
}

TEST_F(Described, PimiFiltersGetTheirNamesAndEntries) {
  // The '&' before a PiMI name is dropped, a PiMI with no catg lands in "Other", and entries
  // follow resource order.
  Scan("[PiMI 1]\ncatg = Distort\nname = &Twirl\n[PiMI 2]\nname = Wave\n");
  ASSERT_EQ(2, List_Entries(&list_));
  auto* twirl = reinterpret_cast<EffectEntry*>(list_.head);
  auto* wave = reinterpret_cast<EffectEntry*>(list_.head->succ);
  EXPECT_STREQ("Distort", twirl->category);
  EXPECT_STREQ("PS Twirl", twirl->name);
  EXPECT_EQ(nullptr, twirl->load.exportName);
  EXPECT_STREQ("Other", wave->category);
  EXPECT_STREQ("PS Wave", wave->name);
  // The second PiMI, with no wx86 key, still gets an export name, ENTRYPOINT2.
  EXPECT_STREQ("ENTRYPOINT2", wave->load.exportName);
}

TEST_F(Described, PsinfoSectionsInterpretTheirFilter) {
  // Each ShortInt gives a label (quoted when it holds a space), a type, an offset into the block
  // and then its default, minimum and maximum: the angle has offset 0 and default 45.
  PluginDescription d = Scan(
      "[PiPL]\nkind = 8BFM\nname = Block\ncatg = Test Filters\n"
      "[psinfo]\nSize = 8\nFGColor = Yes\nShortInt = \"Light Angle\" Angle 0 45 -180 180\nShortInt = Lift Slider 2 10\n");
  const std::string ini = PsInfoText(d.psinfo);
  // The written psinfo.ini opens with its comment line, then the filter's category and name.
  EXPECT_EQ(0u, ini.find("// Photoshop Filter Interpretation File\nCategory=Test Filters\nName=Block\n")) << ini;
  // The reader goes into the list the scan filled and adds no entry: it marks the scanned filter,
  // whose display name gains "PS+ ".
  PsInfo_ReadText(&list_, ini.data(), ini.size());
  EffectEntry* e = Only();
  ASSERT_NE(nullptr, e);
  auto* ps = static_cast<PsFilterInfo*>(e->kindRecord);
  // FGColor = Yes adds PSINFO_FG_COLOR beside the mark every interpreted filter gets.
  EXPECT_EQ(uint32_t(PSINFO_INTERPRETED | PSINFO_FG_COLOR), ps->interpretFlags);
  EXPECT_EQ(8, ps->blockSize);
  ASSERT_EQ(2, List_Entries(&ps->params));
  auto* angle = reinterpret_cast<PsParamInfo*>(ps->params.head);
  EXPECT_STREQ("Light Angle", angle->label);
  EXPECT_EQ(PSPARAM_ANGLE, angle->type);
  EXPECT_EQ(45.0, angle->defaultValue);
  EXPECT_STREQ("PS+ Block", e->displayName);
}

// Each plug-in's psinfo.ini holds its own filters' sections; the files of
// several plug-ins concatenated are one psinfo.ini (a later file's first
// line reads as a comment). A filter whose own name starts with "PS " is
// found too.
TEST_F(Described, ConcatenatedPsinfoFilesInterpretEveryFilter) {
  const PluginDescription one =
      Scan("[PiPL]\nkind = 8BFM\nname = Block\ncatg = Kit\n[psinfo]\nSize = 4\nShortInt = Lift Slider 2 10\n");
  const PluginDescription two = Scan("[PiPL]\nkind = 8BFM\nname = PS Tone\ncatg = Kit\n[psinfo]\nSize = 2\n"
                                     "ShortInt = Tone Check 0 1\n");
  // A filter named in a second section gets the parameters of both; the
  // later Size holds.
  const std::string ini = PsInfoText(one.psinfo) + PsInfoText(two.psinfo) +
                          "Category=Kit\nName=Block\nSize=8\nShortInt=Turn Angle 4\n";
  // The scanned entry is named "PS PS Tone", and the ini names it so, keeping the prefix the scan
  // added.
  EXPECT_NE(std::string::npos, ini.find("\nName=PS PS Tone\n")) << ini;
  PsInfo_ReadText(&list_, ini.data(), ini.size());
  // Still two entries: the sections of both files and the extra Block section attach to the two
  // scanned filters.
  ASSERT_EQ(2, List_Entries(&list_));
  auto* block = reinterpret_cast<EffectEntry*>(list_.head);
  auto* tone = reinterpret_cast<EffectEntry*>(list_.head->succ);
  EXPECT_STREQ("PS+ Block", block->displayName);
  EXPECT_STREQ("PS+ PS Tone", tone->displayName);
  auto* blockInfo = static_cast<PsFilterInfo*>(block->kindRecord);
  auto* toneInfo = static_cast<PsFilterInfo*>(tone->kindRecord);
  EXPECT_EQ(uint32_t(PSINFO_INTERPRETED), blockInfo->interpretFlags);
  EXPECT_EQ(uint32_t(PSINFO_INTERPRETED), toneInfo->interpretFlags);
  // The last Size, 8, replaced 4, and Block holds both of its ShortInts.
  EXPECT_EQ(8, blockInfo->blockSize);
  EXPECT_EQ(2, List_Entries(&blockInfo->params));
  EXPECT_EQ(1, List_Entries(&toneInfo->params));
}

// Checks the table's layout through the engine's resource reader rather than through the scan.
TEST(PluginDescription, TheTableKeepsEveryResourceInBoundsAndAligned) {
  // The table holds any mix of resources, though the tool refuses PiMI and
  // PiPL resources in one plug-in (the scan would read only the PiPL).
  PluginDescription d, effect;
  std::string error;
  ASSERT_TRUE(
      ParsePluginDescription("[PiMI 1]\nname = A\n[PiMI 2]\nname = B\n[PiMI 3]\ncatg = Odd\nname = Abc\n", &d, &error))
      << error;
  ASSERT_TRUE(ParsePluginDescription("[PiPL 2]\nkind = eFKT\nname = X\n", &effect, &error)) << error;
  d.resources.insert(d.resources.end(), effect.resources.begin(), effect.resources.end());
  const std::vector<uint8_t> table = ResourceTableBytes(d.resources);
  const std::vector<uint8_t> elf = SectionElf(table);
  ZevResourceFile* file = BeginResourceAccessMemoryZev(elf.data(), int64_t(elf.size()));
  // Each PiMI resource counts once; its name is stored as an 8BFM resource of the same id, so id 3
  // holds "Abc".
  EXPECT_EQ(3, NumResourceIDZev(file, ZevTypeCode("PiMI")));
  const ZevResource* name = GetResourceZev(file, ZevTypeCode("8BFM"), 3);
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("Abc", name->name);
  const ZevResource* pipl = GetResourceZev(file, ZevTypeCode("PiPL"), 2);
  ASSERT_NE(nullptr, pipl);
  EXPECT_EQ(0, (pipl->data - elf.data()) % 4);  // the table starts four-byte aligned
  EndResourceAccessZev(file);
  // The table rendered as source must place it in the ".zevrsrc" section that the scan reads, as
  // an array of exactly the table's byte count.
  const std::string source = ResourceTableSource(table, "x.rsrc");
  EXPECT_NE(std::string::npos, source.find("section(\".zevrsrc\")"));
  EXPECT_NE(std::string::npos, source.find("[" + std::to_string(table.size()) + "]"));
}

// Faults of the text, and what the plug-in scan or the psinfo.ini reader
// would refuse, skip or read as something else.
TEST(PluginDescription, FaultsAreRefusedWithTheLine) {
  const std::string psinfo = "[PiMI]\nname = A\n[psinfo]\n";  // lines 1 to 3
  // Each error is a prefix of the parser's message, compared from its start, so a case may give
  // just the leading words.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"kind = 8BFM\n", "line 1: a line before the first [PiPL], [PiMI] or [psinfo] section"},
      {"[PiPL]\nname = A\n", "line 2: the PiPL has no kind: the scan would skip it"},
      {"[PiPL]\nkind = 8BFM\n", "line 2: the PiPL has no name: the scan would skip it"},
      {"[PiPL]\nkind = MFB8\n", "line 2: kind is 8BFM (Photoshop filter) or eFKT (After Effects effect)"},
      {"[PiPL]\nkind = eFKT\nname = A\nePVR = 0x20000\n", "line 4: a version is written major.minor (2.0, 11.0)"},
      {"[PiPL]\nkind = 8BFM\nname = A\nfici = 1 1 0\n", "line 4: a fici record is four numbers from 0 to 255"},
      {"[PiPL]\nkind = 8BFM\nname = A\nfici = 1 1 0 256\n", "line 4: a fici record is four numbers from 0 to 255"},
      {"[PiPL]\nkind = 8BFM\nname = A\nname = B\n", "line 4: \"name\" given twice"},
      {"[PiPL]\nkind = 8BFM\nName = A\n", "line 3: unknown PiPL key \"Name\""},
      {"[PiPL]\nkind = 8BFM\nname = A\nprty = 40000\n", "line 4: prty is a number from -32768 to 32767"},
      {"[PiPL]\nkind = 8BFM\nname = A\n[PiPL 1]\n", "line 4: a second PiPL resource of id 1"},
      {"[PiPL 0]\n", "line 1: a resource id is a number from 1 to 32767"},
      {"[PiPL]\nkind = eFKT\nname = A\n[psinfo]\nSize = 4\n", "line 4: [psinfo] follows the Photoshop filter"},
      {"[PiMI]\nname = A\n[psinfo]\nColour = 4\n", "line 4: unknown psinfo key \"Colour\""},
      {"[PiMI]\nname = A\n[psinfo]\n", "line 3: the [psinfo] section is empty"},
      {"[PiMI]\ncatg = A\n", "line 2: the PiMI has no name (its 8BFM name)"},
      {"[Resource]\n", "line 1: unknown section [Resource]"},
      {"[PiPL]\nkind\n", "line 2: expected \"key = value\""},
      {"[PiPL]\nkind = eFKT\nname = A\neGLO = 0x200000\n", "line 4: eGLO sets bit 0x200000: the scan refuses"},
      {"[PiPL]\nkind = 8BFM\nname = A\neGLO = 0xFFFFFFFF\n", "line 4: eGLO sets bit 0x200000"},
      {"[PiPL]\nkind = eFKT\nname = A\nePVR = 2.1\n", "line 4: ePVR is 2.0: the scan refuses"},
      {"[PiPL]\nkind = eFKT\nname = A\neSVR = 12.0\n", "line 4: eSVR is 11.0: the scan refuses"},
      {"", "line 1: the description holds no [PiPL] or [PiMI] section"},
      {"# nothing yet\n\n", "line 2: the description holds no [PiPL] or [PiMI] section"},
      {"[PiPL]\nkind = 8BFM\nname = A\n[PiMI]\nname = B\n", "line 4: [PiPL] and [PiMI] in one plug-in"},
      {"[PiMI]\nname = A\n[PiPL 2]\nkind = 8BFM\nname = B\n", "line 3: [PiPL] and [PiMI] in one plug-in"},
      {"[PiMI 2]\nname = A\n", "line 1: [PiMI 2] where [PiMI 1] is due"},
      {"[PiMI]\nname = &\n", "line 2: the PiMI's name is empty once its leading '&' is dropped"},
      {"[PiMI]\nname = &Twirl\n[PiMI 2]\ncatg = other\nname = twirl\n",
       "line 5: a second plug-in \"PS twirl\" in \"other\""},
      {"[PiPL]\nkind = eFKT\nname = Blur\ncatg = Blur & Sharpen\n[PiPL 2]\nkind = eFKT\nname = Blur\ncatg = "
       "blur/sharpen\n",
       "line 8: a second plug-in \"AE Blur\" in \"blur/sharpen\""},
      {std::string("[PiPL]\nkind = 8BFM\nname = A") + '\0' + "B\n", "line 3: a line holds a NUL byte"},
      {"[PiPL]\nkind = 8BFM\nname = " + std::string(251, 'x') + "\n[psinfo]\nSize = 2\n",
       "line 4: the filter's category or name is too long for a psinfo.ini line"},
      {"[PiPL]\nkind = 8BFM\nname = A\ncatg = " + std::string(247, 'x') + "\n[psinfo]\nSize = 2\n",
       "line 5: the filter's category or name is too long"},
      {"[PiPL]\nkind = 8BFM\nname = PS " + std::string(247, 'x') + "\n[psinfo]\nSize = 2\n",
       "line 4: the filter's category or name is too long"},
      {psinfo + "Size = 2\nShortInt = Lift\n", "line 5: ShortInt gives a label and then a type"},
      {psinfo + "Size = 2\nShortInt = \"Light Angle\"\n", "line 5: ShortInt gives a label and then a type"},
      {psinfo + "Size = 2\nShortInt = Lift Knob 0\n", "line 5: ShortInt type \"Knob\" is none of"},
      {psinfo + "Size = 2\nShortInt = Mode Cycle\n", "line 5: a Cycle gives its labels"},
      {psinfo + "Size = 2\nShortInt = Lift Slider 0g\n", "line 5: a ShortInt's offset into the block is a hexadecimal"},
      {psinfo + "Size = 2\nShortInt = Lift Slider -1\n", "line 5: a ShortInt's offset into the block"},
      {psinfo + "Size = 2\nShortInt = Lift Slider 0 1 2 3 4\n", "line 5: a ShortInt ends with its default"},
      {psinfo + "Size = 2\nShortInt = Lift Slider 0 1 ten\n", "line 5: a ShortInt's default, minimum and maximum"},
      {psinfo + "Size = 2\nShortInt = Lift Slider 0 nan\n", "line 5: a ShortInt's default, minimum and maximum"},
      {psinfo + "ShortInt = Lift Slider 10\nShortInt = Turn Angle 4\nSize = 16\n",
       "line 4: the ShortInt's two bytes at offset 16 lie outside the 16-byte block"},
      {psinfo + "ShortInt = Lift Slider 0\nEnabled = Yes\n", "line 4: the [psinfo] section gives no Size"},
      {psinfo + "Size = 0x10\n", "line 4: Size is the block's byte count, a decimal number"},
      {psinfo + "Size = 010x\n", "line 4: Size is the block's byte count"},
      {psinfo + "Size = 67108865\n", "line 4: Size is the block's byte count"},
      {psinfo + "Size = 2\nEnabled = maybe\n", "line 5: Enabled is Yes or No"},
      {psinfo + "Size = 2\nFGColor = 2\n", "line 5: FGColor is Yes or No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PluginDescription d;
    std::string error;
    EXPECT_FALSE(ParsePluginDescription(c.text, &d, &error));
    EXPECT_EQ(0u, error.find(c.error)) << error;
  }
  PluginDescription d;
  std::string error;
  // A 256-byte name goes one past the limit; here the whole message is compared.
  EXPECT_FALSE(ParsePluginDescription("[PiPL]\nkind = 8BFM\nname = " + std::string(256, 'x') + "\n", &d, &error));
  EXPECT_EQ("line 3: a text of 1 to 255 bytes", error);
  // A plug-in's descriptions are read into one table: what clashes across
  // them is refused too, at its line in the later one.
  PluginDescription two;
  // Parsing again into the same description adds to it, so the later text is checked against what
  // is already held, and errors give lines of the later text.
  ASSERT_TRUE(ParsePluginDescription("[PiMI]\nname = A\n", &two, &error)) << error;
  EXPECT_FALSE(ParsePluginDescription("# more\n[PiPL 2]\nkind = 8BFM\nname = B\n", &two, &error));
  EXPECT_EQ(0u, error.find("line 2: [PiPL] and [PiMI] in one plug-in")) << error;
  // [PiMI 2] is due because PiMI 1 is already held; "a" in "Other" clashes with "A", which went to
  // "Other" for want of a catg, so names clash regardless of case.
  EXPECT_FALSE(ParsePluginDescription("[PiMI 2]\ncatg = Other\nname = a\n", &two, &error));
  EXPECT_EQ(0u, error.find("line 3: a second plug-in \"PS a\"")) << error;
}

// What the scan and the reader take is not refused.
TEST(PluginDescription, UsableDescriptionsAreAccepted) {
  const std::string psinfo = "[PiMI]\nname = A\n[psinfo]\n";
  // Type names ignore case (angle, CHECK), numbers may carry a sign or a fraction, Enabled takes
  // Hidden and the colour keys take 1 and Show, a section without ShortInts may leave Size out,
  // eGLO may set any bit below 0x200000, and one name may recur across kinds and categories.
  const std::string cases[] = {
      psinfo + "Size = 8\nShortInt = Lift Slider 6 1 0 10\nShortInt = \"Light Angle\" angle 0 -0.5 -180 +180\n"
               "ShortInt = Mode Cycle \"One,Two\" 2 0 0 1\nShortInt = Sharp CHECK\nEnabled = Hidden\nBGColor = 1\n",
      psinfo + "Size = 0\nEnabled = No\n",
      psinfo + "FGColor = Show\n",
      "[PiPL]\nkind = eFKT\nname = A\neGLO = 0x1FFFFF\nePVR = 2.0\neSVR = 11.0\n",
      "[PiPL]\nkind = 8BFM\nname = A\n[PiPL 2]\nkind = eFKT\nname = A\n[PiPL 3]\nkind = 8BFM\nname = A\ncatg = B\n",
      "[PiMI]\nname = A\n[PiMI 2]\nname = &B\n[psinfo]\nSize = 2\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    PluginDescription d;
    std::string error;
    EXPECT_TRUE(ParsePluginDescription(text, &d, &error)) << error;
  }
}

}  // namespace
