// The live-editing link: a texture hands its project to the paint
// application over COM and shows the paint application's current frame,
// which comes back through a named file mapping when the paint application
// calls DoTransfer on the plug-in's callback object (TextureApp).
#pragma once
#include <cstdint>

#include "com.h"
#include "hx_types.h"
#include "link_ids.h"

class VQTex;

// The callback interface the paint application calls.
class ICTextureApp : public IUnknown {
 public:
  virtual HRESULT Beep(int32_t frequency, int32_t duration) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT DoTransfer() = 0;
  virtual HRESULT SaveEvent(BSTR filename) = 0;
  virtual HRESULT GetTime(double* time) = 0;
  virtual HRESULT SetTime(double time) = 0;
  // pApp must be the token this plug-in issued to this very object (see
  // TexLink_Bind); any other value changes nothing.
  virtual HRESULT SetThis(int32_t pApp) = 0;
};

// Library attach and detach: registration, COM, the class object.
void TexLink_ComStart(HINSTANCE instance, const char* ownPath);
void TexLink_ComStop();
int TexLink_LockCount();

// Issues a fresh token for the callback object and binds it to tex through
// SetThis; false when the object is not this plug-in's.
bool TexLink_Bind(IUnknown* callback, VQTex* tex);
// The texture a callback object is bound to (null when none).
VQTex* TexLink_BoundTexture(IUnknown* callback);

// Texture operations.
void TexLink_TextureMade(VQTex* tex);
void TexLink_TextureGone(VQTex* tex);
// The "Edit..." button: connect when pressed, else end the link.
void TexLink_Toggle(VQTex* tex, bool pressed);
bool TexLink_Connect(VQTex* tex);
void TexLink_UserDisconnect(VQTex* tex);
void TexLink_Cleanup(VQTex* tex);
// t in mapped ticks; sent only with track time on or when forced.
void TexLink_GoToTime(VQTex* tex, TimeValue mapped, int32_t flag, int forced);
// The paint application's document size; false when a call fails.
bool TexLink_AppSize(VQTex* tex, int32_t* width, int32_t* height);
// A call to the paint application's EditorApp; a reply without the values
// asked for counts as a failed call.
HRESULT TexLink_Call(VQTex* tex, uint32_t slot, const ComArgs& in, ComArgs* out = nullptr);
// Beep(2000, 200) and message 15 with caption 14.
void TexLink_ReportFailure(VQTex* tex, int quiet);
// The paint application may end the link (Disconnect) while a call of the
// texture's waits for its answer: the link's cleanup has then run. A caller
// takes a mark before its calls and, when the link ended since, has nothing
// left to do or report.
uint32_t TexLink_Mark(const VQTex* tex);
bool TexLink_EndedSince(const VQTex* tex, uint32_t mark);

// How long waiting for a ready paint application may take.
constexpr int kReadyWaitMs = 5000;
// Frames larger than this on a side are refused.
constexpr int32_t kMaxTransferSide = 8192;
