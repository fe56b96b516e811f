// The util callbacks of the After Effects host: colour conversions against
// Python's colorsys, callback addresses, handle layout, the world callbacks
// against plain per-pixel references, the logging stubs' texts, and hostile
// arguments (null, negative, huge, overlapping, foreign) that must run
// clean under the sanitizers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ae_adapter.h"
#include "ae_callbacks.h"
#include "channel.h"
#include "external_tools.h"
#include "test_files.h"
#include "warp_job.h"
#include "zevlib.h"

namespace {

// Uses /usr/bin/python3 when it is executable and otherwise leaves the lookup to PATH.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Every test reaches the util callbacks through this, so all of them use the table that
// AeUtilCallbacks_Init returns.
AeUtilCallbacks* U() { return AeUtilCallbacks_Init(); }

// Runs the colour reference over job lines; false when numpy is missing.
bool Reference(const std::string& jobs, std::vector<std::vector<double>>* answers) {
  // When numpy cannot be imported, the function returns false before writing anything, and each
  // caller skips its test instead of failing.
  if (!RunCommand(Python() + " -c 'import numpy' 2>/dev/null")) return false;
  TempDir dir;
  // The script reads one job per line and writes one answer line per job. Answers are read back in
  // order, so answer i belongs to job i.
  EXPECT_TRUE(WriteWholeFile(dir.File("jobs.txt"), std::vector<uint8_t>(jobs.begin(), jobs.end())));
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/effects/ae_colour_reference.py";
  std::string output;
  // stderr is merged into the captured output, so a script failure prints its message with the
  // failed expectation.
  EXPECT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(dir.File("jobs.txt")) + " " +
                             ShellQuote(dir.File("answers.txt")) + " 2>&1",
                         &output))
      << output;
  std::ifstream in(dir.File("answers.txt"));
  std::string line;
  // Each answer line becomes a vector of the doubles on it; a blank line gives an empty vector.
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> v;
    double d;
    while (s >> d) v.push_back(d);
    answers->push_back(v);
  }
  return true;
}

// The samples are a 6-level cube of opaque colours (0, 51, ... 255, so 216 pixels), 400 pixels
// from a fixed seed with random alpha, and four near-end and mid greys: 620 in all. Runs are
// repeatable.
std::vector<AePixel> SamplePixels() {
  std::vector<AePixel> px;
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51) px.push_back({255, uint8_t(r), uint8_t(g), uint8_t(b)});
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) px.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  for (int v : {1, 127, 128, 254}) px.push_back({255, uint8_t(v), uint8_t(v), uint8_t(v)});
  return px;
}

TEST(AeColour, RgbToHlsMatchesColorsysWithinTruncation) {
  const std::vector<AePixel> px = SamplePixels();
  std::string jobs;
  for (const AePixel& p : px)
    jobs += "hls " + std::to_string(p.red) + " " + std::to_string(p.green) + " " + std::to_string(p.blue) + "\n";
  std::vector<std::vector<double>> ref;
  if (!Reference(jobs, &ref)) GTEST_SKIP() << "python3 with numpy is not installed";
  ASSERT_EQ(px.size(), ref.size());
  for (size_t i = 0; i < px.size(); ++i) {
    int32_t hls[3];
    // Each of the three words is the colorsys value in units of 1/65536.
    ASSERT_EQ(0, U()->RGBtoHLS(nullptr, &px[i], hls));
    const double h = ref[i][0], l = ref[i][1], s = ref[i][2];
    // Where the reference lightness truncates to 0, the top bit of the hue word must be set, and
    // it must be clear everywhere else.
    const bool black = std::trunc(l * 65536) == 0;
    EXPECT_EQ(black, (uint32_t(hls[0]) & 0x80000000u) != 0) << i;
    // The top bit is masked off before the hue is compared, so the black flag does not disturb the
    // angle.
    EXPECT_NEAR(std::trunc(h * 65536), double(hls[0] & 0x7FFFFFFF), 1.0) << i;
    EXPECT_NEAR(std::trunc(l * 65536), hls[1], 1.0) << i;
    EXPECT_NEAR(std::trunc(s * 65536), hls[2], 1.0) << i;
    // Hue, Lightness and Saturation are the same words rescaled.
    int32_t deg, light, sat;
    U()->Hue(nullptr, &px[i], &deg);
    U()->Lightness(nullptr, &px[i], &light);
    U()->Saturation(nullptr, &px[i], &sat);
    EXPECT_NEAR(std::trunc(h * 360), deg, 1.0) << i;
    EXPECT_NEAR(std::trunc(l * 255), light, 1.0) << i;
    EXPECT_NEAR(std::trunc(s * 255), sat, 1.0) << i;
  }
}

TEST(AeColour, HlsToRgbMatchesColorsysWithinTruncation) {
  std::vector<std::array<int32_t, 3>> in;
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i)
    in.push_back({int32_t(rng() % 65536), int32_t(rng() % 65537), int32_t(rng() % 65537)});
  // The grid adds lightness from 0 to 1 in quarters, saturation 0, one half and 1, and six hues
  // near sixths of the circle (65536 / 6 is about 10922.7), so each hue sector boundary is
  // reached.
  for (int32_t l : {0, 16384, 32768, 49152, 65536})
    for (int32_t s : {0, 32768, 65536})
      for (int32_t h : {0, 10923, 21845, 32768, 43691, 54613}) in.push_back({h, l, s});
  std::string jobs;
  for (const auto& v : in)
    jobs += "rgb " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  std::vector<std::vector<double>> ref;
  if (!Reference(jobs, &ref)) GTEST_SKIP() << "python3 with numpy is not installed";
  ASSERT_EQ(in.size(), ref.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Alpha starts at 77 and the colour at nonzero values, so a conversion that writes alpha, or
    // leaves a channel unwritten, shows.
    AePixel p{77, 1, 2, 3};
    ASSERT_EQ(0, U()->HLStoRGB(nullptr, in[i].data(), &p));
    EXPECT_EQ(77, p.alpha) << "alpha untouched";
    EXPECT_NEAR(std::trunc(ref[i][0] * 255), p.red, 1.0) << i;
    EXPECT_NEAR(std::trunc(ref[i][1] * 255), p.green, 1.0) << i;
    EXPECT_NEAR(std::trunc(ref[i][2] * 255), p.blue, 1.0) << i;
  }
}

TEST(AeColour, EdgeCases) {
  int32_t hls[3];
  const AePixel grey{255, 128, 128, 128};
  U()->RGBtoHLS(nullptr, &grey, hls);
  // A grey has no hue or saturation. Its lightness is 128 / 255 x 65536 = 32896.5, truncated to
  // 32896.
  EXPECT_EQ(0, hls[0]);
  EXPECT_EQ(32896, hls[1]);
  EXPECT_EQ(0, hls[2]);
  const AePixel black{255, 0, 0, 0};
  U()->RGBtoHLS(nullptr, &black, hls);
  // Black sets only the flag bit: hue 0 with the top bit on.
  EXPECT_EQ(0x80000000u, uint32_t(hls[0]));
  // -1 is preset so that a written 0 can be told apart from no write.
  int32_t hue = -1;
  U()->Hue(nullptr, &black, &hue);
  EXPECT_EQ(0, hue) << "black's hue flag is no angle";
  // Lightness 0.75, saturation 1: m2 = 1, every channel within a byte.
  for (int32_t h = 0; h < 65536; h += 4096) {
    // With l = 0.75 and s = 1, m2 = l + s - l s = 1 and m1 = 2 l - m2 = 0.5. The smallest channel
    // is then trunc(0.5 x 255) = 127, and the largest reaches 254 or 255, whatever the hue.
    const int32_t in[3] = {h, 49152, 65536};
    AePixel p{};
    U()->HLStoRGB(nullptr, in, &p);
    EXPECT_GE(std::max({p.red, p.green, p.blue}), 254);
    EXPECT_EQ(127, std::min({p.red, p.green, p.blue}));
  }
  // Out-of-range words clamp instead of wrapping.
  const int32_t wild[3] = {INT32_MIN, INT32_MAX, INT32_MAX};
  AePixel p{};
  // No result is checked here. The conversions only have to finish on extreme words without signed
  // overflow.
  U()->HLStoRGB(nullptr, wild, &p);
  const int32_t yiq[3] = {INT32_MAX, INT32_MIN, INT32_MAX};
  U()->YIQtoRGB(nullptr, yiq, &p);
  int32_t lum = 0;
  const AePixel white{0, 255, 255, 255};
  U()->Luminance(nullptr, &white, &lum);
  // White gives 25500, a hundred times 255, whatever its alpha.
  EXPECT_EQ(25500, lum);
}

TEST(AeColour, YiqRoundTrip) {
  std::vector<std::vector<double>> ref;
  // The "inv" job returns a single number q, the reference's blue weight for Q.
  if (!Reference("inv\n", &ref)) GTEST_SKIP() << "python3 with numpy is not installed";
  const double q = ref.at(0).at(0);
  // The blue weight is the exact inverse's: Q alone (Y = I = 0) gives
  // blue = q x Q.
  const int32_t onlyQ[3] = {0, 0, 65536 / 4};
  AePixel p{};
  U()->YIQtoRGB(nullptr, onlyQ, &p);
  EXPECT_EQ(int(std::trunc(q * 255 / 4)), p.blue);
  // Across the cube: greys and primaries within 1 level of where they
  // started; every colour within the bound that the published red and
  // green rows (and blue's I weight) leave: 2 and 3 levels.
  int worst[3] = {0, 0, 0};
  // Steps of 5 give 52 levels per channel (0 to 255), 140608 colours. A constant alpha of 9 checks
  // that the round trip keeps alpha.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        const AePixel in{9, uint8_t(r), uint8_t(g), uint8_t(b)};
        int32_t w[3];
        AePixel out{9, 0, 0, 0};
        U()->RGBtoYIQ(nullptr, &in, w);
        U()->YIQtoRGB(nullptr, w, &out);
        ASSERT_EQ(9, out.alpha);
        worst[0] = std::max(worst[0], std::abs(out.red - r));
        worst[1] = std::max(worst[1], std::abs(out.green - g));
        worst[2] = std::max(worst[2], std::abs(out.blue - b));
      }
  // The worst error is allowed 2 levels for red, 1 for green and 3 for blue.
  EXPECT_LE(worst[0], 2);
  EXPECT_LE(worst[1], 1);
  EXPECT_LE(worst[2], 3);
  // Black, a mid grey, the three primaries and one mixed colour. Red and green must land within 1
  // level and blue within 3.
  for (const AePixel& c : {AePixel{0, 0, 0, 0}, AePixel{0, 128, 128, 128}, AePixel{0, 255, 0, 0},
                           AePixel{0, 0, 255, 0}, AePixel{0, 0, 0, 255}, AePixel{0, 200, 60, 30}}) {
    int32_t w[3];
    AePixel out{};
    U()->RGBtoYIQ(nullptr, &c, w);
    U()->YIQtoRGB(nullptr, w, &out);
    EXPECT_NEAR(c.red, out.red, 1) << int(c.red) << " " << int(c.green) << " " << int(c.blue);
    EXPECT_NEAR(c.green, out.green, 1);
    EXPECT_NEAR(c.blue, out.blue, 3);
  }
}

// ---- Callback addresses and the debug lines ---------------------------

// Collects the debug lines written while it lives.
class LogCapture {
 public:
  // The old value is copied into a string before setenv, because setenv may invalidate the pointer
  // getenv returned. Debug lines written while ZEV_LOG names the file go to a file in this
  // object's own temporary directory.
  LogCapture() {
    const char* old = std::getenv("ZEV_LOG");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("ZEV_LOG", dir_.File("log.txt").c_str(), 1);
  }
  // Restores the earlier ZEV_LOG, or removes it if none was set, so captures in later tests start
  // from the same environment.
  ~LogCapture() {
    if (had_)
      setenv("ZEV_LOG", old_.c_str(), 1);
    else
      unsetenv("ZEV_LOG");
  }
  // If nothing was logged the file does not exist, the stream fails to open, and the result is
  // empty.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.File("log.txt"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

TEST(AeCallbackAddresses, TableIdsAndTheOutOfRangeLoggers) {
  AeUtilCallbacks* u = U();
  // f is preset to an unrelated function's address, so an id that leaves f unwritten cannot pass
  // as a null result.
  const auto addr = [&](int32_t id) {
    AeCallbackFunc f = reinterpret_cast<AeCallbackFunc>(&Python);
    EXPECT_EQ(0, u->get_callback_addr(nullptr, 0, 0, id, &f));
    return f;
  };
  const auto as = [](auto fn) { return reinterpret_cast<AeCallbackFunc>(fn); };
  // Id 0 maps to no function. Ids 1 to 29 map to entries of the util table, and the ones checked
  // are picked across that range.
  EXPECT_EQ(nullptr, addr(0));
  EXPECT_EQ(as(u->begin_sampling), addr(1));
  EXPECT_EQ(as(u->subpixel_sample), addr(2));
  EXPECT_EQ(as(u->premultiply_color), addr(14));
  EXPECT_EQ(as(u->RGBtoHLS), addr(15));
  EXPECT_EQ(as(u->Saturation), addr(22));
  EXPECT_EQ(as(u->new_world), addr(23));
  EXPECT_EQ(as(u->transfer_rect), addr(28));
  EXPECT_EQ(as(u->transform_world), addr(29));
  // Every id from 30 upward, up to INT32_MAX, gets one shared out-of-range logger.
  const AeCallbackFunc outOfRange = addr(35);
  ASSERT_NE(nullptr, outOfRange);
  for (int32_t id : {30, 39, 40, 1000, INT32_MAX}) EXPECT_EQ(outOfRange, addr(id)) << id;
  // Every negative id, down to INT32_MIN, gets a second logger that is distinct from the
  // out-of-range one.
  const AeCallbackFunc negative = addr(-1);
  EXPECT_NE(outOfRange, negative);
  EXPECT_EQ(negative, addr(INT32_MIN));

  // The capture starts only now, so the lookups above leave no lines in it.
  LogCapture log;
  // The out-of-range logger prints a header and then its six arguments as 8-digit lowercase hex,
  // three to a line, so -1 shows as ffffffff. It returns 0.
  EXPECT_EQ(0, reinterpret_cast<AeLoggerFunc>(outOfRange)(1, 2, 0x10, 0xABCDEF01, 5, -1));
  EXPECT_EQ(0, reinterpret_cast<AeLoggerFunc>(negative)(7, 8, 9, 10, 11, 12));
  AeCallbackFunc f;
  // get_callback_addr logs "get_callb_adr" with the id on every call. That includes id 2 with a
  // null output, which is still refused with an error after the line is logged.
  u->get_callback_addr(nullptr, 0, 0, 35, &f);
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, u->get_callback_addr(nullptr, 0, 0, 2, nullptr));
  const std::vector<std::string> expected = {
      "get_callback_addr OUT OF RANGE !!!", "00000001 00000002 00000010", "abcdef01 00000005 ffffffff",
      "get_neg_addr", "00000007 00000008 00000009", "0000000a 0000000b 0000000c", "get_callb_adr 35",
      "get_callb_adr 2"};
  EXPECT_EQ(expected, log.Lines());
}

// Each case runs under its own fresh capture and must return 0 and log exactly its lines. An empty
// list means the call stays silent.
TEST(AeCallbackStubs, WriteTheirLinesAndAnswerZero) {
  AeUtilCallbacks* u = U();
  AeInteractCallbacks inter;
  AeInteractCallbacks_Fill(&inter);
  AeCustomUIInfo ui{};
  ui.events = 1;
  AeWorld w{};
  AeSampPB samp{};
  struct Case {
    std::function<AeErr()> call;
    std::vector<std::string> lines;
  };
  // register_ui writes an extra line when events is set, and nothing at all for a null record.
  // Cases that add several results pass only if the total is 0. The maths case subtracts the
  // expected 2, atan(1) and 5 from the three results.
  const std::vector<Case> cases = {
      {[&] { return inter.checkin_param(nullptr, nullptr); }, {"checkin_param"}},
      {[&] { return inter.register_ui(nullptr, &ui); }, {"register_ui", "register_ui events"}},
      {[&] { return inter.register_ui(nullptr, nullptr); }, {}},
      {[&] { return inter.checkout_layer_audio(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr); },
       {"checkout_layer_audio"}},
      {[&] { return inter.checkin_layer_audio(nullptr, nullptr); }, {"checkin_layer_audio"}},
      {[&] { return inter.get_audio_data(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       {"get_audio_data"}},
      {[&] { return inter.reserved_func[0](); }, {"Reserved Func !!!"}},
      {[&] { return inter.reserved_func[9](); }, {"Reserved Func !!!"}},
      {[&] { return inter.abort(nullptr) + inter.progress(nullptr, 1, 2) + inter.reserved_zero(); }, {}},
      {[&] { return u->begin_sampling(nullptr, 0, 0, &samp); }, {"begin_sampling"}},
      {[&] { return u->get_batch_func(nullptr, 0, 0, &samp, nullptr); }, {"get_batch_func"}},
      {[&] { return u->end_sampling(nullptr, 0, 0, &samp); }, {"end_sampling"}},
      {[&] { return u->blend(nullptr, &w, &w, 0, &w); }, {"blend"}},
      {[&] { return u->convolve(nullptr, &w, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, &w); },
       {"convolve"}},
      {[&] { return u->gaussian_kernel(nullptr, 1.0, 0, 1.0, nullptr, nullptr); }, {"gauusian_kernal"}},
      {[&] { return u->premultiply(nullptr, 1, &w); }, {"premultiply", "premultiply 1"}},
      {[&] { return u->premultiply_color(nullptr, &w, nullptr, 0, &w); }, {"premultiply_color"}},
      {[&] { return u->get_platform_refs(nullptr, nullptr); }, {"get_platform_refs"}},
      {[&] { return u->iterate_lut(nullptr, 0, 0, &w, nullptr, nullptr, nullptr, nullptr, nullptr, &w); },
       {"iterate_lut"}},
      {[&] {
         // transform_world logs its name and does nothing more with the two worlds.
         return u->transform_world(nullptr, 0, 0, 0, &w, nullptr, nullptr, nullptr, 0, 0, nullptr, &w);
       },
       {"transform_world"}},
      {[&] { return u->app(nullptr, 3, 4, 5); }, {"app !!!!!!!!!"}},
      {[&] { return u->reserved_proc[0]() + u->reserved_proc[12](); }, {"reserved_proc", "reserved_proc"}},
      {[&] { return AeErr(u->sqrt(4.0) + u->atan(1.0) + u->hypot(3, 4) - 2 - std::atan(1.0) - 5); }, {}},
      {[&] { return u->ansi_procs(); }, {}},
      {[&] {
         int32_t v;
         const AePixel p{};
         // Luminance works without logging anything.
         return u->Luminance(nullptr, &p, &v);
       },
       {}},
      {[&] {
         const AePixel p{};
         int32_t hls[3];
         AePixel back;
         // Each of the four conversions logs its name once, even for an all-zero pixel. hls is
         // reused as the YIQ words.
         return u->RGBtoHLS(nullptr, &p, hls) + u->HLStoRGB(nullptr, hls, &back) + u->RGBtoYIQ(nullptr, &p, hls) +
                u->YIQtoRGB(nullptr, hls, &back);
       },
       {"RGBtoHLS", "HLStoRGB", "RGBtoYIQ", "YIQtoRGB"}},
      {[&] {
         // window starts non-null. The case returns 0 only if get_platform_data clears it, because
         // a pointer left in place adds 1.
         void* window = &w;
         return u->get_platform_data(nullptr, 0, &window) + (window ? 1 : 0);
       },
       {"get_platform_data"}},
      {[&] {
         void* dc = &w;
         // The same check for get_window_dc, which must clear dc without logging anything.
         return u->get_window_dc(nullptr, nullptr, 0, &dc) + (dc ? 1 : 0);
       },
       {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    LogCapture log;
    EXPECT_EQ(0, cases[i].call()) << i;
    EXPECT_EQ(cases[i].lines, log.Lines()) << i;
  }
}

TEST(AeCallbackStubs, InteractionReservedEntries) {
  AeInteractCallbacks inter;
  AeInteractCallbacks_Fill(&inter);
  intptr_t out = 0;
  // reserved_store writes its first argument through the last one, and accepts a null destination
  // without failing.
  EXPECT_EQ(0, inter.reserved_store(1234, 0, 0, 0, &out));
  EXPECT_EQ(1234, out);
  EXPECT_EQ(0, inter.reserved_store(1, 0, 0, 0, nullptr));
  const int32_t array[] = {5, 6, 7};
  // reserved_index returns the element at the index (array[2] is 7), and 0 when there is no array.
  EXPECT_EQ(7, inter.reserved_index(array, 2));
  EXPECT_EQ(0, inter.reserved_index(nullptr, 2));
}

TEST(AeMaths, AnsiEntriesAreTheStandardFunctions) {
  AeUtilCallbacks* u = U();
  EXPECT_DOUBLE_EQ(std::atan(0.3), u->atan(0.3));
  EXPECT_DOUBLE_EQ(std::atan2(-1.0, -2.0), u->atan2(-1.0, -2.0));
  EXPECT_EQ(3.0, u->ceil(2.1));
  EXPECT_EQ(2.0, u->floor(2.9));
  EXPECT_DOUBLE_EQ(std::cos(1.0), u->cos(1.0));
  EXPECT_DOUBLE_EQ(std::exp(1.5), u->exp(1.5));
  EXPECT_EQ(2.5, u->fabs(-2.5));
  EXPECT_DOUBLE_EQ(std::fmod(7.5, 2.0), u->fmod(7.5, 2.0));
  EXPECT_DOUBLE_EQ(5.0, u->hypot(3.0, 4.0));
  EXPECT_DOUBLE_EQ(std::log(3.0), u->log(3.0));
  EXPECT_DOUBLE_EQ(2.0, u->log10(100.0));
  EXPECT_DOUBLE_EQ(8.0, u->pow(2.0, 3.0));
  EXPECT_DOUBLE_EQ(std::sin(0.7), u->sin(0.7));
  EXPECT_DOUBLE_EQ(3.0, u->sqrt(9.0));
  EXPECT_DOUBLE_EQ(std::tan(0.4), u->tan(0.4));
  EXPECT_DOUBLE_EQ(std::asin(0.4), u->asin(0.4));
  EXPECT_DOUBLE_EQ(std::acos(0.4), u->acos(0.4));
  char text[32];
  // sprintf returns the number of characters written, five for "12-ab", and returns -1 for a null
  // buffer.
  EXPECT_EQ(5, u->sprintf(text, "%d-%s", 12, "ab"));
  EXPECT_STREQ("12-ab", text);
  EXPECT_EQ(text, u->strcpy(text, "copied"));
  EXPECT_STREQ("copied", text);
  EXPECT_EQ(-1, u->sprintf(nullptr, "x"));
  // strcpy returns its destination even when the source is null.
  EXPECT_EQ(text, u->strcpy(text, nullptr));
}

// ---- Handles -----------------------------------------------------------

TEST(AeHandles, LayoutAndForeignHandles) {
  AeUtilCallbacks* u = U();
  AeHandle h = u->host_new_handle(100);
  ASSERT_NE(nullptr, h);
  // A handle is an AeHandleBlock header, holding the data pointer and the size, followed directly
  // by the data. Locking returns the address just past the header.
  void* data = u->host_lock_handle(h);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h) + sizeof(AeHandleBlock), data);
  EXPECT_EQ(h->data, data);
  EXPECT_EQ(100u, h->size);
  EXPECT_EQ(100u, u->host_get_handle_size(h));
  std::memset(data, 0xA5, 100);
  u->host_unlock_handle(h);
  // Requests of 0x80000000 bytes or more are refused with null.
  EXPECT_EQ(nullptr, u->host_new_handle(0xFFFFFFFFu)) << "2^31 bytes and more are refused";
  EXPECT_EQ(nullptr, u->host_new_handle(0x80000000u));
  // A zero-byte handle is still allocated and has size 0.
  AeHandle empty = u->host_new_handle(0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, u->host_get_handle_size(empty));
  u->host_dispose_handle(empty);
  u->host_dispose_handle(h);
  // Freed, foreign and null handles are left alone.
  AeHandleBlock foreign{&foreign, 12};
  // h has already been disposed, so it is stale.
  for (AeHandle bad : {h, &foreign, static_cast<AeHandle>(nullptr)}) {
    EXPECT_EQ(nullptr, u->host_lock_handle(bad));
    EXPECT_EQ(0u, u->host_get_handle_size(bad));
    u->host_unlock_handle(bad);
    u->host_dispose_handle(bad);
  }
  EXPECT_EQ(&foreign, foreign.data);
}

// ---- Worlds ------------------------------------------------------------

// A world over owned pixels, its rows padded, filled with a pattern.
struct TestWorld {
  // Each row holds width x 4 pixel bytes plus pad bytes. The pattern i * 7 + seed * 31 fills the
  // padding too, so a write into the padding, or between worlds with different seeds, shows up.
  std::vector<uint8_t> bytes;
  AeWorld world{};
  TestWorld(int w, int h, int pad = 8, uint8_t seed = 1) {
    bytes.resize(size_t(w * 4 + pad) * h);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + seed * 31);
    world.data = bytes.data();
    world.width = w;
    world.height = h;
    world.rowbytes = w * 4 + pad;
  }
  // Address of pixel (x, y), at four bytes a pixel. For example, in a 4-wide world with pad 8 (24
  // bytes a row), (1, 2) is at byte 52.
  uint8_t* At(int x, int y) { return bytes.data() + size_t(y) * world.rowbytes + x * 4; }
};

// Left, top, right, bottom, with right and bottom exclusive, matching the containment tests below.
AeRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }

// 64-bit coordinates let offset sums be tested without int overflow.
bool Inside(const AeWorld& w, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w.width && y < w.height; }

TEST(AeWorlds, SameSizeCopyClipsToBothWorlds) {
  AeUtilCallbacks* u = U();
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    // Worlds from 1x1 to 9x9 with 0, 4 or 8 bytes of padding. Rectangles up to 11 wide and offsets
    // from -6 to 9 reach past every edge.
    TestWorld src(1 + rng() % 9, 1 + rng() % 9, 4 * (rng() % 3), 1);
    TestWorld dst(1 + rng() % 9, 1 + rng() % 9, 4 * (rng() % 3), 2);
    const int w = int(rng() % 12), h = int(rng() % 12);
    const int sx = int(rng() % 16) - 6, sy = int(rng() % 16) - 6, dx = int(rng() % 16) - 6, dy = int(rng() % 16) - 6;
    AeRect sr = Rect(sx, sy, sx + w, sy + h), dr = Rect(dx, dy, dx + w, dy + h);
    std::vector<uint8_t> expected = dst.bytes;
    // The reference copies a pixel only when both its source and destination positions lie inside
    // their worlds. Equal-size rectangles copy one to one.
    for (int v = 0; v < h; ++v)
      for (int x = 0; x < w; ++x)
        if (Inside(src.world, sx + x, sy + v) && Inside(dst.world, dx + x, dy + v))
          std::memcpy(&expected[size_t(dy + v) * dst.world.rowbytes + (dx + x) * 4], src.At(sx + x, sy + v), 4);
    ASSERT_EQ(0, u->copy(nullptr, &src.world, &dst.world, &sr, &dr));
    ASSERT_EQ(expected, dst.bytes) << trial;
  }
  // No source rectangle: the whole source world.
  TestWorld b(4, 5, 8, 4), c(4, 3, 0, 5);
  std::vector<uint8_t> expected = b.bytes;
  // The source c is 4x3 with no padding and b has rows of 24 bytes, so only the 16 pixel bytes of
  // b's first three rows change.
  for (int y = 0; y < 3; ++y) std::memcpy(&expected[size_t(y) * b.world.rowbytes], c.At(0, y), 16);
  AeRect whole = Rect(0, 0, 4, 3);
  ASSERT_EQ(0, u->copy(nullptr, &c.world, &b.world, nullptr, &whole));
  EXPECT_EQ(expected, b.bytes);
}

TEST(AeWorlds, OverlappingCopyReadsTheSourceAsItWas) {
  AeUtilCallbacks* u = U();
  TestWorld w(8, 8, 4, 9);
  const std::vector<uint8_t> before = w.bytes;
  // Source and destination overlap, shifted by (1, 2). Each destination pixel must hold the source
  // pixel as it was before the copy began.
  AeRect from = Rect(0, 0, 6, 6), to = Rect(1, 2, 7, 8);
  ASSERT_EQ(0, u->copy(nullptr, &w.world, &w.world, &from, &to));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(0, std::memcmp(w.At(x + 1, y + 2), &before[size_t(y) * w.world.rowbytes + x * 4], 4)) << x << y;
  // A second world whose pixels start inside the first one's.
  TestWorld big(8, 8, 0, 2);
  // inner shares big's 32-byte rows but starts at (1, 1), so every destination row starts inside
  // the source. A row-by-row forward copy would read pixels it had already overwritten.
  AeWorld inner = big.world;
  inner.data = big.At(1, 1);
  inner.width = 6;
  inner.height = 6;
  const std::vector<uint8_t> snapshot = big.bytes;
  AeRect r = Rect(0, 0, 6, 6);
  ASSERT_EQ(0, u->copy(nullptr, &big.world, &inner, &r, &r));
  for (int y = 0; y < 6; ++y)
    ASSERT_EQ(0, std::memcmp(big.At(1, 1 + y), &snapshot[size_t(y) * 32], 24)) << y;
}

TEST(AeWorlds, ScaledCopyRunsThroughTheBitmapWarp) {
  AeUtilCallbacks* u = U();
  TestWorld src(5, 4, 4, 6), dst(11, 7, 0, 1);
  for (size_t i = 0; i < src.bytes.size(); i += 4) src.bytes[i] = 255;
  std::vector<uint8_t> expected = dst.bytes;
  ZevBitmap from{}, to{};
  from.width = 5;
  from.height = 4;
  from.depth = 32;
  from.rowBytes = src.world.rowbytes;
  from.pixelStep = 4;
  from.data = src.bytes.data();
  // to keeps from's depth and pixel step, and writes into a copy of dst's bytes, so the expected
  // padding matches dst exactly.
  to = from;
  to.width = 11;
  to.height = 7;
  to.rowBytes = dst.world.rowbytes;
  to.data = expected.data();
  // When the rectangles differ in size, copy has to give exactly what Warp_WholeBitmap makes from
  // the same two bitmaps.
  ASSERT_EQ(1, Warp_WholeBitmap(&from, &to));
  AeRect sr = Rect(0, 0, 5, 4), dr = Rect(0, 0, 11, 7);
  ASSERT_EQ(0, u->copy(nullptr, &src.world, &dst.world, &sr, &dr));
  EXPECT_EQ(expected, dst.bytes);
  // A constant colour stays that colour.
  TestWorld flat(3, 3, 0, 1), big(9, 6, 0, 2);
  for (size_t i = 0; i < flat.bytes.size(); i += 4) std::memcpy(&flat.bytes[i], "\xff\x10\x80\xf0", 4);
  // The 11x7 destination rectangle is larger than the 9x6 world, so the scaled copy is clipped to
  // the world, and every pixel must hold the single source value.
  ASSERT_EQ(0, u->copy(nullptr, &flat.world, &big.world, nullptr, &dr));
  for (size_t i = 0; i < big.bytes.size(); i += 4) ASSERT_EQ(0, std::memcmp(&big.bytes[i], "\xff\x10\x80\xf0", 4));
  // Offset rectangles of different sizes copy nothing; so do empty ones.
  const std::vector<uint8_t> kept = dst.bytes;
  AeRect offset = Rect(1, 0, 3, 2), zero = Rect(0, 0, 0, 0), other = Rect(0, 0, 2, 2);
  // Only the bytes are checked; the return values of these refused copies are not.
  u->copy(nullptr, &src.world, &dst.world, &offset, &dr);
  u->copy(nullptr, &src.world, &dst.world, &zero, &zero);
  u->copy(nullptr, &src.world, &dst.world, &zero, &other);
  EXPECT_EQ(kept, dst.bytes);
  // A world scaled onto itself through a copy.
  TestWorld self(6, 6, 0, 4);
  for (size_t i = 0; i < self.bytes.size(); i += 4) self.bytes[i] = 255;
  AeRect half = Rect(0, 0, 3, 3), six = Rect(0, 0, 6, 6);
  // A 3x3 corner stretched to 6x6 over its own world only has to succeed.
  EXPECT_EQ(0, u->copy(nullptr, &self.world, &self.world, &half, &six));
}

TEST(AeWorlds, FillClipsToTheWorld) {
  AeUtilCallbacks* u = U();
  std::mt19937 rng(5);
  const AePixel colour{1, 2, 3, 4};
  for (int trial = 0; trial < 200; ++trial) {
    // Worlds up to 8x8. Rectangles may start at -4, run past the far edge, or be inverted (right
    // below left), and an inverted one fills nothing.
    TestWorld w(1 + rng() % 8, 1 + rng() % 8, 4 * (rng() % 2), 3);
    const int l = int(rng() % 14) - 4, t = int(rng() % 14) - 4;
    AeRect r = Rect(l, t, l + int(rng() % 12) - 2, t + int(rng() % 12) - 2);
    // Every tenth trial fills the whole world with no rectangle, and every seventh fills with
    // zeros and no colour; trials 0 and 70 do both.
    const bool none = trial % 10 == 0;
    const bool noColour = trial % 7 == 0;
    std::vector<uint8_t> expected = w.bytes;
    for (int y = 0; y < w.world.height; ++y)
      for (int x = 0; x < w.world.width; ++x)
        if (none || (x >= r.left && x < r.right && y >= r.top && y < r.bottom)) {
          uint8_t* p = &expected[size_t(y) * w.world.rowbytes + x * 4];
          if (noColour)
            std::memset(p, 0, 4);
          else
            std::memcpy(p, &colour, 4);
        }
    ASSERT_EQ(0, u->fill(nullptr, noColour ? nullptr : &colour, none ? nullptr : &r, &w.world));
    ASSERT_EQ(expected, w.bytes) << trial;
  }
  LogCapture log;
  TestWorld w(5, 4);
  AeRect r = Rect(1, 2, 4, 3);
  u->fill(nullptr, &colour, &r, &w.world);
  u->fill(nullptr, &colour, nullptr, &w.world);
  // fill logs its rectangle as left, top, width, height. Rect(1, 2, 4, 3) gives "1 2 3 1", and no
  // rectangle gives the whole world, "0 0 5 4".
  const std::vector<std::string> expected = {"fill", "1 2 3 1", "fill", "0 0 5 4"};
  EXPECT_EQ(expected, log.Lines());
}

// Records each callback's (x, y) in call order.
struct IterateLog {
  std::vector<std::array<int32_t, 2>> calls;
  bool nullSource = false;
};

// With a source, the colour channels are inverted and alpha kept. Without one, the pixel is built
// from its own coordinates, so a wrong position shows in the bytes as well as in the log.
AeErr Invert(void* refcon, int32_t x, int32_t y, AePixel* in, AePixel* out) {
  auto* log = static_cast<IterateLog*>(refcon);
  log->calls.push_back({x, y});
  if (!in) {
    log->nullSource = true;
    *out = {255, uint8_t(x), uint8_t(y), 0};
    return 0;
  }
  *out = {in->alpha, uint8_t(255 - in->red), uint8_t(255 - in->green), uint8_t(255 - in->blue)};
  return 0;
}

TEST(AeWorlds, IterateVisitsTheAreaInsideBothWorlds) {
  AeUtilCallbacks* u = U();
  std::mt19937 rng(9);
  for (int trial = 0; trial < 200; ++trial) {
    TestWorld src(1 + rng() % 8, 1 + rng() % 8, 4 * (rng() % 2), 1);
    TestWorld dst(1 + rng() % 8, 1 + rng() % 8, 4 * (rng() % 2), 2);
    const int l = int(rng() % 12) - 3, t = int(rng() % 12) - 3;
    AeRect area = Rect(l, t, l + int(rng() % 12), t + int(rng() % 12));
    // Every fifth trial has no area and every sixth no source. Without a source, the destination
    // alone bounds the walk.
    const bool noArea = trial % 5 == 0, noSource = trial % 6 == 0;
    IterateLog expectedLog;
    std::vector<uint8_t> expected = dst.bytes;
    // The reference visits destination pixels row by row, left to right. It skips those outside
    // the area, when there is one, and outside the source, when there is one. The callbacks must
    // come in this exact order.
    for (int y = 0; y < dst.world.height; ++y)
      for (int x = 0; x < dst.world.width; ++x) {
        if (!noArea && !(x >= area.left && x < area.right && y >= area.top && y < area.bottom)) continue;
        if (!noSource && !Inside(src.world, x, y)) continue;
        Invert(&expectedLog, x, y, noSource ? nullptr : reinterpret_cast<AePixel*>(src.At(x, y)),
               reinterpret_cast<AePixel*>(&expected[size_t(y) * dst.world.rowbytes + x * 4]));
      }
    IterateLog log;
    if (trial % 2)
      ASSERT_EQ(0, u->iterate(nullptr, 0, 10, noSource ? nullptr : &src.world, noArea ? nullptr : &area, &log, Invert,
                              &dst.world));
    else {
      // The expected calls and pixels are the same as without an origin, so the origin (3, 4) must
      // move neither the pixels visited nor the source pixels read.
      const AePoint origin{3, 4};
      ASSERT_EQ(0, u->iterate_origin(nullptr, 0, 10, noSource ? nullptr : &src.world, noArea ? nullptr : &area,
                                     &origin, &log, Invert, &dst.world));
    }
    ASSERT_EQ(expectedLog.calls, log.calls) << trial;
    ASSERT_EQ(expected, dst.bytes) << trial;
  }
}

TEST(AeWorlds, CompositeAndTransferCopyOnlyTheOverlap) {
  AeUtilCallbacks* u = U();
  for (int sizes = 0; sizes < 4; ++sizes) {
    const int sw = sizes & 1 ? 7 : 3, sh = sizes & 2 ? 2 : 6;
    for (int which = 0; which < 2; ++which) {
      TestWorld src(sw, sh, 4, 1), dst(5, 4, 8, 2);
      std::vector<uint8_t> expected = dst.bytes;
      for (int y = 0; y < std::min(sh, 4); ++y)
        std::memcpy(&expected[size_t(y) * dst.world.rowbytes], src.At(0, y), size_t(std::min(sw, 5)) * 4);
      AeRect r = Rect(1, 1, 2, 2);
      // The transfer line logs the mode's first field in hex and its third in decimal, then the
      // two offsets, then the third argument in hex.
      AeCompositeMode mode{3, 0, 128, 0, 0};
      LogCapture log;
      if (which == 0)
        ASSERT_EQ(0, u->composite_rect(nullptr, &r, 128, &src.world, 2, 3, 0, 1, &dst.world));
      else
        ASSERT_EQ(0, u->transfer_rect(nullptr, 1, 0x20, 0, &r, &src.world, &mode, nullptr, 2, 3, &dst.world));
      EXPECT_EQ(expected, dst.bytes) << sizes << which;
      const std::vector<std::string> lines =
          which == 0 ? std::vector<std::string>{"composite_rect 2 3", "1 1 2 2"}
                     : std::vector<std::string>{"transfer_rect 00000003 128 2 3 00000020", "1 1 2 2"};
      // Unlike fill, these log the rectangle as left, top, right, bottom.
      EXPECT_EQ(lines, log.Lines());
    }
  }
  // Overlapping worlds: a world composited onto a view one row further on.
  TestWorld big(4, 6, 0, 5);
  const std::vector<uint8_t> before = big.bytes;
  // lower is the same pixels one row down, so writing row 0 into row 1 before reading row 1 would
  // smear the first row downwards.
  AeWorld lower = big.world;
  lower.data = big.At(0, 1);
  lower.height = 5;
  u->composite_rect(nullptr, nullptr, 255, &big.world, 0, 0, 0, 0, &lower);
  for (int y = 0; y < 5; ++y) ASSERT_EQ(0, std::memcmp(big.At(0, y + 1), &before[size_t(y) * 16], 16)) << y;
}

TEST(AeWorlds, SamplingReadsTheNearestPixel) {
  AeUtilCallbacks* u = U();
  TestWorld w(4, 3, 4, 7);
  AeSampPB pb{};
  pb.src = &w.world;
  AePixel out{};
  for (auto fn : {u->subpixel_sample, u->area_sample}) {
    // Coordinates are 16.16 fixed point. x is just under 3.0 and y just over 1.0, and both pick
    // pixel (2, 1), so the position is truncated, not rounded.
    ASSERT_EQ(0, fn(nullptr, (2 << 16) + 0xFFFF, (1 << 16) + 5, &pb, &out));
    EXPECT_EQ(0, std::memcmp(&out, w.At(2, 1), 4));
    // Negative coordinates, coordinates one past the last column or row, and the largest values
    // each give an all-zero pixel.
    for (auto xy : {std::array<AeFixed, 2>{-1, 0}, {0, -1}, {4 << 16, 0}, {0, 3 << 16}, {INT32_MAX, INT32_MAX}}) {
      out = {1, 1, 1, 1};
      ASSERT_EQ(0, fn(nullptr, xy[0], xy[1], &pb, &out));
      EXPECT_EQ(0, out.alpha | out.red | out.green | out.blue);
    }
    out = {1, 1, 1, 1};
    // With no parameter block the call still succeeds, returning a pixel with zero alpha.
    EXPECT_EQ(0, fn(nullptr, 0, 0, nullptr, &out));
    EXPECT_EQ(0, out.alpha);
    EXPECT_NE(0, fn(nullptr, 0, 0, &pb, nullptr));
  }
}

TEST(AeWorlds, NewWorldRefusesNegativeAndOverflowingSizes) {
  AeUtilCallbacks* u = U();
  AeWorld w;
  // Each size is refused. 23171 squared times 4 bytes is 2147580964, just over 2^31, while 23170
  // squared times 4 is 2147395600, which fits. 0x40000000 x 4 bytes overflows 32 bits in one row.
  for (auto size : {std::array<int32_t, 2>{-1, 4}, {4, -1}, {INT32_MIN, INT32_MIN}, {0x40000000, 1},
                    {65536, 65536}, {INT32_MAX, INT32_MAX}, {23171, 23171}}) {
    // The 0x5A fill shows that a refused call still writes every field checked below.
    std::memset(&w, 0x5A, sizeof w);
    EXPECT_EQ(AE_ERR_OUT_OF_MEMORY, u->new_world(nullptr, size[0], size[1], 1, &w)) << size[0] << " " << size[1];
    EXPECT_EQ(nullptr, w.data);
    EXPECT_EQ(0, w.width);
    EXPECT_EQ(0, w.height);
    EXPECT_EQ(0, w.rowbytes);
  }
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, u->new_world(nullptr, 2, 2, 1, nullptr));
  // A 3x2 world has 12-byte rows with no padding, an extent hint covering all of it, and 24 zeroed
  // bytes.
  ASSERT_EQ(0, u->new_world(nullptr, 3, 2, 1, &w));
  ASSERT_NE(nullptr, w.data);
  EXPECT_EQ(12, w.rowbytes);
  EXPECT_EQ(3, w.width);
  EXPECT_EQ(2, w.height);
  EXPECT_EQ(0, w.world_flags);
  EXPECT_EQ(0, w.extent_hint.top);
  EXPECT_EQ(0, w.extent_hint.left);
  EXPECT_EQ(2, w.extent_hint.bottom);
  EXPECT_EQ(3, w.extent_hint.right);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0, static_cast<uint8_t*>(w.data)[i]);
  // The copy keeps the pointer that dispose is about to free.
  AeWorld copy = w;
  EXPECT_EQ(0, u->dispose_world(nullptr, &w));
  EXPECT_EQ(nullptr, w.data);
  // A stale copy, a foreign world and null are left alone.
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, u->dispose_world(nullptr, &copy));
  TestWorld foreign(2, 2);
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, u->dispose_world(nullptr, &foreign.world));
  EXPECT_EQ(foreign.bytes.data(), foreign.world.data);
  EXPECT_EQ(0, u->dispose_world(nullptr, nullptr));
  // An empty world is a world.
  ASSERT_EQ(0, u->new_world(nullptr, 0, 5, 0, &w));
  EXPECT_EQ(0, u->dispose_world(nullptr, &w));
}

// Every util entry with hostile arguments: the sanitizers watch.
TEST(AeWorlds, HostileArgumentsRunClean) {
  AeUtilCallbacks* u = U();
  TestWorld good(4, 4);
  std::vector<AeWorld> bad(8);
  // Entry 0 stays all zero. The rest each break one rule of a valid world.
  bad[1].data = good.bytes.data();  // no size
  bad[2] = good.world;
  bad[2].width = -4;
  bad[3] = good.world;
  bad[3].rowbytes = 4;  // rows overlap: fewer bytes than pixels
  bad[4] = good.world;
  bad[4].rowbytes = -16;
  bad[5] = good.world;
  bad[5].height = INT32_MIN;
  bad[6] = good.world;
  bad[6].width = 0x40000000;  // four bytes a pixel overflow 32 bits
  bad[7] = good.world;
  bad[7].data = nullptr;
  const AeRect huge = Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  const AeRect inverted = Rect(3, 3, -3, -3);
  const AePixel colour{1, 2, 3, 4};
  IterateLog log;
  const std::vector<uint8_t> kept = good.bytes;
  // Each bad world, and also null, is passed as source, destination or both, with a huge, an
  // inverted and no rectangle. Results are ignored. Only good's bytes and the empty callback log
  // are checked.
  for (AeWorld& b : bad) {
    for (AeWorld* x : {&b, static_cast<AeWorld*>(nullptr)}) {
      for (const AeRect* r : {&huge, &inverted, static_cast<const AeRect*>(nullptr)}) {
        u->copy(nullptr, x, &good.world, r, r);
        u->copy(nullptr, &good.world, x, r, nullptr);
        u->copy(nullptr, x, x, nullptr, r);
        u->fill(nullptr, &colour, r, x);
        u->iterate(nullptr, 0, 0, x, r, &log, Invert, x);
        // A null callback with a good destination.
        u->iterate(nullptr, 0, 0, x, r, &log, nullptr, &good.world);
        u->iterate_origin(nullptr, 0, 0, &good.world, r, nullptr, &log, Invert, x);
        u->composite_rect(nullptr, r, 0, x, 0, 0, 0, 0, &good.world);
        u->composite_rect(nullptr, r, 0, &good.world, 0, 0, 0, 0, x);
        u->transfer_rect(nullptr, 0, 0, 0, r, x, nullptr, nullptr, INT32_MIN, INT32_MAX, &good.world);
        u->transfer_rect(nullptr, 0, 0, 0, r, &good.world, nullptr, nullptr, 0, 0, x);
        AeSampPB pb{};
        pb.src = x;
        AePixel out;
        u->subpixel_sample(nullptr, 1 << 16, 1 << 16, &pb, &out);
        u->area_sample(nullptr, INT32_MAX, INT32_MIN, &pb, &out);
      }
      u->premultiply(nullptr, 0, x);
      u->dispose_world(nullptr, x);
    }
  }
  EXPECT_EQ(kept, good.bytes) << "nothing wrote through a bad world";
  EXPECT_TRUE(log.calls.empty());
  // Huge rectangles over a good world stay inside it.
  u->fill(nullptr, &colour, &huge, &good.world);
  EXPECT_EQ(0, std::memcmp(good.At(0, 0), &colour, 4));
  EXPECT_EQ(0, std::memcmp(good.At(3, 3), &colour, 4));
  u->iterate(nullptr, 0, 0, &good.world, &huge, &log, Invert, &good.world);
  // 16 calls, one for each pixel of the 4x4 world.
  EXPECT_EQ(16u, log.calls.size());
  u->copy(nullptr, &good.world, &good.world, &huge, &huge);
  // Pointers that never came from host_new_handle: the TestWorld object and its pixel bytes.
  u->host_dispose_handle(reinterpret_cast<AeHandle>(&good));
  EXPECT_EQ(nullptr, u->host_lock_handle(reinterpret_cast<AeHandle>(good.bytes.data())));
  int32_t hls[3];
  AePixel p;
  // Each conversion returns nonzero when its input or output is null.
  EXPECT_NE(0, u->RGBtoHLS(nullptr, nullptr, hls));
  EXPECT_NE(0, u->HLStoRGB(nullptr, nullptr, &p));
  EXPECT_NE(0, u->RGBtoYIQ(nullptr, &p, nullptr));
  EXPECT_NE(0, u->YIQtoRGB(nullptr, hls, nullptr));
  EXPECT_NE(0, u->Hue(nullptr, nullptr, nullptr));
  u->get_platform_data(nullptr, 0, nullptr);
  u->get_platform_data(nullptr, 7, nullptr);
  // dc starts non-null and must be set to null.
  void* dc = &good;
  u->get_window_dc(nullptr, &good, 0, &dc);
  EXPECT_EQ(nullptr, dc) << "no device context for a window that does not exist";
  u->get_window_dc(nullptr, nullptr, 0, nullptr);
}

// ---- Parameters -----------------------------------------------------------

AeParamDef Def(int32_t type, const char* name) {
  // snprintf cuts a long name to fit the field and always ends it with a zero byte.
  AeParamDef d{};
  d.param_type = type;
  std::snprintf(d.name, sizeof d.name, "%s", name);
  return d;
}

// An adapter with one parameter of every type declared through add_param,
// as a plug-in's PARAMS_SETUP would.
class AeParams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The render scales of 0.5 and 0.25, the 101x51 area and the first frame 10 are the numbers
    // the parameter values and times below are checked against.
    a = static_cast<AeAdapter*>(AeAdapter_New());
    ASSERT_NE(nullptr, a);
    settings.xScale = 0.5;
    settings.yScale = 0.25;
    a->settings = &settings;
    a->areaWidth = 101;
    a->areaHeight = 51;
    a->firstFrame = 10;
    AeInteractCallbacks_Fill(&inter);
    std::vector<AeParamDef> defs;
    AeParamDef layer = Def(AE_PARAM_LAYER, "Other layer");
    AeParamDef slider = Def(AE_PARAM_SLIDER, "Slider");
    slider.u.sd = {0, -100, 200, 0, 100, 40};
    AeParamDef fixed = Def(AE_PARAM_FIX_SLIDER, "Fixed");
    fixed.u.fd = {0, -65536, 10 * 65536, 0, 5 * 65536, 98304, 3, 0};
    AeParamDef angle = Def(AE_PARAM_ANGLE, "Angle");
    angle.u.ad = {0, 90 * 65536};
    AeParamDef check = Def(AE_PARAM_CHECKBOX, "Check");
    check.u.bd = {0, 1, "Enabled"};
    AeParamDef colour = Def(AE_PARAM_COLOR, "Colour");
    colour.u.cd = {{}, {255, 255, 51, 0}};
    AeParamDef point = Def(AE_PARAM_POINT, "Point");
    point.u.td = {0, 0, 50 * 65536, 25 * 65536, 0};
    AeParamDef popup = Def(AE_PARAM_POPUP, "Popup");
    popup.u.pd = {0, 3, 2, "One|Two|Three"};
    AeParamDef custom = Def(AE_PARAM_CUSTOM, "Custom");
    AeParamDef label = Def(AE_PARAM_NO_DATA, "Label");
    AeParamDef control = Def(AE_PARAM_SLIDER, "Own control");
    control.ui_flags = AE_PUI_CONTROL;
    control.ui_width = 120;
    control.ui_height = 30;
    control.u.sd = {0, 0, 10, 0, 10, 7};
    AeParamDef unnamed = Def(AE_PARAM_SLIDER, "");
    // The engine name below keeps exactly 32 of the N characters.
    std::memset(unnamed.name, 'N', sizeof unnamed.name);  // no terminating zero
    defs = {layer, slider, fixed, angle, check, colour, point, popup, custom, label, control, unnamed};
    // Index -1 appends each definition in turn, so plug-in indexes 1 to 12 follow the order of
    // defs.
    for (AeParamDef& d : defs) ASSERT_EQ(0, inter.add_param(a, -1, &d));
    AeParamDef unknown = Def(42, "Unknown");
    // Type 42 is accepted but makes no engine parameter.
    ASSERT_EQ(0, inter.add_param(a, -1, &unknown));
    // num_params counts only the twelve definitions, so the unknown one gets no index.
    a->kept.num_params = int32_t(defs.size());
  }
  void TearDown() override { EffectAdapter_Free(a); }

  // The engine parameters in list order.
  std::vector<EffectParameter*> Parameters() const {
    std::vector<EffectParameter*> out;
    // The walk stops at the node whose successor is null, which marks the end of the list.
    for (Node* n = a->parameters.head; n && n->succ; n = n->succ) out.push_back(reinterpret_cast<EffectParameter*>(n));
    return out;
  }

  RenderSettings settings{};
  AeAdapter* a = nullptr;
  AeInteractCallbacks inter;
};

TEST_F(AeParams, AddParamMakesTheEngineParameters) {
  const std::vector<EffectParameter*> p = Parameters();
  struct Expect {
    int32_t type;
    const char* name;
    double value;
  };
  // A Preview parameter comes first. The colour splits into three parameters (255, 51 and 0 over
  // 255 give 1.0, 0.2 and 0.0) and the point into two, which makes 16 in all. The checkbox takes
  // its label as name, the fixed slider is 98304 / 65536 = 1.5, and the angle is in radians.
  const Expect expected[] = {
      {EPT_PREVIEW, "Preview", 0},
      {EPT_LAYER, "Other layer", 0},
      {EPT_RANGED_NUMBER, "Slider", 40},
      {EPT_RANGED_NUMBER, "Fixed", 1.5},
      {EPT_ANGLE, "Angle", 90 * 0.017453292519943295},
      {EPT_CHECK, "Enabled", 1},
      {EPT_COLOR, "Colour", 1.0},
      {EPT_COLOR, "Green", 0.2},
      {EPT_COLOR, "Blue", 0.0},
      {EPT_POINT, "Point", 100 * 0.5},
      {EPT_POINT, "Y", 50 * 0.25},
      {EPT_POPUP, "Popup", 2},
      {EPT_GROUP, "Custom", 0},
      {EPT_GROUP, "Label", 0},
      {EPT_CUSTOM_CONTROL, "Own control", 0},
      {EPT_RANGED_NUMBER, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 0},
  };
  ASSERT_EQ(std::size(expected), p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(expected[i].type, p[i]->type) << i;
    EXPECT_STREQ(expected[i].name, p[i]->name) << i;
    // Only parameters with a value channel are compared.
    if (p[i]->channel && p[i]->channel->value) {
      EXPECT_NEAR(expected[i].value, *p[i]->channel->value, 1e-12) << i;
    }
  }
  // Ranges: the slider's valid and soft bounds, the fixed slider's / 65536
  // with its precision, the popup's 0 to count - 1 with the choices.
  const ChannelRange* r = p[2]->channel->range;
  EXPECT_EQ(-100, r->minimum);
  EXPECT_EQ(200, r->maximum);
  EXPECT_EQ(0, p[2]->softMin);
  EXPECT_EQ(100, p[2]->softMax);
  r = p[3]->channel->range;
  EXPECT_EQ(-1, r->minimum);
  EXPECT_EQ(10, r->maximum);
  EXPECT_EQ(3, r->decimals);
  EXPECT_EQ(5, p[3]->softMax);
  r = p[11]->channel->range;
  EXPECT_EQ(0, r->minimum);
  EXPECT_EQ(2, r->maximum);
  EXPECT_STREQ("One|Two|Three", r->items);
  EXPECT_EQ(0, p[1]->channel->range->minimum);
  EXPECT_EQ(100, p[1]->channel->range->maximum);
  EXPECT_EQ(120, p[14]->customWidth);
  EXPECT_EQ(30, p[14]->customHeight);
  // Each declared parameter keeps its block: a copy of the definition.
  for (int i = 1; i <= 12; ++i) {
    // AeAdapter_ParamAt takes plug-in indexes. 13 would be the unknown type, which has none.
    EffectParameter* e = AeAdapter_ParamAt(a, i);
    ASSERT_NE(nullptr, e) << i;
    ASSERT_NE(nullptr, e->pluginData) << i;
  }
  EXPECT_EQ(nullptr, AeAdapter_ParamAt(a, 13));
  // Index 11 is the own control, whose block copies the definition with its default of 7.
  const auto* block = static_cast<AeParamBlock*>(AeAdapter_ParamAt(a, 11)->pluginData);
  EXPECT_EQ(7, block->def.u.sd.dflt);
  EXPECT_EQ(7, block->value[0]) << "an own control keeps its definition's value";
}

TEST_F(AeParams, CheckoutParamIndexesTheParamsArray) {
  AeParamDef out;
  // Entry 0: the source layer.
  ZevBitmap* source = AllocBitmapZev(6, 4, 32);
  // Entry 0 describes the adapter's source bitmap, so its data and width come from source.
  a->source = source;
  // The 0x5A fill makes any field the checkout leaves unwritten obvious.
  std::memset(&out, 0x5A, sizeof out);
  ASSERT_EQ(0, inter.checkout_param(a, 0, 0, 128, 3840, &out));
  EXPECT_EQ(AE_PARAM_LAYER, out.param_type);
  EXPECT_EQ(source->data, out.u.ld.data);
  EXPECT_EQ(6, out.u.ld.width);
  // The colour is one entry: the next is the point, whatever engine
  // parameters the colour became.
  ASSERT_EQ(0, inter.checkout_param(a, 6, 0, 128, 3840, &out));
  EXPECT_EQ(AE_PARAM_COLOR, out.param_type);
  EXPECT_STREQ("Colour", out.name);
  EXPECT_EQ(255, out.u.cd.value.alpha);
  EXPECT_EQ(255, out.u.cd.value.red);
  EXPECT_EQ(51, out.u.cd.value.green);
  EXPECT_EQ(0, out.u.cd.value.blue);
  ASSERT_EQ(0, inter.checkout_param(a, 7, 0, 128, 3840, &out));
  EXPECT_EQ(AE_PARAM_POINT, out.param_type);
  // The point comes back in 16.16 fixed point, each engine value multiplied by its axis's render
  // scale.
  EXPECT_EQ(int32_t(50 * 0.5 * 65536), out.u.td.x_value);
  EXPECT_EQ(int32_t(12.5 * 0.25 * 65536), out.u.td.y_value);
  // After the custom and no-data entries comes the own control.
  ASSERT_EQ(0, inter.checkout_param(a, 11, 0, 128, 3840, &out));
  EXPECT_STREQ("Own control", out.name);
  EXPECT_EQ(7, out.u.sd.value);
  // The layer, custom and no-data entries each log a second line after "checkout_param".
  const std::pair<int32_t, const char*> logged[] = {{1, "Layer 0.000000"}, {9, "Custom"}, {10, "No Data"}};
  for (const auto& [index, line] : logged) {
    LogCapture log;
    ASSERT_EQ(0, inter.checkout_param(a, index, 0, 128, 3840, &out));
    EXPECT_EQ((std::vector<std::string>{"checkout_param", line}), log.Lines());
  }
  // Unmatched indexes: an error and a zeroed definition.
  for (int32_t index : {13, 14, -1, INT32_MIN, INT32_MAX}) {
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, inter.checkout_param(a, index, 0, 128, 3840, &out)) << index;
    const AeParamDef zero{};
    // Every byte of the definition must be zero, padding included.
    EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof out)) << index;
  }
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, inter.checkout_param(a, 1, 0, 128, 3840, nullptr));
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, inter.checkout_param(nullptr, 1, 0, 128, 3840, &out));
  a->source = nullptr;
  FreeBitmapZev(source);
}

TEST_F(AeParams, CheckoutParamAtAnotherTime) {
  // Keys on the slider at frames 10 and 40 (the object starts at 10), and
  // on the colour's green at 40; parameters start static unless keyframing
  // is on, so these are made animated first.
  EffectParameter* slider = AeAdapter_ParamAt(a, 2);
  EffectParameter* red = AeAdapter_ParamAt(a, 6);
  ASSERT_NE(nullptr, slider->channel);
  // Green is the engine parameter right after red, since the colour became three parameters in a
  // row.
  EffectParameter* green = reinterpret_cast<EffectParameter*>(red->node.succ);
  ASSERT_EQ(EPT_COLOR, green->type);
  slider->channel->flags &= ~uint32_t(CHANNEL_STATIC);
  green->channel->flags &= ~uint32_t(CHANNEL_STATIC);
  double v = 10;
  // Keys at frame 10 with value 10 and at frame 40 with value 70.
  ASSERT_NE(nullptr, Channel_SetKeyTags(slider->channel, 10, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &v, 0));
  v = 70;
  ASSERT_NE(nullptr, Channel_SetKeyTags(slider->channel, 40, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &v, 0));
  v = 0.6;
  ASSERT_NE(nullptr, Channel_SetKeyTags(green->channel, 40, SETKEY_MODE, SETKEY_REAL_KEY, SETKEY_VALUE, &v, 0));
  AeParamDef out;
  // what_time 3840 at 3840 a second: one second, 30 frames after the first.
  ASSERT_EQ(0, inter.checkout_param(a, 2, 3840, 128, 3840, &out));
  // 3840 ticks at 3840 a second is one second, or 30 frames, after frame 10, which is frame 40 and
  // its key of 70.
  EXPECT_EQ(70, out.u.sd.value);
  ASSERT_EQ(0, inter.checkout_param(a, 6, 3840, 128, 3840, &out));
  // The green key of 0.6 at frame 40 gives 0.6 x 255 = 153.
  EXPECT_EQ(153, out.u.cd.value.green);
  ASSERT_EQ(0, inter.checkout_param(a, 2, 0, 128, 3840, &out));
  EXPECT_EQ(10, out.u.sd.value);
  // Halfway: the channel's own value there, at a fraction of a frame too.
  for (int32_t when : {1920, 1000}) {
    // 1920 gives frame 25. 1000 gives 10 + 7.8125, which lies between whole frames.
    const double t = 10 + when * 30.0 / 3840;
    ASSERT_EQ(0, inter.checkout_param(a, 2, when, 128, 3840, &out));
    const double expected = Channel_ValueAt(slider->channel, t);
    // The value is rounded half away from zero to the nearest integer.
    EXPECT_EQ(int32_t(expected + (expected < 0 ? -0.5 : 0.5)), out.u.sd.value) << when;
  }
  EXPECT_EQ(10.0, AeHost_EngineTime(a, 12345, 0)) << "no time scale: the first frame";
  // 600 ticks at 2400 a second is a quarter second, 7.5 frames after frame 10.
  EXPECT_DOUBLE_EQ(10 + 7.5, AeHost_EngineTime(a, 600, 2400));
}

TEST_F(AeParams, AddParamRefusesMissingRecords) {
  AeParamDef d = Def(AE_PARAM_SLIDER, "x");
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, inter.add_param(a, 0, nullptr));
  EXPECT_EQ(AE_ERR_BAD_CALLBACK_PARAM, inter.add_param(nullptr, 0, &d));
  AeParamDef noLabel = Def(AE_PARAM_POPUP, "No choices");
  // A popup with no choices and no choice text is still accepted.
  noLabel.u.pd = {0, 0, 0, nullptr};
  EXPECT_EQ(0, inter.add_param(a, 0, &noLabel));
  AeParamDef noBox = Def(AE_PARAM_CHECKBOX, "Unlabelled");
  EXPECT_EQ(0, inter.add_param(a, 0, &noBox));
  // A checkbox with no label takes the parameter's own name; tailPred is the last parameter added.
  EXPECT_STREQ("Unlabelled", reinterpret_cast<EffectParameter*>(a->parameters.tailPred)->name);
}

}  // namespace
