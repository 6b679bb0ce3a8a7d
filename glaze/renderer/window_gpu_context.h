#pragma once
// The GPU context a program's windows draw with. Mesa's CPU rasteriser starts one thread a core
// and wakes every one of them for each frame, then waits for the last to finish, however small
// the frame's changed area. A window mostly redraws a few glyphs, and on a busy machine each of
// those threads first has to find a free core: a one-glyph frame then waits milliseconds. So a
// window's device asks for few threads, unless the user chose a number. Other devices ignore it.

#include "foundation/result.h"
#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu {

// Mesa's variable for the CPU rasteriser's thread count, and the count a window's device asks
// for. Two still share a large frame while a glyph's frame waits on two wake-ups, not a dozen.
// None (the driver's submit thread then rasterises itself) spares a glyph's frame those
// wake-ups, about a tenth of a millisecond, but makes a launcher's result list drawn whole up to
// a third slower and a whole 2560x1440 redraw over half again as slow; one is nearly as slow as
// none on those.
inline constexpr const char* kRasteriserThreadsVariable = "LP_NUM_THREADS";
inline constexpr const char* kWindowRasteriserThreads = "2";

// `GpuContext::create()` with the windows' thread count. The variable is set only while the
// device is made and removed again, so the programs this one starts keep their own default.
halvo::Result<GpuContext> create_window_gpu_context();

}  // namespace glaze::gpu
