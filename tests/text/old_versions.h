// Writes a song in the layout of any container version 0 to 27, so that the
// text round trip can be tried on files of every version. Only what each
// version stores is written; the loaded song is whatever that version holds.
#pragma once

#include <cstdint>
#include <vector>

#include "format/format_internal.h"
#include "format/model.h"

namespace qev::test {

// Serializes a Song into the byte layout of a chosen container version, from 0 through 27, writing
// each field only from the version that stores it. write_song_version writes, in order: the
// header, counts, tempo, flags, title, effect buses, and channel volume and pan, followed by
// instruments, sequences, patterns and waves. It calls put_fx_body, put_instrument and put_steps
// for the bodies of single items, and each of these takes the same version number. The order of
// the writes is the layout itself: moving a write or changing a version bound shifts every field
// after it.
inline void put_fx_body(ByteWriter& w, const FxSettings& fx, uint32_t v) {
  if (v >= 22) writer_put_name(w, fx.name.data(), NAME_SIZE, NAME_SIZE - 1);
  writer_put_u32(w, fx.flags);
  writer_put_u8(w, fx.crush_bits);
  writer_put_u8(w, fx.chorus_rate);
  writer_put_u8(w, fx.chorus_min_delay);
  writer_put_u8(w, fx.chorus_max_delay);
  writer_put_u8(w, fx.chorus_phase);
  if (v >= 27) {
    for (const FxTap& t : fx.taps) {
      writer_put_u16(w, static_cast<uint16_t>(t.delay_ms));
      writer_put_u16(w, static_cast<uint16_t>(t.gain));
      writer_put_u8(w, t.pan);
      writer_put_u8(w, t.tap_flags);
    }
  } else {
    // Before version 27 the taps have no pan. A single spread byte stands in for them: 40 when tap
    // 0 has pan 0, and 0 otherwise. Through version 20 an extra zero byte follows, and then the
    // delay and gain of eight taps.
    writer_put_u8(w, fx.taps[0].pan == 0 ? 40 : 0);  // stereo spread
    if (v <= 20) writer_put_u8(w, 0);
    for (int j = 0; j < 8; ++j) {
      writer_put_u16(w, static_cast<uint16_t>(fx.taps[j].delay_ms));
      writer_put_u16(w, static_cast<uint16_t>(fx.taps[j].gain));
    }
  }
  writer_put_u8(w, fx.downsample);
  if (v >= 19) writer_put_u8(w, fx.crush_gain);
}

inline void put_instrument(ByteWriter& w, const Instrument& in, uint32_t v) {
  writer_put_u32(w, in.flags);
  writer_put_u32(w, in.synth_flags);
  writer_put_u8(w, in.attack);
  writer_put_u8(w, in.decay);
  writer_put_u8(w, in.sustain);
  writer_put_u8(w, in.release);
  writer_put_u8(w, in.sync_source);
  writer_put_u8(w, in.ring_mod_source);
  writer_put_u16(w, in.pulse_width);
  writer_put_u8(w, in.volume);
  // The program length goes first as PROGRAM_STEPS, and then each step follows as 16 bits.
  writer_put_u8(w, PROGRAM_STEPS);
  for (uint16_t s : in.program) writer_put_u16(w, s);
  writer_put_u8(w, in.program_period);
  writer_put_u8(w, in.vib_speed);
  writer_put_u8(w, in.vib_depth);
  writer_put_u8(w, in.pwm_speed);
  writer_put_u8(w, in.pwm_depth);
  writer_put_u8(w, in.slide_speed);
  writer_put_u8(w, in.base_note);
  if (v >= 20) writer_put_u8(w, static_cast<uint8_t>(in.fine_tune));
  if (v >= 11) {
    writer_put_name(w, in.name.data(), NAME_SIZE, NAME_SIZE - 1);
  } else {
    // Before version 11 the name is a fixed 16 raw bytes rather than the form that writer_put_name
    // writes.
    writer_put_bytes(w, in.name.data(), 16);
  }
  if (v >= 1) {
    writer_put_u16(w, in.cutoff);
    writer_put_u8(w, in.resonance);
    writer_put_u8(w, in.filter_mode);
  }
  if (v >= 7) {
    writer_put_u8(w, in.buzz_shape);
    writer_put_u16(w, static_cast<uint16_t>(in.buzz_fine));
  }
  if (v >= 10) writer_put_u8(w, in.fx_bus);
  if (v >= 11) {
    writer_put_u8(w, in.vib_shape);
    writer_put_u8(w, in.vib_delay);
    writer_put_u8(w, in.pwm_shape);
  }
  if (v >= 18) writer_put_u8(w, in.lfsr_control);
  if (v >= 12) writer_put_u8(w, in.wave);
  if (v >= 23) {
    writer_put_u32(w, in.fm_flags);
    writer_put_u8(w, in.fm_modulation);
    writer_put_u8(w, in.fm_feedback);
    writer_put_u8(w, in.fm_harmonic);
    writer_put_u8(w, in.fm_attack);
    writer_put_u8(w, in.fm_decay);
    writer_put_u8(w, in.fm_sustain);
    writer_put_u8(w, in.fm_release);
  }
  // fm_attack_start sits between the FM block and fm_wave, so from version 25 it must be written
  // before fm_wave.
  if (v >= 25) writer_put_u8(w, in.fm_attack_start);
  if (v >= 23) writer_put_u8(w, in.fm_wave);
}

inline void put_steps(ByteWriter& w, const Pattern& p, uint32_t v) {
  const uint32_t n = p.step_count;
  // Before version 8 every step has a fixed size: note, instrument and ctrl, plus a zero byte and
  // the 16-bit command from version 2 on. Volume is never written.
  if (v < 8) {
    for (const PatternStep& st : p.steps) {
      writer_put_u8(w, st.note);
      writer_put_u8(w, st.instrument);
      writer_put_u8(w, st.ctrl);
      if (v >= 2) {
        writer_put_u8(w, 0);
        writer_put_u16(w, st.command);
      }
    }
    return;
  }
  const bool volumes = v >= 14;
  // Mask bits: 0x1 note, 0x2 instrument, 0x4 ctrl (or a volume, from version 14), 0x8 command.
  // Each set bit means that field follows in the step data.
  auto mask_of = [&](const PatternStep& st) {
    uint8_t m = 0;
    if (st.note != NOTE_NONE) m |= 0x1;
    if (st.instrument != INSTRUMENT_KEEP) m |= 0x2;
    if ((st.ctrl & 7) != 0 || (volumes && st.volume != VOLUME_NONE)) m |= 0x4;
    if (st.command != 0) m |= 0x8;
    return m;
  };
  // Two masks share one byte: an even step goes into the high nibble and the next step into the
  // low nibble. When the step count is odd, the last step sits alone in a low nibble. With 3
  // steps: step 0 goes in the high nibble of byte 0, step 1 in its low nibble, and step 2 in the
  // low nibble of byte 1.
  std::vector<uint8_t> masks((n + 1) / 2, 0);
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t m = mask_of(p.steps[j]);
    masks[j / 2] |= (j % 2 == 0 && j != n - 1) ? static_cast<uint8_t>(m << 4) : m;
  }
  writer_put_bytes(w, masks.data(), masks.size());
  for (const PatternStep& st : p.steps) {
    const uint8_t m = mask_of(st);
    const bool vol = volumes && st.volume != VOLUME_NONE;
    if (m & 1) writer_put_u8(w, st.note);
    if (m & 2) writer_put_u8(w, st.instrument);
    // The low three bits carry ctrl, and 0x80 says that a volume byte follows after the command.
    if (m & 4) writer_put_u8(w, static_cast<uint8_t>((st.ctrl & 7) | (vol ? 0x80 : 0)));
    if (m & 8) writer_put_u16(w, st.command);
    if (vol) writer_put_u8(w, st.volume);
  }
}

inline std::vector<uint8_t> write_song_version(const Song& s, uint32_t v) {
  ByteWriter w;
  writer_put_bytes(w, "qev!song", 8);
  writer_put_u8(w, static_cast<uint8_t>(v));
  // Versions 0 to 3 store 3 channels and versions 4 and 5 store 4. Only from version 6 is the
  // count written, and it is taken from the song.
  const int channels = v <= 3 ? 3 : v <= 5 ? 4 : s.channel_count;
  if (v >= 6) writer_put_u8(w, static_cast<uint8_t>(channels));
  writer_put_bytes(w, s.spare_pair_1.data(), 2);
  if (v >= 17) writer_put_bytes(w, s.spare_pair_2.data(), 2);
  writer_put_u8(w, s.instrument_count);
  writer_put_u16(w, s.pattern_count);
  for (int c = 0; c < channels; ++c) writer_put_u16(w, s.sequence_length[c]);
  writer_put_u16(w, s.song_length);
  writer_put_u16(w, s.loop_point);
  if (v >= 12) writer_put_u8(w, s.spare_byte);
  writer_put_u8(w, s.speed1);
  writer_put_u8(w, s.speed2);
  writer_put_u8(w, s.rate);
  // Before version 10, one bus in the old layout, announced by a flag.
  uint32_t flags = s.flags;
  // Versions 3 to 9 force SONG_LEGACY_FX on, and set SONG_LEGACY_CRUSH only for odd versions:
  // version 5 gets both flags, version 4 only the first.
  if (v >= 3 && v < 10) flags = (flags & ~(SONG_LEGACY_FX | SONG_LEGACY_CRUSH)) | SONG_LEGACY_FX | (v & 1 ? SONG_LEGACY_CRUSH : 0);
  if (v >= 3) writer_put_u32(w, flags);
  if (v >= 9) writer_put_u8(w, s.multiplex_period);
  if (v >= 16) writer_put_u8(w, s.freq_mask_shift);
  if (v >= 11) {
    writer_put_name(w, s.title.data(), TITLE_SIZE, TITLE_SIZE - 1);
  } else if (v >= 5) {
    writer_put_bytes(w, s.title.data(), 17);
  }
  if (v >= 10) {
    writer_put_u8(w, MAX_FX_BUSES);
    for (const FxSettings& fx : s.fx_settings) put_fx_body(w, fx, v);
  } else if (v >= 3) {
    // This older layout stores the eight taps of bus 0 as a 32-bit gain followed by a 32-bit
    // delay, the reverse of the delay-then-gain order used later.
    for (int j = 0; j < 8; ++j) {
      writer_put_u32(w, static_cast<uint16_t>(s.fx_settings[0].taps[j].gain));
      writer_put_u32(w, static_cast<uint16_t>(s.fx_settings[0].taps[j].delay_ms));
    }
  }
  if (v >= 13) {
    for (int c = 0; c < channels; ++c) writer_put_u8(w, s.channel_volume[c]);
    for (int c = 0; c < channels; ++c) writer_put_u8(w, static_cast<uint8_t>(s.channel_pan[c]));
  }
  for (const Instrument& in : s.instruments) put_instrument(w, in, v);
  for (int c = 0; c < channels; ++c) {
    for (const SequenceEntry& e : s.sequences[c]) {
      writer_put_u16(w, e.position);
      writer_put_u16(w, e.pattern);
      writer_put_u8(w, static_cast<uint8_t>(e.note_offset));
      if (v <= 7) writer_put_u8(w, 0);
    }
  }
  for (const Pattern& p : s.patterns) {
    writer_put_u16(w, p.step_count);
    if (v >= 24) writer_put_u8(w, p.aux);
    put_steps(w, p, v);
  }
  if (v >= 12) {
    int count = 0;
    // count is the highest index of a non-empty wave plus one. With waves 0 and 2 filled, count is
    // 3 and wave 1 is written empty.
    for (int i = 0; i < MAX_WAVES; ++i) {
      if (!s.waves[i].data.empty()) count = i + 1;
    }
    writer_put_u8(w, static_cast<uint8_t>(count));
    for (int i = 0; i < count; ++i) {
      const WaveEntry& e = s.waves[i];
      if (v >= 15) {
        wave_write_entry(w, e);
        continue;
      }
      // Before version 15 the wave flags lose their packing bits, and the samples are written raw,
      // 16 bits each.
      writer_put_u32(w, e.flags & ~(WAVE_PACK_DELTA | WAVE_PACK_GRAY));
      writer_put_u32(w, e.sample_rate);
      writer_put_u32(w, static_cast<uint32_t>(e.data.size()));
      writer_put_u32(w, e.loop_begin);
      writer_put_u32(w, e.loop_end);
      writer_put_u16(w, e.base_note);
      for (int16_t x : e.data) writer_put_u16(w, static_cast<uint16_t>(x));
    }
    if (v >= 26) {
      for (int i = 0; i < count; ++i) {
        const WaveName none{};
        // Waves past the end of wave_names get an empty name, so every counted wave has a name
        // entry.
        const WaveName& n = i < static_cast<int>(s.wave_names.size()) ? s.wave_names[i] : none;
        writer_put_name(w, n.data(), NAME_SIZE, NAME_SIZE - 1);
      }
    }
  }
  return std::move(w.bytes);
}

}  // namespace qev::test
