#include "fx/reverb.h"

#include <algorithm>
#include <cstdlib>

#include "common/quarter_turn.h"
#include "common/wide.h"

namespace qev {
namespace {

void list_audible_taps(Reverb& reverb) {
  reverb.audible_count = 0;
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) {
    const ReverbTap& tap = reverb.taps[static_cast<size_t>(i)];
    if (tap.gain_left != 0 || tap.gain_right != 0) {
      reverb.audible[static_cast<size_t>(reverb.audible_count++)] = static_cast<uint8_t>(i);
    }
  }
}

// One tap's share of a run of consecutive frames, added into the block's
// sums. The loop compiles to vector code, wide where the processor allows.
QEV_ALWAYS_INLINE void add_tap_run_any(int32_t* wet, const int32_t* frames, int32_t count, int32_t gain_left,
                                       int32_t gain_right) {
  int32_t k = 0;
#if QEV_HAVE_SIMD128
  k = count & ~1;
  simd128_add_scaled(wet, frames, 2 * k, wasm_i32x4_make(gain_left, gain_right, gain_left, gain_right));
#endif
  for (; k < count; ++k) {
    wet[2 * k] = wrap_add32(wet[2 * k], wrap_mul32(gain_left, frames[2 * k]) / 2048);
    wet[2 * k + 1] = wrap_add32(wet[2 * k + 1], wrap_mul32(frames[2 * k + 1], gain_right) / 2048);
  }
}

QEV_WIDE_COPY(add_tap_run)

void add_tap_run(int32_t* wet, const int32_t* frames, int32_t count, int32_t gain_left, int32_t gain_right) {
  QEV_WIDE_PICK(add_tap_run, wet, frames, count, gain_left, gain_right);
}

// Up to four taps' shares of runs of the same length, added into the sums
// in one pass, which reads and writes the sums once for all of them: the
// sums wrap, so the order in which taps are added does not change them.
template <int N>
QEV_ALWAYS_INLINE void add_taps_run_any(int32_t* wet, const int32_t* const* frames, const int32_t* gains,
                                        int32_t count) {
  const int32_t* f[N];
  int32_t gain_left[N];
  int32_t gain_right[N];
  for (int t = 0; t < N; ++t) {
    f[t] = frames[t];
    gain_left[t] = gains[2 * t];
    gain_right[t] = gains[2 * t + 1];
  }
  int32_t k = 0;
#if QEV_HAVE_SIMD128
  v128_t lanes[N];
  for (int t = 0; t < N; ++t) lanes[t] = wasm_i32x4_make(gain_left[t], gain_right[t], gain_left[t], gain_right[t]);
  for (; k + 2 <= count; k += 2) {
    v128_t sum = wasm_v128_load(wet + 2 * k);
    for (int t = 0; t < N; ++t) {
      sum = wasm_i32x4_add(sum, simd128_div2048(wasm_i32x4_mul(wasm_v128_load(f[t] + 2 * k), lanes[t])));
    }
    wasm_v128_store(wet + 2 * k, sum);
  }
#endif
  for (; k < count; ++k) {
    int32_t left = wet[2 * k];
    int32_t right = wet[2 * k + 1];
    for (int t = 0; t < N; ++t) {
      left = wrap_add32(left, wrap_mul32(gain_left[t], f[t][2 * k]) / 2048);
      right = wrap_add32(right, wrap_mul32(f[t][2 * k + 1], gain_right[t]) / 2048);
    }
    wet[2 * k] = left;
    wet[2 * k + 1] = right;
  }
}

template <int N>
QEV_WIDE void add_taps_run_wide(int32_t* wet, const int32_t* const* frames, const int32_t* gains, int32_t count) {
  add_taps_run_any<N>(wet, frames, gains, count);
}

template <int N>
void add_taps_run_n(int32_t* wet, const int32_t* const* frames, const int32_t* gains, int32_t count) {
  if (wide_vectors()) {
    add_taps_run_wide<N>(wet, frames, gains, count);
  } else {
    add_taps_run_any<N>(wet, frames, gains, count);
  }
}

// `count` taps' shares of runs of `frames` frames, four at a time.
void add_taps_run(int32_t* wet, const int32_t* const* runs, const int32_t* gains, int32_t count, int32_t frames) {
  for (int32_t t = 0; t < count; t += 4) {
    switch (count - t < 4 ? count - t : 4) {
      case 4: add_taps_run_n<4>(wet, runs + t, gains + 2 * t, frames); break;
      case 3: add_taps_run_n<3>(wet, runs + t, gains + 2 * t, frames); break;
      case 2: add_taps_run_n<2>(wet, runs + t, gains + 2 * t, frames); break;
      default: add_taps_run_n<1>(wet, runs + t, gains + 2 * t, frames); break;
    }
  }
}

// A tap's share of the `count` stored frames after its position, wrapping
// at the buffer's end.
void add_stored_frames(const Reverb& reverb, const ReverbTap& tap, int32_t* wet, int32_t count) {
  int32_t start = tap.position + 1;
  if (start >= reverb.size) start = 0;
  const int32_t first = std::min(count, reverb.size - start);
  add_tap_run(wet, reverb.buffer + 2 * start, first, tap.gain_left, tap.gain_right);
  if (first < count) add_tap_run(wet + 2 * first, reverb.buffer, count - first, tap.gain_left, tap.gain_right);
}

// How many frames the tap trails the writer by.
int32_t tap_distance(const Reverb& reverb, const ReverbTap& tap) {
  const int32_t distance = reverb.write_pos - tap.position;
  return distance < 0 ? distance + reverb.size : distance;
}

// Two seconds of frames: the longest distance a tap can trail by, which
// comes round to the write position itself.
int32_t reverb_span(const Reverb& reverb) {
  return 2 * reverb.sample_rate;
}

// How many frames a tap set to `delay_ms` trails the writer by.
int32_t delay_distance(const Reverb& reverb, int32_t delay_ms) {
  const int32_t span = reverb_span(reverb);
  if (span <= 0) return 0;
  return (delay_ms * reverb.sample_rate) / 1000 % span;
}

// Places the tap its distance behind the write position. Taps and writer
// move together, so a tap's position follows from its delay wherever the
// writer stands, in a ring of any size.
void place_tap(Reverb& reverb, ReverbTap& tap) {
  if (reverb.size <= 0) {
    tap.position = 0;
    return;
  }
  if (reverb.size == reverb_span(reverb)) {
    tap.position = ((tap.delay_ms * reverb.sample_rate) / -1000 + reverb.write_pos + reverb.size) % reverb.size;
    return;
  }
  // A silent tap beyond a fitted ring's reach reads nothing; it only has to
  // stand inside the ring.
  const int32_t distance = delay_distance(reverb, tap.delay_ms) % reverb.size;
  tap.position = (reverb.write_pos - distance + reverb.size) % reverb.size;
}

// The frames the audible taps reach back: the longest distance, plus the
// frame just written.
int32_t audible_reach(const Reverb& reverb) {
  int32_t longest = 0;
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const ReverbTap& tap = reverb.taps[reverb.audible[static_cast<size_t>(i)]];
    longest = std::max(longest, delay_distance(reverb, tap.delay_ms));
  }
  return longest + 1;
}

void move_taps(Reverb& reverb, int32_t frames) {
  for (ReverbTap& tap : reverb.taps) {
    tap.position += frames;
    if (tap.position >= reverb.size) tap.position -= reverb.size;
  }
}

// Tap levels on their logarithmic scale, 2048 * 10^(gain / 100) truncated,
// for gain -331..REVERB_MAX_GAIN; a lower gain truncates to level 0. Kept as
// data for the same reason as the quarter turn's sines: every platform's
// power function may differ in the last bits.
constexpr int32_t kLowestLevelGain = -331;
constexpr int32_t kTapLevels[REVERB_MAX_GAIN - kLowestLevelGain + 1] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 5, 5,
    5, 5, 5, 5, 5, 5, 6, 6, 6,
    6, 6, 6, 6, 7, 7, 7, 7, 7,
    7, 8, 8, 8, 8, 8, 9, 9, 9,
    9, 10, 10, 10, 10, 10, 11, 11, 11,
    12, 12, 12, 12, 13, 13, 13, 14, 14,
    14, 15, 15, 15, 16, 16, 17, 17, 17,
    18, 18, 19, 19, 20, 20, 20, 21, 21,
    22, 22, 23, 24, 24, 25, 25, 26, 26,
    27, 28, 28, 29, 30, 30, 31, 32, 33,
    33, 34, 35, 36, 37, 38, 39, 39, 40,
    41, 42, 43, 44, 45, 46, 48, 49, 50,
    51, 52, 53, 55, 56, 57, 59, 60, 61,
    63, 64, 66, 67, 69, 71, 72, 74, 76,
    77, 79, 81, 83, 85, 87, 89, 91, 93,
    95, 98, 100, 102, 105, 107, 109, 112, 115,
    117, 120, 123, 126, 129, 132, 135, 138, 141,
    144, 148, 151, 155, 158, 162, 166, 170, 174,
    178, 182, 186, 191, 195, 200, 204, 209, 214,
    219, 224, 229, 235, 240, 246, 251, 257, 263,
    269, 276, 282, 289, 296, 302, 309, 317, 324,
    332, 339, 347, 355, 364, 372, 381, 390, 399,
    408, 418, 427, 437, 448, 458, 469, 480, 491,
    502, 514, 526, 538, 551, 564, 577, 590, 604,
    618, 632, 647, 662, 678, 693, 710, 726, 743,
    760, 778, 796, 815, 834, 853, 873, 893, 914,
    936, 957, 980, 1003, 1026, 1050, 1074, 1099, 1125,
    1151, 1178, 1205, 1234, 1262, 1292, 1322, 1353, 1384,
    1416, 1449, 1483, 1518, 1553, 1589, 1626, 1664, 1703,
    1743, 1783, 1825, 1867, 1911, 1955, 2001, 2048, 2095,
    2144, 2194, 2245, 2297, 2351, 2406, 2462, 2519, 2578,
    2638, 2699, 2762, 2827, 2892, 2960, 3029, 3099, 3171,
    3245, 3321, 3398, 3478, 3559, 3641, 3726, 3813, 3902,
    3993, 4086, 4181, 4278, 4378, 4480, 4584, 4691, 4800,
    4912, 5027, 5144, 5264, 5386, 5512, 5640, 5772, 5906,
    6044, 6184, 6328, 6476, 6627, 6781, 6939, 7101, 7266,
    7435, 7609, 7786, 7967, 8153, 8343, 8537, 8736, 8939,
    9148, 9361, 9579, 9802, 10030, 10264, 10503, 10748, 10998,
    11254, 11516, 11785, 12059, 12340, 12627, 12922, 13222, 13531,
    13846, 14168, 14498, 14836, 15182, 15535, 15897, 16267, 16646,
    17034, 17431, 17837, 18252, 18677, 19113, 19558, 20013, 20480,
    20957, 21445, 21944, 22455, 22978, 23514, 24061, 24622, 25195,
    25782, 26383, 26997, 27626, 28270, 28928, 29602, 30292, 30997,
    31719, 32458, 33214, 33988, 34780, 35590, 36419, 37267, 38135,
    39023, 39932, 40862, 41814, 42788, 43785, 44805, 45849, 46916,
    48009, 49128, 50272, 51443, 52641, 53867, 55122, 56406, 57720,
    59064, 60440, 61848, 63289, 64763, 66271, 67815, 69395, 71011,
    72665, 74358, 76090, 77862, 79676, 81532, 83431, 85374, 87363,
    89398, 91480, 93611, 95792, 98023, 100306, 102643, 105034, 107480,
    109984, 112545, 115167, 117850, 120595, 123404, 126278, 129220, 132229,
    135310, 138461, 141686, 144987, 148364, 151820, 155356, 158975, 162678,
    166467, 170345, 174313, 178373, 182528, 186779, 191130, 195582, 200138,
    204800, 209570, 214451, 219447, 224558, 229789, 235141, 240619, 246223,
    251959, 257827, 263833, 269978, 276267, 282702, 289287, 296026, 302921,
    309977, 317197, 324586, 332146, 339883, 347800, 355901, 364191, 372674,
    381355, 390238, 399328, 408629, 418147, 427887, 437854, 448053, 458490,
    469169, 480098, 491280, 502724, 514434, 526417, 538678, 551226, 564066,
    577204, 590649, 604407, 618486, 632892, 647634, 662719, 678156, 693952,
    710117, 726657, 743583, 760904, 778627, 796764, 815323, 834314, 853748,
    873634, 893984, 914807, 936116, 957921, 980234, 1003067, 1026431, 1050340,
    1074805, 1099841, 1125459, 1151675, 1178500, 1205951, 1234042, 1262786, 1292200,
    1322299, 1353100, 1384617, 1416869, 1449872, 1483644, 1518203, 1553566, 1589754,
    1626784, 1664676, 1703452, 1743130, 1783733, 1825281, 1867798, 1911304, 1955824,
    2001381, 2048000, 2095704, 2144519, 2194471, 2245587, 2297893, 2351418, 2406190,
    2462237, 2519590, 2578279, 2638335, 2699789, 2762675, 2827026, 2892876, 2960260,
    3029213, 3099773, 3171976, 3245861, 3321467, 3398833, 3478003, 3559016, 3641916,
    3726747, 3813554, 3902383, 3993281, 4086297, 4181479, 4278878, 4378546, 4480535,
    4584900, 4691696, 4800980, 4912809, 5027243, 5144343, 5264170, 5386788, 5512263,
    5640660, 5772048, 5906496, 6044076, 6184861, 6328925, 6476344, 6627198, 6781565,
    6939528, 7101170, 7266578, 7435838, 7609041, 7786278, 7967644, 8153234, 8343148,
    8537484, 8736348, 8939844, 9148079, 9361166, 9579215, 9802344, 10030670, 10264314,
    10503401, 10748056, 10998411, 11254597, 11516750, 11785009, 12059518, 12340420, 12627865,
    12922006, 13222998, 13531001, 13846179, 14168698, 14498729, 14836448, 15182033, 15535668,
    15897540, 16267842, 16646768, 17034522, 17431307, 17837334, 18252819, 18677981, 19113048,
    19558248, 20013818, 20480000, 20957040, 21445192, 21944715, 22455873, 22978937, 23514186,
    24061901, 24622375, 25195904, 25782792, 26383350, 26997898, 27626759, 28270269, 28928768,
    29602606, 30292139, 30997734, 31719764, 32458612, 33214670, 33988339, 34780030, 35590160,
    36419162, 37267473, 38135544, 39023835, 39932817, 40862972, 41814793, 42788784, 43785463,
    44805358, 45849008, 46916969, 48009806, 49128098, 50272438, 51443434, 52641705, 53867888,
    55122632, 56406603, 57720482, 59064965, 60440764, 61848611, 63289250, 64763446, 66271980,
    67815653, 69395283, 71011706, 72665782, 74358385, 76090414, 77862788, 79676445, 81532348,
    83431480, 85374849, 87363485, 89398442, 91480799, 93611661, 95792156, 98023442, 100306702,
    102643145, 105034011, 107480567, 109984111, 112545970, 115167503, 117850099, 120595180, 123404203,
    126278656, 129220064, 132229986, 135310018, 138461793, 141686982, 144987296, 148364484, 151820337,
    155356687, 158975409, 162678422, 166467689, 170345220, 174313070, 178373343, 182528192, 186779819,
    191130480, 195582481, 200138182, 204800000, 209570404, 214451926, 219447153, 224558734, 229789379,
    235141861, 240619019, 246223756, 251959044, 257827924, 263833508, 269978980, 276267598, 282702697,
    289287689, 296026065, 302921397, 309977343, 317197643, 324586125, 332146707, 339883398, 347800300,
    355901609, 364191623, 372674735, 381355445, 390238355, 399328174, 408629722, 418147931, 427887847,
    437854635, 448053580, 458490089, 469169695, 480098061, 491280981, 502724385, 514434341, 526417056,
    538678884, 551226327, 564066038, 577204824, 590649651, 604407649, 618486112, 632892504, 647634464,
    662719809, 678156536, 693952831, 710117069, 726657821, 743583856, 760904149, 778627883, 796764456,
    815323485, 834314808, 853748497, 873634854, 893984424, 914807996, 936116612, 957921569, 980234429,
    1003067022, 1026431454, 1050340114, 1074805678, 1099841118, 1125459709, 1151675033, 1178500991, 1205951806,
    1234042032, 1262786563, 1292200641, 1322299861, 1353100181, 1384617933, 1416869828, 1449872966, 1483644846,
    1518203374, 1553566873, 1589754094, 1626784224, 1664676897, 1703452203, 1743130702, 1783733432, 1825281921,
    1867798199, 1911304808, 1955824816, 2001381828, 2048000000,
};

// Places a tap and gives it its gains.
void put_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain_left, int32_t gain_right) {
  reverb_end_block(reverb);
  ReverbTap& tap = reverb.taps[index];
  // Within two seconds the tap never trails by more than the whole buffer, so
  // the dividend in place_tap stays non-negative; a delay of exactly two
  // seconds lands on the write position itself.
  tap.delay_ms = std::clamp(delay_ms, 0, REVERB_MAX_DELAY_MS);
  place_tap(reverb, tap);
  tap.gain_left = gain_left;
  tap.gain_right = gain_right;
  list_audible_taps(reverb);
}

}  // namespace

void reverb_setup(Reverb& reverb, uint32_t sample_rate) {
  reverb_free(reverb);
  reverb = Reverb{};
  const auto rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  reverb.sample_rate = rate;
  reverb.size = 2 * rate;
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) reverb_set_tap(reverb, i, 100 * i + 50, -30 * (i + 1), 64);
}

bool reverb_allocate(Reverb& reverb) {
  if (reverb.buffer != nullptr) return true;
  if (reverb.size <= 0) return false;
  // Zeroed memory straight from the allocator: the pages become resident as
  // the writer reaches them, not all at once.
  reverb.buffer = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(reverb.size), sizeof(int32_t)));
  return reverb.buffer != nullptr;
}

bool reverb_allocate_fitted(Reverb& reverb) {
  const int32_t span = reverb_span(reverb);
  if (span <= 0) return false;
  reverb_end_block(reverb);
  // Never shorter than the runs the engine mixes at once, so that those keep
  // reading whole stretches of the ring.
  const int32_t size = std::min(span, std::max(audible_reach(reverb), 4 * REVERB_BLOCK_FRAMES));
  if (reverb.buffer != nullptr && size <= reverb.size) return true;
  auto* ring = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(size), sizeof(int32_t)));
  if (ring == nullptr) return reverb.buffer != nullptr;
  int32_t write_pos = 0;
  if (reverb.buffer != nullptr) {
    // What the old ring held, oldest frame first, ends at the new write
    // position; the frames before it are silence.
    const int32_t old = reverb.size;
    const int32_t oldest = reverb.write_pos + 1 < old ? reverb.write_pos + 1 : 0;
    std::copy(reverb.buffer + 2 * oldest, reverb.buffer + 2 * old, ring);
    std::copy(reverb.buffer, reverb.buffer + 2 * oldest, ring + 2 * (old - oldest));
    write_pos = old - 1;
    std::free(reverb.buffer);
  }
  reverb.buffer = ring;
  reverb.size = size;
  reverb.write_pos = write_pos;
  for (ReverbTap& tap : reverb.taps) place_tap(reverb, tap);
  return true;
}

void reverb_init(Reverb& reverb, uint32_t sample_rate) {
  reverb_setup(reverb, sample_rate);
  if (!reverb_allocate(reverb)) reverb.size = 0;
  // Without a buffer every tap stands at 0, as a zero-sized ring places it.
  if (reverb.size == 0) {
    for (ReverbTap& tap : reverb.taps) tap.position = 0;
  }
}

void reverb_free(Reverb& reverb) {
  std::free(reverb.buffer);
  reverb.buffer = nullptr;
  reverb.size = 0;
  reverb.write_pos = 0;
  reverb.block_frames = 0;
  reverb.block_done = 0;
  reverb.near_count = 0;
}

void reverb_set_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain, int32_t pan) {
  if (index < 0 || index >= FX_REVERB_TAPS) return;
  gain = std::min(gain, REVERB_MAX_GAIN);
  if (gain < REVERB_SILENT_GAIN) {
    put_tap(reverb, index, delay_ms, 0, 0);
    return;
  }
  // Level on a logarithmic scale: 0 is unity (2048), -100 a tenth, +100 ten
  // times; the pan angle runs over a quarter turn like the channel panning.
  const int32_t level = gain < kLowestLevelGain ? 0 : kTapLevels[gain - kLowestLevelGain];
  const QuarterTurnStep& turn = kQuarterTurn[std::clamp(pan, 0, 128)];
  put_tap(reverb, index, delay_ms, static_cast<int32_t>(level * turn.cos), static_cast<int32_t>(level * turn.sin));
}

void reverb_begin_block(Reverb& reverb, int32_t frames) {
  reverb_end_block(reverb);
  const int32_t size = reverb.size;
  frames = std::min({frames, REVERB_BLOCK_FRAMES, size});
  if (reverb.buffer == nullptr || frames <= 0) return;
  int32_t* wet = reverb.block_wet.data();
  std::fill(wet, wet + 2 * frames, 0);
  reverb.near_count = 0;
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const uint8_t index = reverb.audible[static_cast<size_t>(i)];
    const ReverbTap& tap = reverb.taps[index];
    if (tap_distance(reverb, tap) < frames) {
      // It would read frames written inside the block.
      reverb.near_taps[static_cast<size_t>(reverb.near_count++)] = index;
      continue;
    }
    add_stored_frames(reverb, tap, wet, frames);
  }
  reverb.block_frames = frames;
  reverb.block_done = 0;
}

void reverb_process_block(Reverb& reverb, const int32_t* in, int32_t* wet, int32_t frames) {
  reverb_end_block(reverb);
  const int32_t size = reverb.size;
  if (reverb.buffer == nullptr || frames <= 0) return;
  if (frames > size) {
    // A run longer than the whole buffer (only at tiny sample rates) would
    // overwrite frames it still has to read: frame by frame.
    for (int32_t k = 0; k < frames; ++k) {
      reverb_write(reverb, in[2 * k], in[2 * k + 1]);
      int32_t left;
      int32_t right;
      reverb_read(reverb, left, right);
      wet[2 * k] = wrap_add32(wet[2 * k], left);
      wet[2 * k + 1] = wrap_add32(wet[2 * k + 1], right);
    }
    return;
  }
  // The taps that read the whole run from one stretch of stored frames go
  // through the sums together.
  const int32_t* runs[FX_REVERB_TAPS];
  int32_t gains[2 * FX_REVERB_TAPS];
  int32_t together = 0;
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const ReverbTap& tap = reverb.taps[reverb.audible[static_cast<size_t>(i)]];
    // A tap `distance` frames behind the writer reads, on frame k of the run,
    // the frame written k - distance frames into it: for the first
    // `distance` frames one stored before the run, then the run's own input.
    const int32_t old = std::min(tap_distance(reverb, tap), frames);
    const int32_t start = tap.position + 1 < size ? tap.position + 1 : 0;
    if (old == frames && size - start >= frames) {
      runs[together] = reverb.buffer + 2 * start;
      gains[2 * together] = tap.gain_left;
      gains[2 * together + 1] = tap.gain_right;
      ++together;
      continue;
    }
    add_stored_frames(reverb, tap, wet, old);
    if (old < frames) add_tap_run(wet + 2 * old, in, frames - old, tap.gain_left, tap.gain_right);
  }
  add_taps_run(wet, runs, gains, together, frames);
  // Taps and writer move on together; then the run is stored.
  move_taps(reverb, frames);
  const int32_t write_pos = reverb.write_pos;
  const int32_t start = write_pos + 1 < size ? write_pos + 1 : 0;
  const int32_t first = std::min(frames, size - start);
  std::copy(in, in + 2 * first, reverb.buffer + 2 * start);
  std::copy(in + 2 * first, in + 2 * frames, reverb.buffer);
  reverb.write_pos = write_pos + frames >= size ? write_pos + frames - size : write_pos + frames;
}

void reverb_end_block(Reverb& reverb) {
  if (reverb.block_frames == 0) return;
  move_taps(reverb, reverb.block_done);
  reverb.block_frames = 0;
  reverb.block_done = 0;
  reverb.near_count = 0;
}

}  // namespace qev
