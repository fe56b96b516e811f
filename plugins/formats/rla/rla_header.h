// The RLA file header: a 740-byte big-endian record in front of the
// offset table, read and written field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "zev_layout.h"

constexpr int kRlaHeaderSize = 740;
// The writer stores width - 1 and height - 1 in 16-bit window fields, and a
// reader needs a bound before it sizes its tables: both hold to this.
constexpr int32_t kRlaMaxDimension = 32768;
// Every scanline steps over all matte records to reach the G-buffer planes;
// a count beyond this is no real file and would only multiply that work.
constexpr int32_t kRlaMaxMatteChannels = 255;

struct RlaHeader {
  int16_t windowLeft;
  int16_t windowRight;
  int16_t windowBottom;
  int16_t windowTop;
  int16_t activeLeft;
  int16_t activeRight;
  int16_t activeBottom;
  int16_t activeTop;
  int16_t frame;
  int16_t storageType;    // 0 or 1
  int16_t colorChannels;
  int16_t matteChannels;
  int16_t auxChannels;
  int16_t revision;
  char gamma[16];
  char redPrimary[24];
  char greenPrimary[24];
  char bluePrimary[24];
  char whitePoint[24];
  int32_t jobNumber;
  char name[128];
  char description[128];
  char program[64];       // a G-buffer letter list in parentheses
  char machine[32];
  char user[32];
  char date[20];
  char aspect[24];
  char aspectRatio[8];    // width over height of the whole image
  char channel[32];       // begins with "rgb"
  int16_t field;
  char time[12];
  char filter[32];
  int16_t channelBits;
  int16_t matteType;      // 0 or 1
  int16_t matteBits;
  int16_t auxType;
  int16_t auxBits;
  char aux[32];
  uint8_t space[36];
  int32_t next;
};
ZEV_LAYOUT(RlaHeader, storageType, 18, 18);
ZEV_LAYOUT(RlaHeader, matteChannels, 22, 22);
ZEV_LAYOUT(RlaHeader, revision, 26, 26);
ZEV_LAYOUT(RlaHeader, gamma, 28, 28);
ZEV_LAYOUT(RlaHeader, redPrimary, 44, 44);
ZEV_LAYOUT(RlaHeader, whitePoint, 116, 116);
ZEV_LAYOUT(RlaHeader, jobNumber, 140, 140);
ZEV_LAYOUT(RlaHeader, name, 144, 144);
ZEV_LAYOUT(RlaHeader, description, 272, 272);
ZEV_LAYOUT(RlaHeader, program, 400, 400);
ZEV_LAYOUT(RlaHeader, machine, 464, 464);
ZEV_LAYOUT(RlaHeader, user, 496, 496);
ZEV_LAYOUT(RlaHeader, date, 528, 528);
ZEV_LAYOUT(RlaHeader, aspect, 548, 548);
ZEV_LAYOUT(RlaHeader, aspectRatio, 572, 572);
ZEV_LAYOUT(RlaHeader, channel, 580, 580);
ZEV_LAYOUT(RlaHeader, field, 612, 612);
ZEV_LAYOUT(RlaHeader, time, 614, 614);
ZEV_LAYOUT(RlaHeader, filter, 626, 626);
ZEV_LAYOUT(RlaHeader, channelBits, 658, 658);
ZEV_LAYOUT(RlaHeader, matteType, 660, 660);
ZEV_LAYOUT(RlaHeader, auxType, 664, 664);
ZEV_LAYOUT(RlaHeader, aux, 668, 668);
ZEV_LAYOUT(RlaHeader, space, 700, 700);
ZEV_LAYOUT(RlaHeader, next, 736, 736);
ZEV_SIZE(RlaHeader, 740, 740);

// One G-buffer letter of the program text's list.
struct RlaGBufferLetter {
  char letter;
  uint32_t channel;  // GBufferChannels bit
  int32_t format;    // GBufferFormat the reader allocates
  int32_t planes;    // byte planes a scanline holds for it
};
// The letter's entry, or null for a character that names no channel.
const RlaGBufferLetter* RLA_FindLetter(char c);
// The eight channels in the order the reader fills them: Z E O U N R C B.
extern const RlaGBufferLetter kRlaLetters[8];

// What a reader takes from an accepted header.
struct RlaImageInfo {
  int32_t width;
  int32_t height;
  int32_t matteChannels;   // 0 or more
  double pixelAspect;
  bool hasLetterList;      // the program text holds a '('
  char letters[64];        // the letter list, NUL-terminated
  uint32_t gbufferChannels;
};

// Decodes the 740 header bytes; 0 when fewer than that are given.
int RLA_ParseHeader(const uint8_t* bytes, size_t size, RlaHeader* header);
// Encodes the header into exactly kRlaHeaderSize bytes.
void RLA_FormatHeader(const RlaHeader& header, uint8_t* out);
// Checks storage type, matte type, channel text and the size; fills info.
// 0 refuses the file.
int RLA_CheckHeader(const RlaHeader& header, RlaImageInfo* info);

// The header the writer stores for an image of this size; name is the
// file-name part of the path, when the local time at which it is written.
void RLA_MakeHeader(RlaHeader* header, int32_t width, int32_t height, bool matte, double pixelAspect,
                    const char* name, const struct tm& when);

// Text of an 8-byte aspect-ratio field: "%.5f" when it fits, else fewer
// decimals; a ratio that is not a positive finite number is written as 1.
void RLA_FormatAspectRatio(double ratio, char out[8]);
// The number an aspect-ratio field holds; 0 when it holds none that is
// positive and finite.
double RLA_ParseAspectRatio(const char field[8]);
