// The painting state's start values, and how the engine's start and the
// documents reach the painting modules.
#include <gtest/gtest.h>

#include "draw_kernels.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "engine.h"
#include "hsv.h"
#include "notify.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "render_api.h"
#include "selection_mask.h"

namespace {

TEST(PaintState, Defaults) {
  // These are set to non-default values first, so the checks below prove that the init overwrites
  // them.
  g_Paint.drawMode = 17;
  g_Paint.opacity = 0.25;
  PaintState_InitDefaults();
  EXPECT_EQ(1, g_Paint.toolNumber);
  EXPECT_EQ(DRAW_PAINT, g_Paint.drawMode);
  EXPECT_EQ(COLOR_SOLID, g_Paint.colorSource);
  EXPECT_EQ(EDIT_RGBA, g_Paint.editChannel);
  EXPECT_EQ(0, g_Paint.preserveAlpha);
  EXPECT_EQ(1.0, g_Paint.strength);
  EXPECT_EQ(1.0, g_Paint.opacity);
  EXPECT_EQ(16.0, g_Paint.settings[2]);
  EXPECT_EQ(0.0625, g_Paint.settings[5]);
  double fore[4], back[4];
  // The foreground comes back as all ones. The background is zero except for its fourth component,
  // which is 1.
  PaintState_Colors(fore, back);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(1.0, fore[i]);
    EXPECT_EQ(i == 3 ? 1.0 : 0.0, back[i]);
  }
}

TEST(PaintState, ASnapshotIsAPlainCopy) {
  PaintState_InitDefaults();
  DrawMode_Set(DRAW_SCREEN);
  // This is a plain struct copy of the whole painting state.
  PaintState saved = g_Paint;
  DrawMode_Set(DRAW_EMBOSS);
  g_Paint.editChannel = EDIT_BLUE;
  g_Paint = saved;
  DrawMode_Set(g_Paint.drawMode);  // what a restore does: the pipeline follows
  // After the restore, the bound kernel is the one for screen on the RGBA channel set, not emboss
  // or blue.
  EXPECT_EQ(DrawKernels_Bound(DRAW_SCREEN, EDITSET_RGBA), PlotFunction);
}

TEST(EditChannelListener, InitRegistersAndSelects) {
  // Clears all listeners so that EditChannel_Init registers the only one.
  Notify_FreeListeners();
  PaintState_InitDefaults();
  g_Paint.editChannel = EDIT_ALPHA;
  EditChannel_Init();
  EXPECT_EQ(EDITSET_ALPHA, EditChannel_CurrentSet());
  g_Paint.editChannel = EDIT_RED;
  // A time change leaves the channel set alone even though editChannel has changed.
  Notify_Post(CHANGE_TIME);
  Notify_Dispatch();
  EXPECT_EQ(EDITSET_ALPHA, EditChannel_CurrentSet());
  Notify_Post(CHANGE_PIPELINE);  // not one of the channel bits 0xc0030
  Notify_Dispatch();
  EXPECT_EQ(EDITSET_ALPHA, EditChannel_CurrentSet());
  // 0x20 lies within the channel bits 0xc0030, so the listener reselects red and rebinds the plot
  // kernel.
  Notify_Post(0x20);
  Notify_Dispatch();
  EXPECT_EQ(EDITSET_RED, EditChannel_CurrentSet());
  EXPECT_EQ(DrawKernels_Bound(DRAW_PAINT, EDITSET_RED), PlotFunction);
  Notify_FreeListeners();
}

TEST(EngineStart, BuildsThePaintPipeline) {
  // These are deliberately wrong starting values, so a passing check shows that VQ_Initialize set
  // them.
  g_Paint.drawMode = DRAW_NONE;
  PlotFunction = DrawKernels_Nothing;
  ASSERT_EQ(1, VQ_Initialize());
  EXPECT_EQ(DRAW_PAINT, g_Paint.drawMode);
  EXPECT_EQ(DrawKernels_Bound(DRAW_PAINT, EDITSET_RGBA), PlotFunction);
  EXPECT_EQ(1.0, SqrtTable[255]);
  while (g_Engine.startCount > 0) VQ_Cleanup();
}

TEST(BeforeImage, SavingCopiesTheActiveMask) {
  PaintDocument pd(4, 3);
  // The copy needs a mask backup bitmap of the document's size to write into.
  pd.doc()->maskBackup = AllocBitmapZev(4, 3, 8);
  ASSERT_NE(nullptr, Mask_New());
  *ZevPixel(pd.doc()->activeMask->bitmap, 3, 2) = 123;
  // With an active mask, saving copies its bytes into the backup and marks the backup valid.
  Document_SaveBeforeImage();
  EXPECT_EQ(1, pd.doc()->maskBackupValid);
  EXPECT_EQ(123, *ZevPixel(pd.doc()->maskBackup, 3, 2));
  Mask_ClearAll();
  // Once the masks are cleared, saving marks the backup invalid.
  Document_SaveBeforeImage();
  EXPECT_EQ(0, pd.doc()->maskBackupValid);
}

}  // namespace
