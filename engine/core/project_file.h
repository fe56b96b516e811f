// Project files (.vqp): a "KROB" container of chunks holding the header, the
// footage reference, clone-source documents, channel records, painted
// frames, output options and objects. The engine reads whole projects and
// writes object records.
#pragma once
#include <cstdint>

#include "zev_clip.h"
#include "zev_file.h"
#include "zev_filespec.h"
#include "zev_layout.h"

struct ObjectNode;
class Shape;

// The "DHDR" chunk: 392 bytes, every integer big-endian in the file until
// ProjectHeader_FromFile converts it. 16.16 values are fixed point; colour
// components are 16-bit fractions of 65535.
struct ProjectHeader {
  int32_t major;
  int32_t minor;
  int32_t optionsFlag;        // 1: apply the stored output and filter options
  uint8_t reserved0[64];
  int32_t width;
  int32_t height;
  int32_t frameCount;
  int32_t currentObjectId;
  int32_t currentFrame;
  int32_t documentFlags;
  int32_t newObjectFirst;
  int32_t newObjectLast;
  uint16_t background[4];     // red, green, blue, alpha
  int32_t unused0[2];
  int32_t footageStart;
  int32_t footageEnd;
  int32_t frameRate;          // 16.16
  int32_t footageRate;        // 16.16
  int32_t fieldMode;
  int32_t footageClipField0;
  int32_t alphaMode;
  int32_t footageClipField1;
  uint16_t footageBackground[3];
  uint16_t unused1;
  int32_t pixelAspect;        // 16.16, 0 means 1.0
  int32_t secondAlpha;
  int32_t footageFrameCount;  // used when > 0
  uint8_t reserved1[8];
  int32_t outputFirst;
  int32_t outputLast;
  int32_t outputAlphaMode;
  int32_t outputFieldMode;
  int32_t outputClipField0;
  int32_t outputSecondAlpha;
  int32_t outputClipField1;
  uint16_t outputBackground[3];
  uint16_t unused2;
  int32_t outputPixelAspect;  // 16.16
  int32_t outputClipField2;
  int32_t outputClipField3;
  int32_t outputClipField4;   // version 2.4 and later
  int32_t outputWidth;        // version 2.4 and later
  int32_t outputHeight;       // version 2.4 and later
  uint8_t reserved2[20];
  int32_t footageOffset;
  int32_t footageLastFrame;
  int32_t unused3;
  int32_t viewSettings[7];    // version 2.8 and later; there is no view here
  uint8_t reserved3[88];
};
ZEV_LAYOUT(ProjectHeader, width, 76, 76);
ZEV_LAYOUT(ProjectHeader, background, 108, 108);
ZEV_LAYOUT(ProjectHeader, footageStart, 124, 124);
ZEV_LAYOUT(ProjectHeader, fieldMode, 140, 140);
ZEV_LAYOUT(ProjectHeader, footageBackground, 156, 156);
ZEV_LAYOUT(ProjectHeader, pixelAspect, 164, 164);
ZEV_LAYOUT(ProjectHeader, footageFrameCount, 172, 172);
ZEV_LAYOUT(ProjectHeader, outputFirst, 184, 184);
ZEV_LAYOUT(ProjectHeader, outputBackground, 212, 212);
ZEV_LAYOUT(ProjectHeader, outputPixelAspect, 220, 220);
ZEV_LAYOUT(ProjectHeader, outputClipField4, 232, 232);
ZEV_LAYOUT(ProjectHeader, outputHeight, 240, 240);
ZEV_LAYOUT(ProjectHeader, footageOffset, 264, 264);
ZEV_LAYOUT(ProjectHeader, viewSettings, 276, 276);
ZEV_LAYOUT(ProjectHeader, reserved3, 304, 304);
ZEV_SIZE(ProjectHeader, 392, 392);

// What record readers of a project consult while it is read. The version
// stays after the read.
struct ProjectReadState {
  int32_t major;
  int32_t minor;
  int32_t optionsFlag;
  double loadScaleX;  // 1.0
  double loadScaleY;  // 1.0
  int32_t idMark;     // 0 at the start of every read
};
extern ProjectReadState g_ProjectRead;
// The file being read holds version major.minor or a later one.
inline int ProjectVersion_AtLeast(int32_t major, int32_t minor) {
  return g_ProjectRead.major > major || (g_ProjectRead.major == major && g_ProjectRead.minor >= minor);
}

enum : int32_t {
  PROJECT_NEWEST_MAJOR = 2,
  PROJECT_NEWEST_MINOR = 11,
  PROJECT_MAX_GROUP_DEPTH = 32,  // nesting of group objects a file may hold
  PROJECT_NAME_MAX = 255,        // object name characters
  PROJECT_MODULE_NAME_MAX = 1023,
};

// Converts the header's integer fields from big-endian in place.
void ProjectHeader_FromFile(ProjectHeader* header);
// The same conversion the other way, for writing a header.
inline void ProjectHeader_ToFile(ProjectHeader* header) { ProjectHeader_FromFile(header); }

// 1 loaded: the new main document is current and every document of the load
// is in the engine's document list. *isProject (may be null) is 0 at once
// and 1 as soon as the header chunk was found.
int Project_Read(ZevFileInfo* file, ZevFileSpec* spec, int* isProject);
// While a project is read, the pool its objects and shapes are made from
// (their blocks are freed one by one like any other); null otherwise.
struct ZevPool* Project_ReadPool();
int Project_Open(ZevFileSpec* spec, int* isProject);

// Reads a "FRMS" record of length bytes at the file position: the clip's
// frame map and the painted frames, each copied into a private temporary
// file. frameBytes is one frame's size (the document's width x height x 4).
int FrameMap_Read(ZevFileInfo* file, int64_t length, ZevClip* clip, int64_t frameBytes);

// One object record ("OBJT" data of length bytes at the file position); 0
// when the object was left out. The file is left at the record's end.
int Object_Read(ZevFileInfo* file, Shape* parentGroup, int64_t length);
// An "OBJT" chunk; 1 also for a null node.
int Object_Write(ZevFileInfo* file, ObjectNode* node);

