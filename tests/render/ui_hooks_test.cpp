// The user-interface hooks: nothing is shown, the text reaches the log, and
// every question is answered yes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine.h"
#include "render_api.h"
#include "ui_hooks.h"
#include "zevlib.h"

namespace {

// The log's newest line, copied through a 512-byte buffer whose size is passed so the call can
// bound its copy.
std::string LastLine() {
  char line[512];
  LastLogLineZev(line, sizeof line);
  return line;
}

TEST(UiHooks, AlertsAndMessagesGoToTheLog) {
  ASSERT_EQ(1, VQ_Initialize());
  // Alerts are given both by string number and by format string; each form must reach the log with
  // its arguments filled in.
  StopAlertZev(9500UL, GetStringZev(9501));
  EXPECT_NE(LastLine().find("Not enough memory to Open Document"), std::string::npos) << LastLine();
  StopAlertZev(const_cast<char*>("Can't open file '%s'."), "a.tga");
  EXPECT_NE(LastLine().find("Can't open file 'a.tga'."), std::string::npos);
  UserMessageZev(const_cast<char*>("%d frames"), 12);
  EXPECT_NE(LastLine().find("12 frames"), std::string::npos);
  UserMessageZev(9502UL);
  EXPECT_NE(LastLine().find("Create Document"), std::string::npos);
  VQ_Cleanup();
}

TEST(UiHooks, QuestionsAreAnsweredYes) {
  EXPECT_EQ(1, AskUserZev(const_cast<char*>("Save changes to %s?"), "x.vqp"));
  EXPECT_EQ(1, AskUserZev(17UL));
  // A null message passes only if the call returns; nothing is checked in the log.
  StopAlertZev(static_cast<char*>(nullptr));
}

TEST(EngineStart, ScratchFolderIsTheProgramFolder) {
  ASSERT_EQ(1, VQ_Initialize());
  char folder[4096];
  ASSERT_EQ(1, Engine_ProgramFolder(folder, sizeof folder));
  char* real = realpath(folder, nullptr);
  char* expected = realpath(VQ_PROGRAM_DIR, nullptr);
  ASSERT_TRUE(real && expected);
  EXPECT_STREQ(expected, real);
  free(real);
  free(expected);
  ASSERT_NE(nullptr, GetEnvironmentZev()->scratchDir);
  EXPECT_STREQ(folder, GetEnvironmentZev()->scratchDir);
  // These are the preference values that VQ_Initialize leaves in g_Engine.
  EXPECT_EQ(0x33u, g_Engine.preferences);
  EXPECT_EQ(0xFFFFFFFFu, g_Engine.keyframingDefaults);
  EXPECT_EQ(1, g_Engine.undoLevels);
  EXPECT_EQ(2, g_Engine.renderCacheBudgetMB);
  // A 2-byte buffer cannot hold the folder path, so the call returns 0 instead of a cut name.
  EXPECT_EQ(0, Engine_ProgramFolder(folder, 2)) << "does not fit";
  VQ_Cleanup();
}

}  // namespace
