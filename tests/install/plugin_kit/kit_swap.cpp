// An After Effects effect: red and blue swap places.
#include "ae_plugin.h"

AE_PLUGIN_EXPORT AeErr KitSwapMain(int32_t cmd, AeInData*, AeOutData* out, AeParamDef* params[], AeWorld* output,
                                   void*) {
  switch (cmd) {
    case AE_CMD_GLOBAL_SETUP:
      // One parameter is declared; at render time params[0] supplies the source world read below.
      out->num_params = 1;
      return 0;
    case AE_CMD_RENDER: {
      if (!output || !params || !params[0]) return 1;
      const AeWorld& src = params[0]->u.ld;
      if (!src.data || !output->data) return 1;
      // Both bounds are checked, so only the overlap of source and output is written and the rest
      // of the output keeps its bytes.
      for (int32_t y = 0; y < output->height && y < src.height; ++y)
        for (int32_t x = 0; x < output->width && x < src.width; ++x) {
          // Rows step by rowbytes, the row stride in bytes, before whole pixels are indexed within
          // the row.
          const auto* s = reinterpret_cast<const AePixel*>(static_cast<const uint8_t*>(src.data) + y * src.rowbytes) + x;
          auto* o = reinterpret_cast<AePixel*>(static_cast<uint8_t*>(output->data) + y * output->rowbytes) + x;
          *o = {s->alpha, s->blue, s->green, s->red};
        }
      return 0;
    }
    default:
      return 0;
  }
}
