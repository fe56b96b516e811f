/*
 * Small helpers for strings, angles and memory; engine objects are allocated from the engine heap
 * with zero fill.
 */
#include "utilities.h"

#include <cmath>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "zev_clip.h"
#include "zev_memory.h"

char* String_Dup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocMemoryZev(n, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

int String_CountItems(const char* text) {
  if (!text) return 0;
  // An empty string counts as one item: "a,b|c" gives 3, and "" gives 1.
  int count = 1;
  for (const char* p = text; *p; ++p)
    if (*p == ',' || *p == '|') ++count;
  return count;
}

void PString_ToC(char* buffer) {
  if (!buffer) return;
  size_t n = static_cast<unsigned char>(buffer[0]);
  std::memmove(buffer, buffer + 1, n);
  buffer[n] = 0;
}

void String_Ellipsize(char* text, int n) {
  if (!text) return;
  // Below 4 the dots would start before the text.
  if (n < 4) n = 4;
  int len = static_cast<int>(std::strlen(text));
  if (len <= n) return;
  // With length 10 and n 6: d is 2, h is 5 and i is 1; the dots go at 1 to 3, and the characters
  // from 8 on move to 4, leaving 6 characters.
  int d = (len - n) / 2;
  int h = len / 2;
  int i = h - d - 2;
  text[i] = text[i + 1] = text[i + 2] = '.';
  // The tail (NUL included) follows the dots.
  int from = h + d + 1;
  std::memmove(text + i + 3, text + from, static_cast<size_t>(len - from + 1));
}

double Angle_FromVectorAspect(double dx, double dy, double aspect) {
  // The constants are the ones the stored projects were made with.
  if (dx == 0) return dy < 0 ? 1.5708 : 4.71239;
  double a = std::atan(std::fabs(dy / (aspect * dx)));
  if (dx > 0) return dy > 0 ? 6.283185 - a : a;
  return dy >= 0 ? 3.14159 + a : 3.14159 - a;
}

double Angle_FromVector(double dx, double dy) {
  double aspect = 1.0;
  if (Document* doc = Document_Current())
    if (doc->clip && doc->clip->pixelAspect > 0 && std::isfinite(doc->clip->pixelAspect))
      aspect = doc->clip->pixelAspect;
  return Angle_FromVectorAspect(dx, dy, aspect);
}

void Memory_FreeIfSet(void* block) {
  if (block) FreeMemoryZev(block);
}

void* EngineAllocated::operator new(size_t size) noexcept { return AllocMemoryZev(size, MEMF_CLEAR); }
void EngineAllocated::operator delete(void* block) noexcept { FreeMemoryZev(block); }
