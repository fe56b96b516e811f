// The callbacks the After Effects host hands its plug-ins: the interaction
// callbacks inside in_data (declaring and reading parameters) and the one
// process-wide util callback table (sampling, worlds, iteration, handles,
// ANSI maths, colour, callback addresses). Unimplemented entries write a
// debug line and answer 0.
//
// The effect reference every callback gets is the AeAdapter (ae_adapter.h),
// through which they reach:
// - the declared parameters: AeAdapter_ParamAt(a, i) is the engine parameter
//   of params-array entry i (1..num_params); its pluginData is the
//   AeParamBlock, its channel the value (a colour's green and blue, a
//   point's y, are the next parameters of the adapter's list, flagged
//   PARAM_COMPONENT, with their own channels);
// - the value conversion: AeParam_ToPlugin / AeParam_FromPlugin;
// - the area size for point defaults: a->areaWidth, a->areaHeight;
// - time: in_data counts time_scale units (3840 a second, 128 a frame) from
//   the object's first frame a->firstFrame; engine time (frames) of a
//   what_time is a->firstFrame + what_time * 30 / time_scale.
#pragma once
#include "ae_plugin.h"

class AeAdapter;

// Fills in_data's 22 interaction entries.
void AeInteractCallbacks_Fill(AeInteractCallbacks* inter);
// Fills the process-wide util table and answers it.
AeUtilCallbacks* AeUtilCallbacks_Init();

// The engine time (frames) at which checkout_param takes a value asked for
// at what_time in time_scale units.
double AeHost_EngineTime(const AeAdapter* a, int32_t what_time, uint32_t time_scale);

// Choices of this host where the interface leaves them open:
// - get_platform_data 0 stores a null main window: the engine has none;
// - get_callback_addr answers the out-of-range logger for every id beyond
//   the table's 40 (ids 30 to 39 answer it too);
// - YIQtoRGB's blue weight of Q is the one of the exact inverse of
//   RGBtoYIQ's matrix (1.6995675), its red and green rows as published;
// - checkout_param of index 0 answers the source layer; an index that names
//   no declared parameter answers AE_ERR_BAD_CALLBACK_PARAM and a zeroed
//   definition;
// - worlds and handles that the host did not make (or already freed) are
//   left alone by dispose_world, lock, dispose and get_handle_size.

// The callbacks that read and write worlds (ae_world_callbacks.cpp).
AeErr AeHost_subpixel_sample(AeEffectRef ref, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst);
AeErr AeHost_area_sample(AeEffectRef ref, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst);
AeErr AeHost_composite_rect(AeEffectRef ref, const AeRect* srcRect, int32_t opacity, AeWorld* source,
                            int32_t destX, int32_t destY, int32_t field, int32_t mode, AeWorld* destination);
AeErr AeHost_copy(AeEffectRef ref, AeWorld* src, AeWorld* dst, const AeRect* srcRect, const AeRect* dstRect);
AeErr AeHost_fill(AeEffectRef ref, const AePixel* color, const AeRect* rect, AeWorld* world);
AeErr AeHost_iterate(AeEffectRef ref, int32_t base, int32_t final, AeWorld* src, const AeRect* area, void* refcon,
                     AeIteratePixelFunc fn, AeWorld* dst);
AeErr AeHost_premultiply(AeEffectRef ref, int32_t forward, AeWorld* world);
AeErr AeHost_new_world(AeEffectRef ref, int32_t width, int32_t height, int32_t flags, AeWorld* world);
AeErr AeHost_dispose_world(AeEffectRef ref, AeWorld* world);
AeErr AeHost_iterate_origin(AeEffectRef ref, int32_t base, int32_t final, AeWorld* src, const AeRect* area,
                            const AePoint* origin, void* refcon, AeIteratePixelFunc fn, AeWorld* dst);
AeErr AeHost_transfer_rect(AeEffectRef ref, int32_t quality, int32_t flags, int32_t field, const AeRect* srcRect,
                           const AeWorld* source, const AeCompositeMode* mode, const AeMaskWorld* mask,
                           int32_t destX, int32_t destY, AeWorld* destination);
