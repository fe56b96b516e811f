// Every record whose byte layout is shared with separately built code. The
// layout test compiles this file for a 32-bit target, where the asserts
// next to each declaration check the protocol offsets.
#include "format_module.h"
#include "zev_bitmap.h"
#include "zev_clip.h"
#include "zev_file.h"
#include "zev_gbuffer.h"
#include "zev_list.h"
#include "zev_plugin.h"
#include "zev_tags.h"
#include "effect_module.h"
#include "ps_filter.h"
#include "../../engine/core/channel.h"
#include "../../engine/core/project_file.h"
#include "../../engine/core/notify.h"
#include "render_api.h"
#include "../../engine/paint/selection_mask.h"
#include "../../plugins/formats/rla/rla_header.h"
