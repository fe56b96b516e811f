// The engine's small string, memory and angle functions.
#pragma once
#include <cstddef>

// A copy in the engine's heap; null for null or when memory is exhausted.
char* String_Dup(const char* text);
// 0 for null, else 1 + the number of ',' and '|' separators.
int String_CountItems(const char* text);
// A length-prefixed string (first byte the length) becomes a C string in
// place.
void PString_ToC(char* buffer);
// Shortens a text longer than n in place to about n characters by putting
// "..." in its middle. n below 4 is treated as 4, so the dots never start
// before the text.
void String_Ellipsize(char* text, int n);
// The angle of a vector in radians, 0 to 2 pi, with the y axis pointing down;
// dx is first multiplied by the current document's pixel aspect.
double Angle_FromVector(double dx, double dy);
// The same with the aspect given.
double Angle_FromVectorAspect(double dx, double dy, double aspect);
void Memory_FreeIfSet(void* block);

// Base of the engine's polymorphic objects (shapes, operators, effect
// adapters): they live in the engine's zero-filled heap. A failed allocation
// makes the new-expression yield null instead of throwing.
struct EngineAllocated {
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
