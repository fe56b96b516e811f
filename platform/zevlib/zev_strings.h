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

// Writes one formatted line to the debug log. The log goes to the file named
// by the environment variable ZEV_LOG ("-" for standard error) and nowhere
// else when it is unset; the last line is always kept for LastLogLineZev.
void HdcMessageRun(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The last line written (test support); copied into out, cut to fit.
void LastLogLineZev(char* out, int outSize);
