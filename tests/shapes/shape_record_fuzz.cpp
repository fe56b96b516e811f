// Arbitrary bytes as the record of a frame fill, flood fill, path, brush
// stroke, eraser, image, group or glyph of any file version; what reads is set to a
// time, rendered and written back.
#include <cstddef>
#include <cstdint>

#include "shape_record_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Harness_Document();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness_ReadRecord(data, size);
  return 0;
}
