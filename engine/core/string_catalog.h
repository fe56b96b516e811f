// The engine's string catalog, handed to ZevLib at start; texts are looked
// up by id through GetStringZev.
#pragma once
#include "zev_strings.h"

// The catalog record (built once, constant afterwards).
const ZevStringCatalog* StringCatalog_Get();
