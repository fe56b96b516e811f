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
