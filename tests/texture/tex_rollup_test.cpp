// The texture's rollup driven by messages, against the stand-in engine:
// controls to texture state, enabling by link state, and the rollup of a
// texture without an engine.
#include <gtest/gtest.h>

#include "engine_binding.h"
#include "fake_engine.h"
#include "tex_rollup.h"
#include "test_host.h"
#include "vqtex.h"

HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);

namespace {

const std::string kFakeFolder = FAKE_ENGINE_DIR;

class RollupTest : public ::testing::Test {
 protected:
  // Binding state is reset before anything else so that an engine bound by an earlier test cannot
  // leak in. The core interface points at host_ for the whole test, and the project file only has
  // to exist for Open to name it.
  void SetUp() override {
    EngineBinding_ResetForTests();
    SetCOREInterface(&host_);
    project_ = files_.File("project.vqp");
    ASSERT_TRUE(WriteWholeFile(project_, {'K', 'R', 'O', 'B'}));
  }
  // The dialog is deleted before the texture it was made from. Either pointer may be null: Open
  // may have stopped early, or a test may have deleted the dialog itself and cleared dlg_.
  void TearDown() override {
    if (dlg_) dlg_->DeleteThis();
    if (tex_) tex_->DeleteThis();
    SetCOREInterface(nullptr);
    EngineBinding_ResetForTests();
  }
  // The registry's Location is set or cleared before the texture is created and reloaded. With
  // false, no engine is bound afterwards, as the last test asserts.
  void Open(bool withEngine) {
    if (withEngine) registry_.SetLocation(kFakeFolder);
    else registry_.ClearLocation();
    tex_ = static_cast<VQTex*>(LibClassDesc(0)->Create(false));
    tex_->SetPath(project_.c_str());
    tex_->ReloadAt(0);
    dlg_ = tex_->CreateParamDlg(nullptr, &params_);
    page_ = TexRollup_Page(tex_);
    ASSERT_NE(nullptr, page_);
  }
  HWND Item(int id) { return GetDlgItem(page_, id); }
  // The item must be a spinner control; the cast is not checked.
  ISpinnerControl* Spinner(int id) { return static_cast<ISpinnerControl*>(ControlObjectW32(Item(id))); }

  TestHost host_;
  TestRegistry registry_;
  TestMtlParams params_;
  TempDir files_;
  std::string project_;
  VQTex* tex_ = nullptr;
  ParamDlg* dlg_ = nullptr;
  HWND page_ = nullptr;
};

TEST_F(RollupTest, ControlsSetTheTexture) {
  Open(true);
  EXPECT_EQ("Parameters", WindowTextW32(page_));
  EXPECT_EQ(project_, WindowTextW32(Item(IDC_PROJECT)));
  EXPECT_EQ("8", WindowTextW32(Item(IDC_DOC_WIDTH)));
  EXPECT_EQ("4", WindowTextW32(Item(IDC_DOC_HEIGHT)));
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page_, IDC_LOOP));
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page_, IDC_PYRAMIDAL));
  EXPECT_FALSE(Spinner(IDC_WIDTH_SPIN)->IsEnabled()) << "custom size is off";
  EXPECT_EQ(9999, Spinner(IDC_WIDTH_SPIN)->MaxLimit());
  EXPECT_EQ(999999, Spinner(IDC_DURATION_SPIN)->MaxLimit());
  // Custom size: the spinners come alive and a size renders at once.
  ClickW32(Item(IDC_CUSTOM));
  EXPECT_EQ(1, tex_->CustomSize());
  EXPECT_TRUE(Spinner(IDC_WIDTH_SPIN)->IsEnabled());
  int changes = params_.changes;
  // Width and height are spun separately. Once both are set, the cache holds a 20 by 10 bitmap and
  // the material editor has been told at least once.
  HxSpinTo(Item(IDC_WIDTH_SPIN), 20);
  HxSpinTo(Item(IDC_HEIGHT_SPIN), 10);
  EXPECT_EQ(20, tex_->CustomWidth());
  EXPECT_EQ(10, tex_->CustomHeight());
  ASSERT_NE(nullptr, tex_->Cache().bitmap);
  EXPECT_EQ(20, tex_->Cache().bitmap->Width());
  EXPECT_EQ(10, tex_->Cache().bitmap->Height());
  EXPECT_GT(params_.changes, changes) << "the editor heard of it";
  EXPECT_EQ("20", WindowTextW32(Item(IDC_WIDTH_EDIT)));
  // 20000 lies past the 9999 MaxLimit asserted above, so the stored width stays at 9999.
  HxSpinTo(Item(IDC_WIDTH_SPIN), 20000);
  EXPECT_EQ(9999, tex_->CustomWidth()) << "held at the limit";
  // Start frame and duration change nothing shown until the time changes.
  Bitmap* shown = tex_->Cache().bitmap;
  HxSpinTo(Item(IDC_START_SPIN), 5);
  HxSpinTo(Item(IDC_DURATION_SPIN), 7);
  EXPECT_EQ(5, tex_->StartFrame());
  EXPECT_EQ(7, tex_->Duration());
  EXPECT_EQ(shown, tex_->Cache().bitmap);
  // Radios.
  ClickW32(Item(IDC_HOLD));
  EXPECT_EQ(END_HOLD, tex_->EndCondition());
  EXPECT_EQ(END_HOLD, tex_->Mapper().endCondition);
  ClickW32(Item(IDC_NOFILTER));
  EXPECT_EQ(FILTER_NONE, tex_->FilterMode());
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(page_, IDC_PYRAMIDAL));
  // A change from outside marks the page stale; the next paint reloads it.
  tex_->SetCustomSize(1, 33, 10);
  PartID none = 0;
  // NotifyRefChanged takes its PartID by reference, hence the named variable none. Only the page's
  // invalidation is checked here, not a repaint.
  tex_->NotifyRefChanged(FOREVER(), nullptr, none, REFMSG_CHANGE);
  EXPECT_TRUE(IsInvalidW32(page_));
  // Painting the stale page reads the texture again, so the edit box shows the 33 set from
  // outside.
  UpdateWindow(page_);
  EXPECT_EQ("33", WindowTextW32(Item(IDC_WIDTH_EDIT)));
  // A posted refresh arrives as a message.
  int before = params_.changes;
  tex_->Rollup()->PostRefresh();
  // Exactly one message was posted, and handling it raises the change count by exactly one.
  EXPECT_EQ(1, DispatchPostedW32());
  EXPECT_EQ(before + 1, params_.changes);
  // Delete gives every control and the image list back.
  int lists = LiveImageListsW32();
  dlg_->DeleteThis();
  dlg_ = nullptr;
  EXPECT_EQ(0, LiveControlsW32());
  // The rollup owned exactly one image list, given back with its controls.
  EXPECT_EQ(lists - 1, LiveImageListsW32());
  EXPECT_EQ(nullptr, tex_->Rollup());
}

TEST_F(RollupTest, LiveControlsFollowTheLinkState) {
  Open(true);
  ICustButton* edit = GetICustButton(Item(IDC_EDIT));
  EXPECT_EQ(CBT_CHECK, edit->Type());
  EXPECT_EQ(kCheckedHighlight, edit->HighlightColor());
  ICustButton* uv = GetICustButton(Item(IDC_UV));
  EXPECT_EQ(3, uv->FlyOffCount());
  for (int id : {IDC_TRACK_TIME, IDC_CONSTRAIN, IDC_UNWRAP, IDC_UV, IDC_PAINT})
    EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
  EXPECT_TRUE(IsWindowEnabled(Item(IDC_PROJECT)));
  EXPECT_TRUE(IsWindowEnabled(Item(IDC_CUSTOM)));
  EXPECT_FALSE(IsWindowVisible(Item(IDC_PAINT)));
  // Live mode inverts the enabling: the link controls turn on, and the project and custom-size
  // controls turn off.
  tex_->Rollup()->EnableForLive(true);
  EXPECT_TRUE(edit->IsChecked());
  for (int id : {IDC_TRACK_TIME, IDC_CONSTRAIN, IDC_UNWRAP, IDC_UV, IDC_PAINT})
    EXPECT_TRUE(IsWindowEnabled(Item(id))) << id;
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_PROJECT)));
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_CUSTOM)));
  ClickW32(Item(IDC_CONSTRAIN));
  EXPECT_EQ(0, tex_->link.constrain);
  tex_->Rollup()->EnableForLive(false);
  EXPECT_FALSE(edit->IsChecked());
}

TEST_F(RollupTest, WithoutAnEngineTheRollupSaysSoAndIsDisabled) {
  Open(false);
  ASSERT_FALSE(EngineBinding_IsBound());
  EXPECT_EQ("Error: Orvani Velmora DLL Engine Not Found.", WindowTextW32(Item(IDC_ENGINE_TEXT)));
  EXPECT_FALSE(IsWindowEnabled(page_));
  HxClickButton(Item(IDC_PROJECT));  // a disabled page: nothing happens
  // Without an engine the cache holds a 5-wide placeholder. The disabled page ignores the click,
  // so no project dialog replaces it.
  EXPECT_EQ(5, tex_->Cache().bitmap->Width()) << "the placeholder stays";
}

}  // namespace
