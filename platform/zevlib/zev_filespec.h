// File specs: a file named by its full path. The folder and name parts are
// split at the last '/'.
#pragma once
#include "zev_layout.h"
#include "zev_tags.h"

struct ZevFileInfo;

struct ZevFileSpec {
  char* path;  // owned
};

ZevFileSpec* MakeFileSpecZev(const char* path);  // null for null or empty path
ZevFileSpec* CopyFileSpecZev(const ZevFileSpec* spec);
void FreeFileSpecZev(ZevFileSpec* spec);
// The name part of a path (after its last '/'); the whole path when it has
// no folder. Points into the given string.
const char* GetFileNameZev(const char* path);
const char* GetFileNameZev(const ZevFileSpec* spec);
// Writes the folder part of the spec (no trailing '/'; "/" for the root, ""
// when there is none) into out; 0 when it does not fit.
int GetPathZev(const ZevFileSpec* spec, char* out, int outSize);

// File-spec records, as projects store them: a big-endian length of what
// follows, big-endian flags (bit 0: one frame of a numbered sequence), a
// big-endian path length and the path's bytes (no NUL; at most 4096).
enum : Tag {
  ZEV_SPEC_IS_SEQUENCE = 0xB01,     // int32_t* out: the record names a sequence
  ZEV_SPEC_SEQUENCE_TABLE = 0xB02,  // const int32_t*: the sequence's frame numbers, or null
  ZEV_SPEC_TABLE_USED = 0xB03,      // int32_t* out: a sequence whose frame table is to be used
  ZEV_SPEC_FRAME_COUNT = 0xB04,     // int32_t: frames of the sequence
  ZEV_SPEC_BASE_FOLDER = 0xB05,     // const ZevFileSpec*: folder for relative paths and searching
  ZEV_SPEC_FOUND_ELSEWHERE = 0xB06, // int32_t* out: found in the base folder, not where stored
  ZEV_SPEC_SEARCH = 0xB07,          // int32_t: nonzero: the file must exist (searched for)
};

// Reads one record and leaves the file after it. A relative path is taken
// against the base folder. With ZEV_SPEC_SEARCH the file (for a sequence its
// first frame, by the table when one is given) must exist where stored, or
// else a file of the same name in the base folder is taken; null when
// neither exists, or when the record is malformed or truncated.
ZevFileSpec* ReadFileSpecZev(ZevFileInfo* file, const TagItem* tags);
int WriteFileSpecZev(ZevFileInfo* file, const ZevFileSpec* spec, int isSequence);

// Notes (NoteRefusalZev) why path is no regular file to open: "<path> was
// not found", or what it is instead (a folder, a FIFO, a device, a link that
// leads nowhere or loops). Looks without opening, so a FIFO cannot block.
void NoteNotAFileZev(const char* path);

// The file name of frame number `number` of the sequence that name belongs
// to: its last run of digits replaced by the number with at least as many
// digits, or four digits put before the extension when it has none. 0 when
// out is too small.
int SequenceNumber_to_Name(const char* name, int32_t number, char* out, int outSize);
// The number in the last run of digits of a file name and how many digits
// it has; 0 when the name has no digits (or more than nine).
int SequenceNumberOfNameZev(const char* name, int32_t* number, int32_t* digits);
