// The desktop UI layer in one include: units, layout, operations, input,
// text, primitives, the runtime and the window host.
#pragma once

#include "desktop/ui/host.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/prims.h"
#include "desktop/ui/runtime.h"
#include "desktop/ui/text.h"
#include "desktop/ui/units.h"
