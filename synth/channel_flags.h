// The flag bits of a synthesizer channel: its waveform components and the
// pieces of its voice that are switched on.
#pragma once

#include <cstdint>

namespace qev {

// Channel flag bits.
inline constexpr uint32_t CHN_NOISE = 0x0001;
inline constexpr uint32_t CHN_PULSE = 0x0002;
inline constexpr uint32_t CHN_TRIANGLE = 0x0004;
inline constexpr uint32_t CHN_SAW = 0x0008;
inline constexpr uint32_t CHN_SYNC = 0x0010;
inline constexpr uint32_t CHN_ACTIVE = 0x0020;
inline constexpr uint32_t CHN_RESTART = 0x0040;
inline constexpr uint32_t CHN_SHORT_NOISE = 0x0080;
inline constexpr uint32_t CHN_RING_MOD = 0x0100;
inline constexpr uint32_t CHN_FILTER = 0x0200;
inline constexpr uint32_t CHN_FX_BUS = 0x0400;
inline constexpr uint32_t CHN_BUZZ = 0x0800;
inline constexpr uint32_t CHN_WAVE = 0x1000;
inline constexpr uint32_t CHN_WAVE_DIRECT = 0x2000;
inline constexpr uint32_t CHN_LFSR = 0x4000;
inline constexpr uint32_t CHN_FM = 0x8000;
inline constexpr uint32_t CHN_WAVEFORM_MASK = 0x500F;

}  // namespace qev
