/*
 * Serializes a Song into one byte vector in a fixed order: a header, the effect-bus records,
 * per-channel volume and pan, instrument bodies, per-channel sequences, packed pattern steps, then
 * wave entries and their names. The counts written in the header decide how many records follow. A
 * record that the song's vectors lack is written as a default, so each count matches what is
 * stored. An empty vector is returned when a wave entry cannot be written.
 */
#include <algorithm>
#include <cstring>

#include "format/format_internal.h"
#include "format/instrument.h"
#include "format/song.h"

namespace qev {
namespace {

// Compares two bus records by their serialized bodies, so equality covers exactly the bytes that
// would be stored.
bool same_body(const FxSettings& a, const FxSettings& b) {
  ByteWriter wa, wb;
  fx_settings_write_body(wa, a);
  fx_settings_write_body(wb, b);
  return wa.bytes == wb.bytes;
}

// A wave is blank only when every stored field is zero and it holds no samples.
bool wave_is_blank(const WaveEntry& e) {
  return e.flags == 0 && e.sample_rate == 0 && e.length == 0 && e.loop_begin == 0 && e.loop_end == 0 &&
         e.base_note == 0 && e.data.empty();
}

// The packed layout: a step's mask names the fields that differ from an
// empty step, so an empty step costs nothing but its half of a mask byte.
// A volume is announced by bit 7 of the control byte.
void write_steps(ByteWriter& w, const Pattern& pat) {
  const uint32_t n = pat.step_count;
  const PatternStep empty{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE};
  // Steps past the stored vector are written as empty, so step_count need not match steps.size().
  auto step = [&](uint32_t j) -> const PatternStep& { return j < pat.steps.size() ? pat.steps[j] : empty; };
  auto mask_of = [](const PatternStep& st) {
    uint8_t m = 0;
    if (st.note != NOTE_NONE) m |= 0x1;
    if (st.instrument != INSTRUMENT_KEEP) m |= 0x2;
    if ((st.ctrl & 0x7) != 0 || st.volume != VOLUME_NONE) m |= 0x4;
    if (st.command != 0) m |= 0x8;
    return m;
  };
  // Two 4-bit masks share each byte, so n steps need (n + 1) / 2 bytes.
  std::vector<uint8_t> masks((n + 1) / 2, 0);
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t m = mask_of(step(j));
    // An even step takes the high nibble unless it is the last one. With n = 3, step 0 is the high
    // nibble of byte 0 and step 1 the low nibble, while step 2 sits alone in the low nibble of
    // byte 1.
    if (j % 2 == 0 && j != n - 1) {
      masks[j / 2] |= static_cast<uint8_t>(m << 4);
    } else {
      masks[j / 2] |= m;
    }
  }
  writer_put_bytes(w, masks.data(), masks.size());
  for (uint32_t j = 0; j < n; ++j) {
    const PatternStep& st = step(j);
    const uint8_t m = mask_of(st);
    if (m & 0x1) writer_put_u8(w, st.note);
    if (m & 0x2) writer_put_u8(w, st.instrument);
    if (m & 0x4) writer_put_u8(w, static_cast<uint8_t>((st.ctrl & 0x7) | (st.volume != VOLUME_NONE ? 0x80 : 0)));
    if (m & 0x8) writer_put_u16(w, st.command);
    // A volume always sets mask bit 0x4, so its control byte, with bit 7 set, comes before this
    // byte.
    if (st.volume != VOLUME_NONE) writer_put_u8(w, st.volume);
  }
}

}  // namespace

std::vector<uint8_t> song_write(const Song& song) {
  ByteWriter w;
  writer_put_bytes(w, "qev!song", 8);
  writer_put_u8(w, SONG_VERSION);
  // Every per-channel loop below uses this clamped count, not channel_count.
  const int channels = song.channel_count < MAX_CHANNELS ? song.channel_count : MAX_CHANNELS;
  writer_put_u8(w, static_cast<uint8_t>(channels));
  writer_put_bytes(w, song.spare_pair_1.data(), 2);
  writer_put_bytes(w, song.spare_pair_2.data(), 2);
  writer_put_u8(w, song.instrument_count);
  writer_put_u16(w, song.pattern_count);
  // These lengths also bound the sequence loop below, which pads short sequences.
  for (int c = 0; c < channels; ++c) writer_put_u16(w, song.sequence_length[c]);
  writer_put_u16(w, song.song_length);
  writer_put_u16(w, song.loop_point);
  writer_put_u8(w, song.spare_byte);
  writer_put_u8(w, song.speed1);
  writer_put_u8(w, song.speed2);
  writer_put_u8(w, song.rate);
  writer_put_u32(w, song.flags);
  writer_put_u8(w, song.multiplex_period);
  writer_put_u8(w, song.freq_mask_shift);
  writer_put_name(w, song.title.data(), TITLE_SIZE, TITLE_SIZE - 1);

  // Trailing buses that read back as the zero-filled record are left out.
  int buses = MAX_FX_BUSES;
  while (buses > 0 && same_body(song.fx_settings[buses - 1], FxSettings{})) --buses;
  // Only the buses up to the last non-default one are written. If just bus 0 is set, the count is
  // 1.
  writer_put_u8(w, static_cast<uint8_t>(buses));
  for (int b = 0; b < buses; ++b) fx_settings_write_body(w, song.fx_settings[b]);

  for (int c = 0; c < channels; ++c) writer_put_u8(w, song.channel_volume[c]);
  for (int c = 0; c < channels; ++c) writer_put_u8(w, static_cast<uint8_t>(song.channel_pan[c]));

  // Instruments past the end of the vector are written with inst_defaults values.
  Instrument fallback;
  inst_defaults(fallback);
  for (uint32_t i = 0; i < song.instrument_count; ++i) {
    const Instrument& inst = i < song.instruments.size() ? song.instruments[i] : fallback;
    inst_write_body(w, inst, inst.wave, inst.fm_wave);
  }

  for (int c = 0; c < channels; ++c) {
    const auto& seq = song.sequences[c];
    for (uint32_t k = 0; k < song.sequence_length[c]; ++k) {
      // Missing entries are written as a value-initialized SequenceEntry.
      const SequenceEntry e = k < seq.size() ? seq[k] : SequenceEntry{};
      writer_put_u16(w, e.position);
      writer_put_u16(w, e.pattern);
      writer_put_u8(w, static_cast<uint8_t>(e.note_offset));
    }
  }

  const Pattern no_pattern;
  for (uint32_t p = 0; p < song.pattern_count; ++p) {
    // Patterns past the end of the vector are written as a default Pattern.
    const Pattern& pat = p < song.patterns.size() ? song.patterns[p] : no_pattern;
    writer_put_u16(w, pat.step_count);
    writer_put_u8(w, pat.aux);
    write_steps(w, pat);
  }

  // Every entry up to the last one that holds anything, and at least one
  // per wave name.
  int count = 0;
  // count becomes the last non-blank index plus one. With waves 0 and 3 set it is 4, and blanks 1
  // and 2 are still written.
  for (int i = 0; i < MAX_WAVES; ++i) {
    if (!wave_is_blank(song.waves[i])) count = i + 1;
  }
  // A negative wave_name_count counts as 0, and never more names are used than the vector holds.
  const int names = static_cast<int>(std::min<size_t>(song.wave_names.size(),
                                                      song.wave_name_count < 0 ? 0 : song.wave_name_count));
  // Names can raise count, capped at MAX_WAVES. Six names with count 4 make it 6.
  if (names > count) count = names < MAX_WAVES ? names : MAX_WAVES;
  writer_put_u8(w, static_cast<uint8_t>(count));
  for (int i = 0; i < count; ++i) {
    // A failed entry drops everything written so far.
    if (!wave_write_entry(w, song.waves[i])) return {};
  }
  const WaveName no_name{};
  for (int i = 0; i < count; ++i) {
    // Slots past the available names get an empty name.
    const WaveName& name = i < names ? song.wave_names[i] : no_name;
    writer_put_name(w, name.data(), NAME_SIZE, NAME_SIZE - 1);
  }
  return std::move(w.bytes);
}

}  // namespace qev
