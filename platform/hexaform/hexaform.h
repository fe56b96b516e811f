// The Hexaform plug-in SDK as this platform provides it.
#pragma once
#include "hx_bitmap.h"
#include "hx_controls.h"
#include "hx_core.h"
#include "hx_geom.h"
#include "hx_reference.h"
#include "hx_scene.h"
#include "hx_texmap.h"
#include "hx_types.h"
#include "hx_viewport.h"
