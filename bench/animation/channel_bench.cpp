// Evaluation cost per key kind and key count (a walk back from the last key
// and one cubic), and the reading of a long "CHNL" record.
#include <benchmark/benchmark.h>

#include <vector>

#include "channel.h"
#include "channel_records.h"
#include "project_elements.h"

namespace {

// Both benchmarks pass this one range to Channel_New by address, so it is declared at namespace
// scope and outlives every channel built from it.
ChannelRange g_Range = {0, {}, -1e30, 1e30, 2, 0, {}, 0, 0, 1, 1, 1, 10, nullptr};

void BM_ValueAt(benchmark::State& state) {
  const int keys = int(state.range(0));
  // ArgsProduct gives nine runs: 4, 32 or 512 keys, each with a linear, smooth or Bezier first
  // key.
  const int32_t kind = int32_t(state.range(1));
  double live = 0;
  Channel c;
  Channel_New(&c, nullptr, "bench", &live, &g_Range, 1, 0);
  Key_First(&c)->kind = kind;
  // Key i sits at time 4i with value (37i mod 11) − 5, which stays within −5..5; for example, i =
  // 1 gives −1 and i = 2 gives 3.
  for (int i = 1; i < keys; ++i) {
    double v = (i * 37 % 11) - 5.0;
    Channel_SetKeyTags(&c, i * 4, SETKEY_VALUE, &v, SETKEY_MODE, SETKEY_DEFER, 0);
  }
  // Called once, after every key is in place and before any Channel_ValueAt.
  Channel_ComputeCoefficients(&c);
  double t = 0, sum = 0;
  // The last key's time; with 4 keys, keys sit at 0, 4, 8 and 12, so the span is 12.
  const double span = 4.0 * (keys - 1);
  for (auto _ : state) {
    sum += Channel_ValueAt(&c, t);
    // A step of 0.37 lands t at changing places between keys; with span 12, t passes 12 after 33
    // steps and wraps to 0.
    t += 0.37;
    if (t > span) t = 0;
  }
  benchmark::DoNotOptimize(sum);
  Channel_FreeKeys(&c);
}
BENCHMARK(BM_ValueAt)
    ->ArgsProduct({{4, 32, 512}, {KEY_LINEAR, KEY_SMOOTH, KEY_BEZIER}})
    ->ArgNames({"keys", "kind"});

void BM_ReadRecord(benchmark::State& state) {
  const int keys = int(state.range(0));
  // 16 bytes per key plus 64 for the name and flags word.
  std::vector<uint8_t> bytes(size_t(keys) * 16 + 64);
  ZevFileInfo* out = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READWRITE);
  File_PutString(out, "X");
  File_PutLong(out, 0x1 | 0x10);
  for (int i = 0; i < keys; ++i) {
    File_PutLong(out, i);
    File_PutPacked(out, i * 0.125);
  }
  // The position after the last write is taken as the record's length, read before the file is
  // closed.
  const int32_t length = int32_t(SeekFileZev(out, 0, 1));
  CloseFileZev(out);
  Channel root, x;
  double live = 0;
  ChannelGroup_New(&root, nullptr, "Doc");
  Channel_New(&x, &root, "X", &live, &g_Range, 1, 0);
  for (auto _ : state) {
    // Reopened each iteration so every read starts at the first byte; context is reset too, since
    // the read takes its address.
    ZevFileInfo* in = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
    Channel* context = &root;
    benchmark::DoNotOptimize(ChannelRecord_Read(in, length, &context, nullptr));
    CloseFileZev(in);
  }
  // Items are keys read, so throughput compares across both record sizes.
  state.SetItemsProcessed(state.iterations() * keys);
  Channel_FreeTree(&root);
}
BENCHMARK(BM_ReadRecord)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
