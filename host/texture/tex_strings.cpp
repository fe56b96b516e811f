/*
 * Keeps the plug-in's string table in code, registers it for the library's instance, and loads
 * entries by id into a buffer owned by each thread. TexStrings_Register must run first. Until it
 * stores the instance, every lookup returns null and message boxes show empty text. The message
 * box helper copies its text out of the buffer before it loads the caption, because both loads use
 * the same buffer.
 */
#include "tex_strings.h"

#include <cstring>

#include "hx_core.h"

namespace {

// Passed whole to RegisterStringTableW32. The entry count comes from the array's size, so an added
// entry is counted without other edits.
const StringResource kStrings[] = {
    {IDS_FILE_NOT_FOUND, "File not found"},
    {IDS_TEXTURE_ERROR, "Velmora Texture Error"},
    {IDS_CLASS_NAME, "Velmora"},
    {IDS_PARAMETERS, "Parameters"},
    {IDS_PARAM_NAME, "$#@$#$#@$#@"},
    {IDS_LIB_DESCRIPTION, "Orvani Velmora Texture"},
    {IDS_WIDTH, "Width"},
    {IDS_HEIGHT, "Height"},
    {IDS_TIME_PARAMETERS, "Time Parameters"},
    {IDS_CANNOT_START_APP,
     "Could not start Velmora. Velmora is not correctly installed, or your version of Velmora is incompatible with "
     "this program."},
    {IDS_ERROR, "Error."},
    {IDS_NO_SHARED_MEMORY, "Velmora communication error.\nNo shared memory found."},
    {IDS_TRANSFER_ERROR, "Error in Transfer (Texture side)"},
    {IDS_COMMUNICATION_ERROR, "Communication Error"},
    {IDS_CONNECTION_TERMINATED,
     "An error occurred while trying to communicate with Velmora.\nThe connection has been terminated."},
    {IDS_LIVE_CONNECTION_TIP, "Hexaform - Velmora Live Connection"},
    {IDS_COORDINATES, "Coordinates"},
    {IDS_NO_APP_INTERFACE,
     "Could not get Velmora interface. Velmora is not correctly installed, or your version of Velmora is "
     "incompatible with this program."},
    {IDS_PAINT_ALREADY_ACTIVE,
     "Viewport Paint is already active in another texture. Please close the active Viewport Paint first."},
    {IDS_ENGINE_NOT_FOUND, "Error: Orvani Velmora DLL Engine Not Found."},
};

HINSTANCE g_Instance = nullptr;
// The host may call from several threads; each has its own buffer.
thread_local char t_Buffer[256];

}  // namespace

void TexStrings_Register(HINSTANCE instance) {
  g_Instance = instance;
  RegisterStringTableW32(instance, kStrings, int(sizeof kStrings / sizeof kStrings[0]));
}

HINSTANCE TexStrings_Instance() { return g_Instance; }

const char* TexStrings_Get(UINT id) {
  // Before registration there is no instance to load from, so callers get null rather than an
  // empty string.
  if (!g_Instance) return nullptr;
  // LoadStringA returns the number of characters it copied, so a missing id gives zero and maps to
  // null. A string longer than the 256-byte buffer is cut to fit.
  return LoadStringA(g_Instance, id, t_Buffer, int(sizeof t_Buffer)) > 0 ? t_Buffer : nullptr;
}

void TexStrings_MessageBox(UINT textId, UINT captionId, int quiet) {
  // The caption's load would overwrite the text in the shared buffer.
  char text[sizeof t_Buffer] = "";
  // A missing text leaves the box empty instead of failing.
  if (const char* s = TexStrings_Get(textId)) std::strcpy(text, s);
  const char* caption = TexStrings_Get(captionId);
  // Both strings are loaded even when quiet; only the box is skipped.
  if (quiet) return;
  Interface* ip = GetCOREInterface();
  // Without the host interface the box has no owner window. A missing caption is shown as empty.
  MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr, text, caption ? caption : "", MB_OK);
}
