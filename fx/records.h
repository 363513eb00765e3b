// Effect bus records: the crusher, the sixteen-tap reverb and the chorus.
#pragma once

#include <array>
#include <cstdint>

namespace qev {

inline constexpr uint32_t FX_REVERB = 0x1;
inline constexpr uint32_t FX_CRUSH = 0x2;
inline constexpr uint32_t FX_CHORUS = 0x4;
inline constexpr uint32_t FX_CRUSH_DITHER = 0x8;

// The buses size their delay lines from the engine's 16-bit sample rate; a
// larger rate given to an effect's init is taken as this one.
inline constexpr uint32_t FX_MAX_SAMPLE_RATE = 65535;
inline constexpr int FX_REVERB_TAPS = 16;
// Longest run of frames whose far echoes the reverb sums ahead (see
// reverb_begin_block).
inline constexpr int32_t REVERB_BLOCK_FRAMES = 256;

struct Crusher {
  int32_t sample_rate = 0;
  int32_t held_right = 0;
  int32_t held_left = 0;
  int32_t error_right = 0;
  int32_t error_left = 0;
  int32_t counter = 0;
  int32_t mask = 0;
  int32_t period = 0;
  int32_t dither = 0;
  int32_t gain = 0;
};

struct ReverbTap {
  int32_t position = 0;
  int32_t gain_right = 0;
  int32_t gain_left = 0;
  int32_t delay_ms = 0;
};

struct Reverb {
  int32_t* buffer = nullptr;  // size frames of two i32, left then right
  // Frames in the ring: two seconds, or fewer for a ring fitted to its taps
  // (reverb_allocate_fitted).
  int32_t size = 0;
  int32_t sample_rate = 0;
  int32_t write_pos = 0;
  std::array<ReverbTap, FX_REVERB_TAPS> taps{};

  // The taps with a nonzero gain on either side, in tap order; kept by
  // reverb_set_tap, so the reads pass over silent taps without a test.
  int32_t audible_count = 0;
  std::array<uint8_t, FX_REVERB_TAPS> audible{};

  // An open block (reverb_begin_block): its length in frames (0 = none), the
  // frames written in it so far, the echoes of its far taps summed ahead (a
  // left and right value per frame) and the near taps still read per frame.
  int32_t block_frames = 0;
  int32_t block_done = 0;
  int32_t near_count = 0;
  std::array<uint8_t, FX_REVERB_TAPS> near_taps{};
  std::array<int32_t, 2 * REVERB_BLOCK_FRAMES> block_wet{};
};

struct Chorus {
  int32_t* line = nullptr;       // 2 x length samples, each stored twice
  int32_t* lfo_table = nullptr;  // 4 x sample rate delays in 1/256 sample
  int32_t sample_rate = 0;
  int32_t min_delay = 0;
  int32_t max_delay = 0;
  int32_t lfo_left = 0;
  int32_t lfo_right = 0;
  int32_t write_pos = 0;
  int32_t length = 0;
  int32_t period = 0;
  // The oldest sample any entry of the table in use makes a read reach
  // (whole delay plus the older neighbour), samples; set with the table.
  uint32_t reach = 0;
};

struct FxBus {
  uint32_t flags = 0;
  // The reverb's ring holds only what the taps of the songs played reach
  // back, not two seconds (reverb_allocate_fitted); kept by fx_bus_init.
  bool fit_echoes = false;
  Crusher crusher;
  Reverb reverb;
  Chorus chorus;
};

}  // namespace qev
