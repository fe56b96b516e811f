// An engine library that loads but does not start: its VQ_Initialize
// answers 0, as an engine that cannot set itself up does.
#include "render_api.h"

long VQ_Initialize() { return 0; }
