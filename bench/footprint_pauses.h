// The footprint benchmark's pauses: this program's usleep and sleep, which
// the module binds to, pause a kTimeScale-th of what they are asked
// (footprint_pauses.cpp; footprint.cpp says why).
#pragma once

namespace footprint {

constexpr long kTimeScale = 20;

}  // namespace footprint
