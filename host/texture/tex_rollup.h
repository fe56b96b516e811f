// The texture's parameter rollup in the material editor: project, size,
// time mapping and filtering, the document's size, and the buttons of the
// live link and of viewport painting. Built from the dialog table 1062.
#pragma once
#include "hexaform.h"

class VQTex;

enum TexRollupControl : int {
  IDD_VQTEX = 1062,
  IDC_PROJECT = 1033,
  IDC_EDIT = 1034,
  IDC_ENGINE_TEXT = 1016,
  IDC_DOC_WIDTH = 1010,
  IDC_DOC_HEIGHT = 1011,
  IDC_CUSTOM = 1006,
  IDC_WIDTH_EDIT = 1159,
  IDC_WIDTH_SPIN = 1160,
  IDC_HEIGHT_EDIT = 1161,
  IDC_HEIGHT_SPIN = 1162,
  IDC_LOOP = 1119,
  IDC_PINGPONG = 1120,
  IDC_HOLD = 1121,
  IDC_PYRAMIDAL = 1035,
  IDC_SUMMED = 1036,
  IDC_NOFILTER = 1037,
  IDC_START_EDIT = 1163,
  IDC_START_SPIN = 1164,
  IDC_DURATION_EDIT = 1165,
  IDC_DURATION_SPIN = 1166,
  IDC_TRACK_TIME = 1015,
  IDC_UNWRAP = 1267,
  IDC_UV = 1268,
  IDC_PAINT = 1269,
  IDC_CONSTRAIN = 1017,
};
// Posted to the page to refresh it.
constexpr UINT kRefreshMessage = 2991;
constexpr COLORREF kCheckedHighlight = 0xC0FFC0;
constexpr int kImageBitmap = 104, kMaskBitmap = 103;

// The dialog table and bitmaps, registered for the library's instance.
void TexRollup_RegisterResources(HINSTANCE instance);
// Makes the rollup for the texture; the texture keeps it as its rollup.
ParamDlg* TexRollup_Create(VQTex* tex, HWND editor, IMtlParams* params);
// The page window of a texture's open rollup (null when none).
HWND TexRollup_Page(VQTex* tex);
