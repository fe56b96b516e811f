// Small effect modules for the engine's tests, one per TEST_MODULE_KIND:
// 1 needs a host capability, 2 an interface major of 2, 3 a Describe of
// index 0 that fails but offers three entries, 4 a duplicate (case aside)
// of the Gaussian blur's entry, 5 leaves the interface major at the preset,
// 6 entries with behaviours the adapter and driver tests check.
#include <cstdint>
#include <cstring>

#include "effect_module.h"
#include "zev_gbuffer.h"

namespace {

// Fills the record for one entry and always answers 1. The count is written only when describing
// index 0, so a host learns how many entries there are from index 0 alone. Interface major and
// minor are set to the current values, and the version is 1.3.
[[maybe_unused]] int Describe(EffectRecord* r, const char* category, const char* name, int32_t count) {
  if (r->entryIndex == 0) r->entryCount = count;
  r->interfaceMajor = EFFECT_INTERFACE_MAJOR;
  r->interfaceMinor = EFFECT_INTERFACE_MINOR;
  r->category = category;
  r->menuName = name;
  r->versionMajor = 1;
  r->versionMinor = 3;
  return 1;
}

#if TEST_MODULE_KIND == 6
// Counters the tests read through the exported function below.
struct Counters {
  // Counts calls per selector. TestModule_Counters hands out the address of init, so the field
  // order here is the order in which a reader indexes them.
  int32_t init, free, setup, render, setdown, query;
  int32_t lastPass;
};
Counters gCounters;

// Allocated with EFFECT_ALLOC_CLEAR, so amount starts at 0 until Init sets mode.
struct Block {
  double amount;  // "Amount": added to red in the band
  double mode;    // "Mode": the selection mode Query 2 answers
};

// Rounds to nearest and saturates: 127.6 gives 128, -3 gives 0, 300 gives 255.
uint8_t ClampByte(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v + 0.5); }

int RenderEntry(EffectRecord* r, int32_t selector) {
  auto* b = static_cast<Block*>(r->privateBlock);
  switch (selector) {
    case EFFECT_FRAME_SETUP: ++gCounters.setup; return 1;
    case EFFECT_FRAME_SETDOWN: ++gCounters.setdown; return 1;
    case EFFECT_QUERY:
      ++gCounters.query;
      // ORs into the value so bits already there stay. Entry 4 asks only for the two channels it
      // reads when rendering.
      if (r->queryCode == EFFECT_QUERY_GBUFFERS)
        *r->queryValue |= r->entryIndex == 0 ? 0x1FF : r->entryIndex == 4 ? (GB_Z | GB_OBJECT) : 0x6;
      // The popup's double is truncated to an int. With no block the answer is 1.
      if (r->queryCode == EFFECT_QUERY_VALUE) *r->queryValue = b ? int32_t(b->mode) : 1;
      return 1;
    case EFFECT_RENDER: {
      // Bands render on several threads at once.
      __atomic_add_fetch(&gCounters.render, 1, __ATOMIC_RELAXED);
      // Several bands store here, so whichever band writes last wins.
      __atomic_store_n(&gCounters.lastPass, r->passIndex, __ATOMIC_RELAXED);
      const ZevRect& band = r->band;
      if (r->entryIndex == 2) {
        // Selection: the band's mask bytes become 255 on the left half of
        // the area, 0 on the right.
        if (!r->mask) return 1;
        for (int y = band.y; y < band.y + band.height; ++y)
          for (int x = band.x; x < band.x + band.width; ++x)
            *ZevPixel(r->mask, x, y) = x < r->area.x + r->area.width / 2 ? 255 : 0;
        return 1;
      }
      if (r->entryIndex == 4) {
        // Red: the object id's low byte; blue: the Z float's high byte.
        const ZevGBuffer* z = r->gbuffers ? r->gbuffers->channel[0] : nullptr;
        // Slot 0 is read as 4-byte floats and slot 2 as 2-byte values, matching the memcpy sizes
        // below.
        const ZevGBuffer* id = r->gbuffers ? r->gbuffers->channel[2] : nullptr;
        for (int y = band.y; y < band.y + band.height; ++y)
          for (int x = band.x; x < band.x + band.width; ++x) {
            const uint8_t* s = ZevPixel(r->source, x, y);
            uint8_t* d = ZevPixel(r->destination, x, y);
            std::memcpy(d, s, 4);
            // The bounds check keeps a channel smaller than the picture from being read past its
            // end; pixels outside it keep the copied source.
            if (id && x < id->width && y < id->height) {
              uint16_t v;
              std::memcpy(&v, id->data + size_t(y) * id->rowBytes + size_t(x) * 2, 2);
              d[1] = uint8_t(v);
            }
            if (z && x < z->width && y < z->height) {
              float f;
              std::memcpy(&f, z->data + size_t(y) * z->rowBytes + size_t(x) * 4, 4);
              uint32_t bits;
              std::memcpy(&bits, &f, 4);
              // Takes the top byte of the float's bits, e.g. 1.0f is 0x3F800000, giving 0x3F.
              d[3] = uint8_t(bits >> 24);
            }
          }
        return 1;
      }
      // Channel 1 is raised by Amount and clamped, channel 2 is inverted, and channels 0 and 3 are
      // copied. For example, 250 plus 10 gives 255, and 55 becomes 200.
      for (int y = band.y; y < band.y + band.height; ++y)
        for (int x = band.x; x < band.x + band.width; ++x) {
          const uint8_t* s = ZevPixel(r->source, x, y);
          uint8_t* d = ZevPixel(r->destination, x, y);
          d[0] = s[0];
          d[1] = ClampByte(s[1] + (b ? b->amount : 0));
          d[2] = uint8_t(255 - s[2]);
          d[3] = s[3];
        }
      return 1;
    }
    default: return 1;
  }
}

int Main(EffectRecord* r, int32_t selector) {
  static const char* const kNames[] = {"Whole In Place...", "Failing Init", "Select Half", "Buffer Reader",
                                       "Depth Reader"};
  if (selector == EFFECT_DESCRIBE) {
    // Any index outside 0 to 4 is refused before menuName is touched, so the index past the last
    // answers 0.
    if (r->entryIndex < 0 || r->entryIndex > 4) return 0;
    return Describe(r, "Test", kNames[r->entryIndex], 5);
  }
  if (selector == EFFECT_INIT) {
    ++gCounters.init;
    // Set before entry 1's refusal, so even a failed Init leaves the main entry in the record.
    r->mainEntry = Main;
    if (r->entryIndex == 1) return 0;
    auto* b = static_cast<Block*>(r->host->Alloc(sizeof(Block), EFFECT_ALLOC_CLEAR));
    if (!b) return 0;
    r->privateBlock = b;
    r->renderEntry = RenderEntry;
    // Query value answers 2 until the host changes Mode.
    b->mode = 2;
    if (r->entryIndex == 0) {
      r->moduleFlags = MODULE_IN_PLACE | MODULE_WHOLE_IMAGE;
      r->passPath = "c";
    } else if (r->entryIndex == 2) {
      r->moduleFlags = MODULE_SELECTION | MODULE_IN_PLACE;
    } else {
      r->passPath = "h-v";
    }
    // Parameters are registered in this order: Preview, Amount, Mode.
    r->host->AddParameter(r, EPT_PREVIEW, nullptr, "Preview", uintptr_t(0));
    r->host->AddParameter(r, EPT_NUMBER, &b->amount, "Amount", uintptr_t(0));
    r->host->AddParameter(r, EPT_POPUP, &b->mode, "Mode", uintptr_t(PTAG_POPUP_ITEMS), "One,Add,Subtract,Intersect", uintptr_t(0));
    return 1;
  }
  if (selector == EFFECT_FREE) {
    ++gCounters.free;
    // Cleared after freeing, so a second Free releases nothing.
    if (r->privateBlock) r->host->Free(r->privateBlock);
    r->privateBlock = nullptr;
    return 1;
  }
  return 0;
}
#else
int Main(EffectRecord* r, int32_t selector) {
  // Kinds other than 6 answer only Describe; every other selector gets 0.
  if (selector != EFFECT_DESCRIBE) return 0;
#if TEST_MODULE_KIND == 1
  if (!(r->host->hostCaps & HOSTCAP_GBUFFERS)) {
    // Refuses without the capability but still reports the current major.
    r->interfaceMajor = EFFECT_INTERFACE_MAJOR;
    return 0;
  }
  return Describe(r, "3D Post", "3D Test Glow...", 1);
#elif TEST_MODULE_KIND == 2
  Describe(r, "Test", "Major Two", 1);
  // Overwrites the major that Describe just set.
  r->interfaceMajor = 2;
  return 1;
#elif TEST_MODULE_KIND == 3
  if (r->entryIndex == 0) {
    // Writes a count of 3 yet answers 0 for index 0.
    Describe(r, "Test", "Count Zero", 3);
    return 0;
  }
  Describe(r, "Test", r->entryIndex == 1 ? "Count One" : "Count Two", 3);
  if (r->entryIndex == 1) r->versionMajor = r->versionMinor = 0;
  if (r->entryIndex == 2) r->priority = 5;
  return 1;
#elif TEST_MODULE_KIND == 4
  // A blur entry whose names differ from the engine's only in case.
  if (r->entryIndex == 0) return Describe(r, "blur/sharpen", "GAUSSIAN BLUR...", 2);
  return Describe(r, "Test", "Unique", 2);
#elif TEST_MODULE_KIND == 5
  // Interface major, minor and entryCount stay as the host preset them.
  r->category = "Test";
  r->menuName = "Preset Major";
  return 1;
#endif
}
#endif

}  // namespace

EFFECT_MODULE_EXPORT int ENTRYPOINT1(EffectRecord* record, int32_t selector) { return Main(record, selector); }

#if TEST_MODULE_KIND == 6
EFFECT_MODULE_EXPORT const int32_t* TestModule_Counters() { return &gCounters.init; }
// Zeroes every counter, including lastPass.
EFFECT_MODULE_EXPORT void TestModule_ResetCounters() { std::memset(&gCounters, 0, sizeof gCounters); }
#endif
