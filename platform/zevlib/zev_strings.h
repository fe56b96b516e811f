// The string catalog and the debug log.
#pragma once
#include "zev_layout.h"

// The texts a program hands to InitZev: count entries, each an id and the
// offset of its NUL-terminated text in pool.
struct ZevStringCatalog {
  int32_t count;
  const int32_t* ids;
  const int32_t* offsets;
  const char* pool;
};

void SetStringCatalogZev(const ZevStringCatalog* catalog);
// The text of the first entry with this id; "" when there is none.
const char* GetStringZev(uint32_t id);
// A number that changes whenever the catalog is set, for callers that keep
// texts they looked up.
uint32_t StringCatalogGenerationZev();

// Writes one formatted line to the debug log through WriteDebugLogLineZev;
// the last line is always kept, as formatted, for LastLogLineZev.
void HdcMessageRun(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line to the debug log: the file named by the environment
// variable ZEV_LOG ("-" for standard error; nowhere when it is unset or
// empty), shown through PrintableText. The file is opened for each line, so
// a log removed while a program runs starts again. A log that cannot be
// written (its folder missing, a folder in its place, no permission, a full
// disk) is named in a warning on standard error (see zev_settings.h) and the
// lines go nowhere, as without ZEV_LOG.
void WriteDebugLogLineZev(const char* line);
// The last line written (test support); copied into out, cut to fit.
void LastLogLineZev(char* out, int outSize);

// Why a file was refused, in words for the user: the clip layer and the
// format modules note the system error or the limit that refused a file
// they were asked to open ("a 70000x70000 screen needs ... bytes a frame,
// beyond the limit of ..."). One note a thread, the last one kept; a clip
// open starts by clearing it, so after a failed open it holds that open's
// reason, or "" when none was noted.
void NoteRefusalZev(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClearRefusalZev();
// The note into out, cut to fit.
void LastRefusalZev(char* out, int outSize);
