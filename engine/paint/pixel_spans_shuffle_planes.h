// Byte planes of the row paths for instruction sets with a byte shuffle
// within each lane: included inside a row-path file's anonymous namespace,
// after its SpanIL and SpanShuffleBytes (an index with its top bit set
// gives 0).
const char kNoByte = char(0x80);  // keeps its top bit when up to 12 is added
template <int C>
inline SpanIL SpanBytePlane(const SpanIL& v) {
  return SpanShuffleBytes(v, C, kNoByte, kNoByte, kNoByte);
}
template <int C>
inline SpanIL SpanLowByteTo(const SpanIL& v) {
  return SpanShuffleBytes(v, C == 0 ? 0 : kNoByte, C == 1 ? 0 : kNoByte, C == 2 ? 0 : kNoByte, C == 3 ? 0 : kNoByte);
}
