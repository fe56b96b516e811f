// What the shape-record fuzzer and its seed generator share: a current
// document to hang shapes on, and the layout of an input (a version byte, a
// kind byte, an object-flags byte, then the record after the shape flags).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Document;
class Shape;

struct RecordVersion {
  int32_t major, minor;
};
extern const RecordVersion kRecordVersions[];
extern const size_t kRecordVersionCount;

// Starts the engine and makes a small current document (once).
Document* Harness_Document();
// Reads the input as a shape record and, when that works, writes it back.
// Returns whether the read worked.
int Harness_ReadRecord(const uint8_t* data, size_t size);
