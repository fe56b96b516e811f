// The format-module protocol: the descriptor a module fills at ENTRYPOINT1,
// its callbacks, and the per-clip options block. Modules are built apart
// from ZevLib and the engine, so every offset here is part of the interface.
#pragma once
#include "zev_bitmap.h"
#include "zev_clip.h"
#include "zev_gbuffer.h"
#include "zev_layout.h"
#include "zev_list.h"
#include "zev_memory.h"

// Four-character codes: first character in the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
// Extension codes: up to three lower-case characters, first highest, low byte 0.
constexpr uint32_t ExtensionCode(char a, char b, char c) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8;
}
constexpr uint32_t kAnyCode = FourCC(' ', ' ', ' ', ' ');

struct FormatModuleDesc;
struct FormatModuleOptions;

struct FormatTypePair {
  uint32_t type;
  uint32_t creator;
};
static_assert(sizeof(FormatTypePair) == 8, "FormatTypePair size");

typedef int (*FormatOpenFn)(ZevClip* clip);
typedef void (*FormatCloseFn)(ZevClip* clip);
typedef int (*FormatBeginWriteFn)(ZevClip* clip);
typedef int (*FormatReadyFn)(ZevClip* clip);
typedef int (*FormatFrameFn)(ZevClip* clip, ZevBitmap* bitmap, int32_t frame, ZevRect* area);
typedef int (*FormatReadGBuffersFn)(ZevClip* clip, int32_t unused, uint32_t channels, ZevGBufferArray* array);
typedef int (*FormatOptionsFn)(ZevClip* clip);
typedef int (*FormatMatchFileFn)(FormatModuleDesc* desc, int32_t unused, uint32_t creator, uint32_t type,
                                 uint32_t extension);
typedef uint32_t (*FormatCapabilitiesFn)(FormatModuleDesc* desc);

struct FormatModuleDesc {
  Node node;                  // ZevLib's list node; node.name is the module's name
  uintptr_t zevPrivate[2];    // ZevLib's: the loaded library
  int32_t one;                // 1 in every module
  int32_t zero;               // 0 in every module
  int32_t limitA;             // 32767 in every module
  int32_t limitB;             // 32767 in every module
  uint32_t FileType;
  uint32_t FileCreator;
  int32_t TypePairCount;
  FormatTypePair* TypePairs;  // AllocMemoryZev, owned by the descriptor
  uintptr_t zevPrivate2[2];
  int32_t ExtensionCount;
  uint32_t* Extensions;       // AllocMemoryZev, owned by the descriptor
  uintptr_t zevPrivate3[6];
  FormatOpenFn Open;
  FormatCloseFn Close;
  FormatBeginWriteFn BeginWrite;
  FormatReadyFn Ready;
  FormatReadyFn Ready2;
  FormatFrameFn ReadFrame;
  FormatFrameFn WriteFrame;
  FormatReadGBuffersFn ReadGBuffers;  // null: no G-buffer channels
  FormatOptionsFn Options;            // null: no options panel
  uintptr_t unused84;
  FormatMatchFileFn MatchFile;
  FormatCapabilitiesFn Capabilities;
  FormatCapabilitiesFn Capabilities2;
};
ZEV_LAYOUT(FormatModuleDesc, node.name, 0x0C, 0x18);
ZEV_LAYOUT(FormatModuleDesc, one, 0x18, 0x30);
ZEV_LAYOUT(FormatModuleDesc, FileType, 0x28, 0x40);
ZEV_LAYOUT(FormatModuleDesc, FileCreator, 0x2C, 0x44);
ZEV_LAYOUT(FormatModuleDesc, TypePairCount, 0x30, 0x48);
ZEV_LAYOUT(FormatModuleDesc, TypePairs, 0x34, 0x50);
ZEV_LAYOUT(FormatModuleDesc, ExtensionCount, 0x40, 0x68);
ZEV_LAYOUT(FormatModuleDesc, Extensions, 0x44, 0x70);
ZEV_LAYOUT(FormatModuleDesc, Open, 0x60, 0xA8);
ZEV_LAYOUT(FormatModuleDesc, Ready, 0x6C, 0xC0);
ZEV_LAYOUT(FormatModuleDesc, ReadGBuffers, 0x7C, 0xE0);
ZEV_LAYOUT(FormatModuleDesc, Options, 0x80, 0xE8);
ZEV_LAYOUT(FormatModuleDesc, MatchFile, 0x88, 0xF8);
ZEV_LAYOUT(FormatModuleDesc, Capabilities2, 0x90, 0x108);
ZEV_SIZE(FormatModuleDesc, 0x94, 0x110);

// The per-clip options block; data points at bytes when they are inline.
struct FormatModuleOptions {
  uint8_t* data;
  int32_t size;
  uint8_t bytes[4];  // the module's own bytes start here (size may exceed 4)
};
ZEV_LAYOUT(FormatModuleOptions, size, 0x04, 0x08);
ZEV_LAYOUT(FormatModuleOptions, bytes, 0x08, 0x0C);

// Capability bits of the low byte of Capabilities. The engine reads the
// loadable and hidden bits; the clip layer's tools read the many-frames bit:
// the module writes every frame of a clip into one file (an animation)
// rather than one file a frame.
enum : uint32_t {
  FORMAT_CAP_MANY_FRAMES = 0x02,
  FORMAT_CAP_LOADABLE = 0x04,
  FORMAT_CAP_HIDDEN = 0x80,
};

typedef int (*FormatEntryFn)(FormatModuleDesc* desc);

#define FORMAT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The one matching rule every module applies: a type pair matches when its
// type equals the given type or is four blanks and its creator equals the
// given creator or is four blanks; else an extension code must be equal.
inline int FormatModule_MatchRule(const FormatModuleDesc* desc, uint32_t creator, uint32_t type,
                                  uint32_t extension) {
  for (int32_t i = 0; i < desc->TypePairCount; ++i) {
    const FormatTypePair& p = desc->TypePairs[i];
    if ((p.type == type || p.type == kAnyCode) && (p.creator == creator || p.creator == kAnyCode)) return 1;
  }
  for (int32_t i = 0; i < desc->ExtensionCount; ++i)
    if (desc->Extensions[i] == extension) return 1;
  return 0;
}

// The MatchFile callback of every module.
inline int FormatModule_MatchFile(FormatModuleDesc* desc, int32_t, uint32_t creator, uint32_t type,
                                  uint32_t extension) {
  return FormatModule_MatchRule(desc, creator, type, extension);
}

// The part of ENTRYPOINT1 that every module shares: the name, the fixed
// words, the file type (the creator is four blanks), the accepted type pairs
// and the extension codes. On failure everything, the descriptor included,
// is freed and the answer is 0, as the entry must answer then.
inline int FormatModule_Describe(FormatModuleDesc* desc, const char* name, uint32_t fileType,
                                 const FormatTypePair* pairs, int32_t pairCount, const uint32_t* extensions,
                                 int32_t extensionCount) {
  if (!AddName(&desc->node, name)) {
    FreeMemoryZev(desc);
    return 0;
  }
  desc->one = 1;
  desc->zero = 0;
  desc->limitA = 32767;
  desc->limitB = 32767;
  desc->FileType = fileType;
  desc->FileCreator = kAnyCode;
  desc->TypePairCount = pairCount;
  desc->TypePairs = static_cast<FormatTypePair*>(AllocMemoryZev(sizeof(FormatTypePair) * size_t(pairCount), 0));
  if (!desc->TypePairs) {
    FreeName(&desc->node);
    FreeMemoryZev(desc);
    return 0;
  }
  for (int32_t i = 0; i < pairCount; ++i) desc->TypePairs[i] = pairs[i];
  desc->ExtensionCount = extensionCount;
  desc->Extensions = static_cast<uint32_t*>(AllocMemoryZev(sizeof(uint32_t) * size_t(extensionCount), 0));
  if (!desc->Extensions) {
    FreeMemoryZev(desc->TypePairs);
    FreeName(&desc->node);
    FreeMemoryZev(desc);
    return 0;
  }
  for (int32_t i = 0; i < extensionCount; ++i) desc->Extensions[i] = extensions[i];
  return 1;
}
