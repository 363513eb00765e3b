#include "common/note_frequency.h"

namespace qev {
namespace {

// Eight octaves from the C of 16.35 Hz, in 1/16 Hz. The values are the
// equal-tempered frequencies rounded as the original tables were, not as a
// formula would round them (2092 at semitone 36, 2488 at 39).
constexpr uint16_t kNoteTable[96] = {
    261,   277,   293,   311,   329,   349,   369,   392,   415,   440,   466,   493,    //
    523,   554,   587,   622,   659,   698,   740,   784,   830,   880,   932,   987,    //
    1046,  1108,  1174,  1244,  1318,  1396,  1480,  1568,  1661,  1760,  1864,  1975,   //
    2092,  2217,  2349,  2488,  2636,  2793,  2960,  3136,  3322,  3520,  3729,  3951,   //
    4186,  4434,  4698,  4978,  5274,  5587,  5919,  6272,  6644,  7040,  7458,  7902,   //
    8372,  8869,  9397,  9956,  10548, 11175, 11839, 12543, 13289, 14080, 14917, 15804,  //
    16744, 17739, 18794, 19912, 21096, 22350, 23679, 25087, 26579, 28160, 29834, 31608,  //
    33488, 35479, 37589, 39824, 42192, 44701, 47359, 50175, 53159, 56320, 59668, 63217,
};

}  // namespace

uint16_t note_frequency(int32_t p) {
  if (p <= 0) return kNoteTable[0];
  // Nothing lies above the top B: its fractions clamp to it as well.
  if (p > 0x5F00) return kNoteTable[95];
  const int32_t i = p >> 8;
  const int32_t f = p & 0xFF;
  if (f == 0) return kNoteTable[i];
  // Linear in frequency between two semitones, truncated.
  const int32_t lo = kNoteTable[i];
  const int32_t hi = kNoteTable[i + 1];
  return static_cast<uint16_t>(lo + ((hi - lo) * f) / 256);
}

}  // namespace qev
