// The texture plug-in's string table and its message boxes.
#pragma once
#include "win32.h"

enum TexStringId : UINT {
  IDS_FILE_NOT_FOUND = 1,
  IDS_TEXTURE_ERROR = 2,
  IDS_CLASS_NAME = 3,
  IDS_PARAMETERS = 4,
  IDS_PARAM_NAME = 5,
  IDS_LIB_DESCRIPTION = 6,
  IDS_WIDTH = 7,
  IDS_HEIGHT = 8,
  IDS_TIME_PARAMETERS = 9,
  IDS_CANNOT_START_APP = 10,
  IDS_ERROR = 11,
  IDS_NO_SHARED_MEMORY = 12,
  IDS_TRANSFER_ERROR = 13,
  IDS_COMMUNICATION_ERROR = 14,
  IDS_CONNECTION_TERMINATED = 15,
  IDS_LIVE_CONNECTION_TIP = 16,
  IDS_COORDINATES = 17,
  IDS_NO_APP_INTERFACE = 18,
  IDS_PAINT_ALREADY_ACTIVE = 19,
  IDS_ENGINE_NOT_FOUND = 20,
};

// Registers the table for the library's instance (at attach).
void TexStrings_Register(HINSTANCE instance);
HINSTANCE TexStrings_Instance();
// The string loaded into the string buffer (each call overwrites it); null
// when the instance is not yet known or the id does not exist.
const char* TexStrings_Get(UINT id);
// Shows text and caption with an OK button owned by the host's main window,
// unless quiet (a render is running).
void TexStrings_MessageBox(UINT textId, UINT captionId, int quiet);
