// Viewport painting and UV transfer: a host command mode turns mouse
// strokes on the selected object into texture coordinates and those into
// brush strokes in the paint application's document; "Unwrap Selected"
// sends the texture layout of the selected meshes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hexaform.h"

class VQTex;

constexpr int kPaintModeId = 735939;
constexpr int kPaintCursorId = 103;

// The Paint button.
void ViewportPaint_Toggle(VQTex* tex);
void ViewportPaint_SetPainting(VQTex* tex, bool on);
void ViewportPaint_End();
void ViewportPaint_TextureGone(VQTex* tex);
// The paint command mode (shared by all textures).
CommandMode* ViewportPaint_Mode();

// A seam step from face a to face f of the mesh is allowed (see the
// mouse procedure).
bool ViewportPaint_SeamAllows(const Mesh& mesh, int a, int f, bool constrain);
// Document position of texture coordinates: x = fmod(u, 1) W,
// y = H - fmod(v, 1) H.
void ViewportPaint_StrokePosition(double u, double v, int32_t width, int32_t height, double* x, double* y);
// kind 0 begin, 1 continue, 2 end; 1 when sent.
int ViewportPaint_Stroke(VQTex* tex, int kind, float u, float v);
// The layout of the faces (selected ones when any is selected) with the
// axis pair: 24 bytes a face; the face count in *faces.
std::vector<uint8_t> ViewportPaint_Layout(const Mesh& mesh, int axis, int32_t* faces);
// The "Unwrap Selected" button (pressedIn: the button's state now).
void ViewportPaint_UvTransfer(VQTex* tex, bool pressedIn);
// Names made for layout mappings: pseudo-random digits and the suffix,
// created exclusively (retried on a clash). Exposed for tests.
std::string ViewportPaint_NewMappingName();
