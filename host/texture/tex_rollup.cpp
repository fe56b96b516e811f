/*
 * Builds the texture's parameter rollup from a dialog template registered at load. TexParamDlg
 * serves both the host's ParamDlg interface and the TexRollup calls the texture makes back. The
 * dialog procedure finds the object through the window's user data and hands each message to
 * Handle. WM_INITDIALOG runs Init, which binds the custom controls. Refresh copies the texture's
 * state into them, and commands write it back and reload or notify. MarkStale and PostRefresh
 * defer work to the message loop: a stale page reloads on its next paint, and a posted message
 * notifies a change.
 */
#include "tex_rollup.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_binding.h"
#include "render_api.h"
#include "tex_strings.h"
#include "texture_link.h"
#include "viewport_paint.h"
#include "vqtex.h"

namespace {

// Entries with id -1 are labels. Track Time starts disabled, while Paint and Constrain start
// hidden and disabled, until EnableForLive changes them.
const DialogControl kControls[] = {
    {-1, "STATIC", "Project:", 0},
    {IDC_PROJECT, kCustButtonClass, "", 0},
    {IDC_EDIT, kCustButtonClass, "Edit...", 0},
    {IDC_ENGINE_TEXT, "STATIC", "", 0},
    {-1, "STATIC", "Project Info", 0},
    {-1, "STATIC", "Width:", 0},
    {IDC_DOC_WIDTH, "STATIC", "0", 0},
    {-1, "STATIC", "Height:", 0},
    {IDC_DOC_HEIGHT, "STATIC", "0", 0},
    {-1, "STATIC", "Resolution", 0},
    {IDC_CUSTOM, "CHECKBOX", "Custom", 0},
    {-1, "STATIC", "Width:", 0},
    {IDC_WIDTH_EDIT, kCustEditClass, "", 0},
    {IDC_WIDTH_SPIN, kSpinnerClass, "", 0},
    {-1, "STATIC", "Height:", 0},
    {IDC_HEIGHT_EDIT, kCustEditClass, "", 0},
    {IDC_HEIGHT_SPIN, kSpinnerClass, "", 0},
    {-1, "STATIC", "End Condition", 0},
    {IDC_LOOP, "RADIO", "Loop", 0},
    {IDC_PINGPONG, "RADIO", "Ping Pong", 0},
    {IDC_HOLD, "RADIO", "Hold", 0},
    {-1, "STATIC", "Filtering", 0},
    {IDC_PYRAMIDAL, "RADIO", "Pyramidal", 0},
    {IDC_SUMMED, "RADIO", "Summed Area", 0},
    {IDC_NOFILTER, "RADIO", "None", 0},
    {-1, "STATIC", "Time", 0},
    {-1, "STATIC", "Start Frame:", 0},
    {IDC_START_EDIT, kCustEditClass, "", 0},
    {IDC_START_SPIN, kSpinnerClass, "", 0},
    {-1, "STATIC", "Duration:", 0},
    {IDC_DURATION_EDIT, kCustEditClass, "", 0},
    {IDC_DURATION_SPIN, kSpinnerClass, "", 0},
    {-1, "STATIC", "Live Edit", 0},
    {IDC_TRACK_TIME, "CHECKBOX", "Track Time", CTL_DISABLED},
    {IDC_UNWRAP, kCustButtonClass, "Unwrap Selected", 0},
    {IDC_UV, kCustButtonClass, "UV", 0},
    {IDC_PAINT, kCustButtonClass, "Paint", CTL_HIDDEN},
    {IDC_CONSTRAIN, "CHECKBOX", "Constrain to Map Boundary", CTL_HIDDEN | CTL_DISABLED},
};
// The control count is taken from the array itself, so it follows any control added or removed.
const DialogTemplate kDialog = {216, 207, kControls, int(sizeof kControls / sizeof kControls[0])};

// The order here is the index into buttons_ that Button resolves.
const int kButtonIds[5] = {IDC_PROJECT, IDC_EDIT, IDC_UNWRAP, IDC_UV, IDC_PAINT};
// Each spinner is paired with the edit box it drives. The first two get a limit of 9999 in Init,
// the others 999999.
const int kSpinnerIds[4][2] = {
    {IDC_WIDTH_SPIN, IDC_WIDTH_EDIT}, {IDC_HEIGHT_SPIN, IDC_HEIGHT_EDIT},
    {IDC_START_SPIN, IDC_START_EDIT}, {IDC_DURATION_SPIN, IDC_DURATION_EDIT}};

class TexParamDlg : public ParamDlg, public TexRollup {
 public:
  // The page's LPARAM is this object, which Proc stores on WM_INITDIALOG. The six 20 × 15 images
  // serve the UV fly-off.
  TexParamDlg(VQTex* tex, HWND editor, IMtlParams* params) : tex_(tex), params_(params), editor_(editor) {
    images_ = ImageList_Create(20, 15, ILC_MASK | ILC_COLOR24, 6, 0);
    ImageList_Add(images_, LoadBitmapA(TexStrings_Instance(), kImageBitmap),
                  LoadBitmapA(TexStrings_Instance(), kMaskBitmap));
    if (UVGen* gen = tex->GetTheUVGen()) uvRollup_ = gen->CreateParamDlg(editor, params);
    const char* title = TexStrings_Get(IDS_PARAMETERS);
    params_->AddRollupPage(TexStrings_Instance(), IDD_VQTEX, Proc, title ? title : "",
                           reinterpret_cast<LPARAM>(this));
    time_ = params_->GetTime();
  }

  // ParamDlg.
  Class_ID ClassID() override { return tex_->ClassID(); }
  // The rollup moves from the old texture to the new one before the UV rollup is retargeted and
  // the page reloaded.
  void SetThing(ReferenceTarget* thing) override {
    if (tex_) tex_->SetRollup(nullptr);
    tex_ = static_cast<VQTex*>(thing);
    tex_->SetRollup(this);
    if (uvRollup_) uvRollup_->SetThing(tex_->GetTheUVGen());
    ReloadDialog();
  }
  ReferenceTarget* GetThing() override { return tex_; }
  // The texture is updated and the page refreshed only when the time changes. The live link,
  // though, is sent the mapped time on every call.
  void SetTime(TimeValue t) override {
    if (uvRollup_) uvRollup_->SetTime(t);
    if (t != time_) {
      time_ = t;
      Interval valid = FOREVER();
      tex_->Update(t, valid);
      Refresh();
      MarkStale();
    }
    if (tex_->Live()) TexLink_GoToTime(tex_, tex_->Mapper().Map(t), 0, 0);
  }
  void ReloadDialog() override {
    Interval valid = FOREVER();
    tex_->Update(time_, valid);
    Refresh();
  }
  // The user data is cleared before the page is deleted, so later messages find no object and Proc
  // returns 0. delete this comes last.
  void DeleteThis() override {
    if (tex_) tex_->SetRollup(nullptr);
    if (uvRollup_) uvRollup_->DeleteThis();
    for (ICustButton*& b : buttons_) ReleaseICustButton(b), b = nullptr;
    for (ISpinnerControl*& s : spinners_) ReleaseISpinner(s), s = nullptr;
    ImageList_Destroy(images_);
    if (page_) {
      SetWindowLongPtrA(page_, GWLP_USERDATA, 0);
      params_->DeleteRollupPage(page_);
    }
    delete this;
  }
  void ActivateDlg(BOOL on) override {}
  int FindSubTexFromHWND(HWND) override { return -1; }
  int FindSubMtlFromHWND(HWND) override { return -1; }

  // TexRollup.
  void ShowPath(const char* path) override {
    // The tooltip repeats the full path, which the button may not show whole.
    if (ICustButton* b = Button(IDC_PROJECT)) {
      b->SetText(path);
      b->SetTooltip(1, path);
    }
  }
  void ShowSize(int width, int height) override {
    SetDlgItemTextA(page_, IDC_DOC_WIDTH, std::to_string(width).c_str());
    SetDlgItemTextA(page_, IDC_DOC_HEIGHT, std::to_string(height).c_str());
  }
  // The repaint this requests is where Handle reloads the dialog, once per stale mark.
  void MarkStale() override {
    stale_ = true;
    InvalidateRect(page_, nullptr, 0);
  }
  void TextureChanged() override {
    tex_->ReleaseDisplayHandle();
    params_->MtlChanged();
  }
  // During a render nothing is posted. Otherwise the change notification runs later, from the
  // page's message loop.
  void PostRefresh() override {
    if (!tex_->Rendering()) PostMessageA(page_, kRefreshMessage, 0, 0);
  }
  // While live, the project button and the Custom box are locked. The width and height spinners
  // are touched only when Custom is checked, because Refresh keeps them disabled otherwise.
  void EnableForLive(bool on) override {
    if (ICustButton* b = Button(IDC_EDIT)) b->SetCheck(on);
    if (ICustButton* b = Button(IDC_PROJECT)) b->Enable(!on);
    if (IsDlgButtonChecked(page_, IDC_CUSTOM)) {
      spinners_[0]->Enable(!on);
      spinners_[1]->Enable(!on);
    }
    EnableWindow(GetDlgItem(page_, IDC_CUSTOM), !on);
    EnableWindow(GetDlgItem(page_, IDC_TRACK_TIME), on);
    EnableWindow(GetDlgItem(page_, IDC_CONSTRAIN), on);
    for (int id : {IDC_UNWRAP, IDC_UV, IDC_PAINT})
      if (ICustButton* b = Button(id)) b->Enable(on);
    // The app's size is asked for after the mark, so an end of the link during the call is
    // detected and no stale size is shown.
    int32_t w = tex_->Document().Width(), h = tex_->Document().Height();
    if (on && tex_->Live()) {
      const uint32_t mark = TexLink_Mark(tex_);
      TexLink_AppSize(tex_, &w, &h);
      // The paint application ended the link meanwhile: its end has shown
      // the rollup for that already.
      if (TexLink_EndedSince(tex_, mark)) return;
    }
    ShowSize(w, h);
  }
  void SetUnwrapChecked(bool on) override {
    if (ICustButton* b = Button(IDC_UNWRAP)) b->SetCheck(on);
  }
  void SetPaintChecked(bool on) override {
    if (ICustButton* b = Button(IDC_PAINT)) b->SetCheck(on);
  }
  TimeValue CurrentTime() override { return time_; }

  HWND Page() const { return page_; }

 private:
  // Messages before WM_INITDIALOG find no pointer and are dropped. Every message returns 0.
  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    TexParamDlg* dlg;
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, l);
      dlg = reinterpret_cast<TexParamDlg*>(l);
      if (dlg) dlg->page_ = hwnd;
    } else {
      dlg = reinterpret_cast<TexParamDlg*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    }
    if (!dlg) return 0;
    dlg->inHandler_ = true;
    dlg->Handle(msg, w, l);
    dlg->inHandler_ = false;
    return 0;
  }

  // Null for any id outside kButtonIds.
  ICustButton* Button(int id) {
    for (int i = 0; i < 5; ++i)
      if (kButtonIds[i] == id) return buttons_[i];
    return nullptr;
  }

  void Init() {
    for (int i = 0; i < 5; ++i) buttons_[i] = GetICustButton(GetDlgItem(page_, kButtonIds[i]));
    for (int id : {IDC_EDIT, IDC_UNWRAP, IDC_PAINT})
      if (ICustButton* b = Button(id)) b->SetType(CBT_CHECK), b->SetHighlightColor(kCheckedHighlight);
    if (ICustButton* uv = Button(IDC_UV)) {
      uv->SetType(CBT_PUSH);
      uv->SetImage(images_, 0, 0, 3, 3, 20, 15);
      static const FlyOffData kFlyOff[3] = {{0, 0, 3, 3}, {1, 1, 4, 4}, {2, 2, 5, 5}};
      uv->SetFlyOff(3, kFlyOff, 0, 0);
    }
    for (int i = 0; i < 4; ++i) {
      spinners_[i] = GetISpinner(GetDlgItem(page_, kSpinnerIds[i][0]));
      spinners_[i]->LinkToEdit(GetDlgItem(page_, kSpinnerIds[i][1]), EDITTYPE_INT);
      // Width and height stop at 9999; start and duration stop at 999999.
      spinners_[i]->SetLimits(0, i < 2 ? 9999 : 999999, 0);
    }
    // EndCondition 0 to 2 selects IDC_LOOP plus that offset, so the three ids must stay
    // consecutive in this order. The filter radios work the same way with FilterMode.
    CheckRadioButton(page_, IDC_LOOP, IDC_HOLD, IDC_LOOP + tex_->EndCondition());
    CheckRadioButton(page_, IDC_PYRAMIDAL, IDC_NOFILTER, IDC_PYRAMIDAL + tex_->FilterMode());
    EnableForLive(tex_->Live() != 0);
    Refresh();
  }

  void Refresh() {
    // Without an engine, the whole page is disabled and only the not-found text is set.
    if (!EngineBinding_IsBound()) {
      const char* s = TexStrings_Get(IDS_ENGINE_NOT_FOUND);
      SetDlgItemTextA(page_, IDC_ENGINE_TEXT, s ? s : "");
      EnableWindow(page_, 0);
      return;
    }
    ShowPath(tex_->Document().Path().c_str());
    EnableForLive(tex_->Live() != 0);
    spinners_[0]->SetValue(tex_->CustomWidth(), 0);
    spinners_[1]->SetValue(tex_->CustomHeight(), 0);
    spinners_[2]->SetValue(tex_->StartFrame(), 0);
    spinners_[3]->SetValue(tex_->Duration(), 0);
    ShowSize(tex_->Document().Width(), tex_->Document().Height());
    CheckRadioButton(page_, IDC_PYRAMIDAL, IDC_NOFILTER, IDC_PYRAMIDAL + tex_->FilterMode());
    CheckDlgButton(page_, IDC_TRACK_TIME, tex_->link.trackTime ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page_, IDC_CONSTRAIN, tex_->link.constrain ? BST_CHECKED : BST_UNCHECKED);
    SetUnwrapChecked(tex_->link.uvDisplay != 0);
    SetPaintChecked(tex_->link.paint != 0);
    // The size spinners are editable only with a custom size.
    bool custom = tex_->CustomSize() != 0;
    CheckDlgButton(page_, IDC_CUSTOM, custom ? BST_CHECKED : BST_UNCHECKED);
    spinners_[0]->Enable(custom);
    spinners_[1]->Enable(custom);
  }

  void EditorChanged() { TextureChanged(); }

  void OpenProject() {
    long size = VQ_GetLoadFormatsSize();
    // A size outside 0 to 1 MiB is treated as 0. The zeroed buffer has one byte more, and that
    // last byte is forced to zero after the engine writes.
    if (size < 0 || size > (1 << 20)) size = 0;
    std::vector<char> filter(size_t(size) + 1, 0);
    VQ_GetLoadFormats(filter.data());
    filter.back() = 0;
    char file[260] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = page_;
    ofn.hInstance = TexStrings_Instance();
    ofn.lpstrFilter = filter.data();
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Open Project";
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES;
    // On cancel nothing changes.
    if (!GetOpenFileNameA(&ofn)) return;
    tex_->SetPath(file);
    tex_->ReloadAt(time_);
    // The custom size is reset to the new project's width and height, keeping the custom flag.
    tex_->SetCustomSize(tex_->CustomSize(), tex_->Document().Width(), tex_->Document().Height());
    MarkStale();
  }

  void SizeChanged() {
    tex_->ReloadAt(time_);
    EditorChanged();
  }

  void Handle(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
      case WM_INITDIALOG: Init(); return;
      case WM_PAINT:
        if (stale_) {
          stale_ = false;
          ReloadDialog();
        }
        return;
      case kRefreshMessage:
        tex_->NotifyChanged();
        EditorChanged();
        return;
      case CC_SPINNER_CHANGE:
      case CC_SPINNER_BUTTONUP: {
        // A change message whose high word is nonzero is ignored; CC_SPINNER_BUTTONUP applies the
        // value.
        if (msg == CC_SPINNER_CHANGE && HIWORD(w) != 0) return;
        int id = int(LOWORD(w));
        auto value = [&](int i) { return spinners_[i]->GetIVal(); };
        // Width and height changes reload the frame, while start frame and duration are only
        // stored on the texture.
        if (id == IDC_WIDTH_SPIN) {
          tex_->SetCustomSize(tex_->CustomSize(), value(0), tex_->CustomHeight());
          SizeChanged();
        } else if (id == IDC_HEIGHT_SPIN) {
          tex_->SetCustomSize(tex_->CustomSize(), tex_->CustomWidth(), value(1));
          SizeChanged();
        } else if (id == IDC_START_SPIN) {
          tex_->SetStartFrame(value(2));
        } else if (id == IDC_DURATION_SPIN) {
          tex_->SetDuration(value(3));
        }
        return;
      }
      case WM_COMMAND: Command(int(LOWORD(w))); return;
      default: return;
    }
  }

  void Command(int id) {
    switch (id) {
      case IDC_CUSTOM: {
        bool on = IsDlgButtonChecked(page_, IDC_CUSTOM) == BST_CHECKED;
        tex_->SetCustomSize(on, tex_->CustomWidth(), tex_->CustomHeight());
        spinners_[0]->Enable(on);
        spinners_[1]->Enable(on);
        SizeChanged();
        break;
      }
      case IDC_TRACK_TIME: tex_->link.trackTime = IsDlgButtonChecked(page_, IDC_TRACK_TIME) == BST_CHECKED; break;
      case IDC_CONSTRAIN: tex_->link.constrain = IsDlgButtonChecked(page_, IDC_CONSTRAIN) == BST_CHECKED; break;
      case IDC_PROJECT:
        OpenProject();
        EditorChanged();
        break;
      // The button's check state after the click decides whether the link starts or ends.
      case IDC_EDIT: TexLink_Toggle(tex_, Button(IDC_EDIT) && Button(IDC_EDIT)->IsChecked()); break;
      case IDC_PYRAMIDAL:
      case IDC_SUMMED:
      case IDC_NOFILTER:
        CheckRadioButton(page_, IDC_PYRAMIDAL, IDC_NOFILTER, id);
        tex_->SetFilter(id - IDC_PYRAMIDAL);
        tex_->NotifyChanged();
        break;
      case IDC_LOOP:
      case IDC_PINGPONG:
      case IDC_HOLD: {
        CheckRadioButton(page_, IDC_LOOP, IDC_HOLD, id);
        // Only a change of the mapped time acts. Live, the app is moved to the new time; otherwise
        // the frame is reloaded.
        TimeValue before = tex_->Mapper().Map(time_);
        tex_->SetEndCondition(id - IDC_LOOP);
        TimeValue after = tex_->Mapper().Map(time_);
        if (after != before) {
          if (tex_->Live())
            TexLink_GoToTime(tex_, after, 0, 0);
          else
            tex_->ReloadAt(time_);
        }
        EditorChanged();
        break;
      }
      case IDC_UNWRAP: ViewportPaint_UvTransfer(tex_, Button(IDC_UNWRAP) && Button(IDC_UNWRAP)->IsChecked()); break;
      case IDC_UV:
        // The chosen fly-off becomes the UV axis, and the transfer is redone with the unwrap
        // button's state.
        if (ICustButton* uv = Button(IDC_UV)) tex_->link.uvAxis = uv->GetCurFlyOff();
        ViewportPaint_UvTransfer(tex_, Button(IDC_UNWRAP) && Button(IDC_UNWRAP)->IsChecked());
        break;
      case IDC_PAINT: ViewportPaint_Toggle(tex_); break;
      default: break;
    }
  }

  VQTex* tex_;
  IMtlParams* params_;
  [[maybe_unused]] HWND editor_;
  HWND page_ = nullptr;
  bool stale_ = false;
  bool inHandler_ = false;
  ParamDlg* uvRollup_ = nullptr;
  TimeValue time_ = 0;
  ICustButton* buttons_[5] = {};
  ISpinnerControl* spinners_[4] = {};
  HIMAGELIST images_ = nullptr;
};

}  // namespace

void TexRollup_RegisterResources(HINSTANCE instance) {
  RegisterDialogW32(instance, IDD_VQTEX, &kDialog);
  // 120 × 15 holds six 20 × 15 images, the size of each entry in the image list.
  RegisterBitmapW32(instance, kImageBitmap, 120, 15);
  RegisterBitmapW32(instance, kMaskBitmap, 120, 15);
}

ParamDlg* TexRollup_Create(VQTex* tex, HWND editor, IMtlParams* params) {
  // With no params, no dialog is made and the texture's rollup is left as it was.
  if (!params) return nullptr;
  auto* dlg = new TexParamDlg(tex, editor, params);
  tex->SetRollup(dlg);
  return dlg;
}

HWND TexRollup_Page(VQTex* tex) {
  // A rollup of any other type yields null.
  auto* dlg = dynamic_cast<TexParamDlg*>(tex->Rollup());
  return dlg ? dlg->Page() : nullptr;
}
