/*
 * Reads and writes instrument bodies and the stand-alone "qev!inst" record. A read starts from
 * inst_defaults and fills the fields that the version stores. Given a wave table, it then pulls
 * any embedded wave entries into the table's first empty slots and turns the stored wave bytes
 * into slot indexes. Bodies of version 25 and below have their envelope times doubled last. A
 * failed embedded wave restores the defaults and empties the slots already taken, and the writer
 * emits the version-27 layout followed by up to two wave entries in the order the reader takes
 * them.
 */
#include "format/instrument.h"

#include <cstring>

#include "format/format_internal.h"
#include "format/wave.h"

namespace qev {
namespace {

// First entry of the table without samples, or -1.
int first_empty_wave(const WaveEntry* waves) {
  for (int i = 0; i < MAX_WAVES; ++i) {
    // A slot counts as free when it holds no samples (length 0).
    if (waves[i].length == 0) return i;
  }
  return -1;
}

// Envelope times of early files ran at half the current scale; doubling
// wraps within the byte as it always has.
uint8_t doubled(uint8_t t) { return static_cast<uint8_t>(t << 1); }

void read_fields(uint32_t v, ByteStream* s, Instrument& inst) {
  // Before version 11 there is no length byte, and 16 is taken as the name length.
  uint8_t name_len = 16;
  if (v <= INST_VERSION) {
    stream_get(s, inst.flags);
    stream_get(s, inst.synth_flags);
    stream_get(s, inst.attack);
    stream_get(s, inst.decay);
    stream_get(s, inst.sustain);
    stream_get(s, inst.release);
    stream_get(s, inst.sync_source);
    stream_get(s, inst.ring_mod_source);
    stream_get(s, inst.pulse_width);
    stream_get(s, inst.volume);
    uint8_t steps = 0;
    stream_get(s, steps);
    // Each stored step is consumed, kept or not, so the fields after the program stay in place;
    // steps the writer trimmed keep PROG_EMPTY from the defaults.
    for (int k = 0; k < steps; ++k) {
      if (k < PROGRAM_STEPS) {
        stream_get(s, inst.program[k]);
      } else {
        stream_skip(s, 2);  // beyond the 32 steps a program holds
      }
    }
    stream_get(s, inst.program_period);
    stream_get(s, inst.vib_speed);
    stream_get(s, inst.vib_depth);
    stream_get(s, inst.pwm_speed);
    stream_get(s, inst.pwm_depth);
    stream_get(s, inst.slide_speed);
    stream_get(s, inst.base_note);
    if (v >= 20) stream_get(s, inst.fine_tune);
  }
  if (v >= 11) stream_get(s, name_len);
  if (name_len != 0 && v <= INST_VERSION) {
    inst.name.fill(0);
    stream_get_bytes(s, inst.name.data(), name_len <= NAME_SIZE - 1 ? name_len : NAME_SIZE);
    inst.name[NAME_SIZE - 1] = 0;
  }
  // From here on, each field group is read only from the version shown, so an older body leaves
  // that group at its default.
  if (v >= 1) {
    stream_get(s, inst.cutoff);
    stream_get(s, inst.resonance);
    stream_get(s, inst.filter_mode);
  }
  if (v >= 7) {
    stream_get(s, inst.buzz_shape);
    stream_get(s, inst.buzz_fine);
  }
  if (v >= 10) stream_get(s, inst.fx_bus);
  if (v >= 11) {
    stream_get(s, inst.vib_shape);
    stream_get(s, inst.vib_delay);
    stream_get(s, inst.pwm_shape);
  }
  if (v >= 18) stream_get(s, inst.lfsr_control);
  // The stored byte may be INST_WAVE_EMBEDDED, which the caller resolves to a slot.
  if (v >= 12) stream_get(s, inst.wave);
  if (v >= 23) {
    stream_get(s, inst.fm_flags);
    stream_get(s, inst.fm_modulation);
    stream_get(s, inst.fm_feedback);
    stream_get(s, inst.fm_harmonic);
    stream_get(s, inst.fm_attack);
    stream_get(s, inst.fm_decay);
    stream_get(s, inst.fm_sustain);
    stream_get(s, inst.fm_release);
  }
  if (v >= 25) stream_get(s, inst.fm_attack_start);
  // fm_wave, stored from version 23, follows fm_attack_start, stored from version 25, which is the
  // same order the writer uses.
  if (v >= 23) stream_get(s, inst.fm_wave);
}

// Reads an embedded wave entry into the first empty slot and returns the
// slot index (0 when the table is full: nothing is read then). -1 when its
// samples are beyond the load limit.
int read_embedded_wave(uint32_t v, ByteStream* s, WaveEntry* waves, LoadBudget& budget) {
  int slot = first_empty_wave(waves);
  if (slot < 0) return 0;
  if (!wave_read_entry_budget(v, waves[slot], s, budget)) {
    // The partly filled slot is given empty data so the table keeps no samples from a rejected
    // load.
    wave_set_data(waves[slot], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
    return -1;
  }
  return slot;
}

}  // namespace

void inst_defaults(Instrument& inst) {
  // Resetting to Instrument{} first means a reused instrument keeps nothing from before.
  inst = Instrument{};
  inst.flags = INST_NOISE_ATTACK | INST_SET_PW | INST_SET_CUTOFF;
  inst.synth_flags = 0x4;  // triangle
  inst.attack = 2;
  inst.decay = 24;
  inst.pulse_width = 1536;
  inst.volume = 128;
  inst.program.fill(PROG_EMPTY);
  inst.program_period = 2;
  inst.vib_speed = 32;
  inst.vib_depth = 32;
  inst.slide_speed = 128;
  inst.base_note = 48;
  inst.cutoff = 2047;
}

bool inst_read_body_budget(uint32_t v, ByteStream* s, Instrument& inst, WaveEntry* waves, LoadBudget& budget) {
  // Defaults come first so that fields an older version does not store still hold defined values.
  inst_defaults(inst);
  read_fields(v, s, inst);
  // Without a wave table, the stored wave bytes, embedded markers included, are kept as read.
  if (waves != nullptr) {
    int wave_slot = -1;
    if (inst.wave == INST_WAVE_EMBEDDED) {
      wave_slot = read_embedded_wave(v, s, waves, budget);
      // On failure the defaults are restored, so the caller never keeps a slot index pointing at a
      // slot that was just emptied.
      if (wave_slot < 0) {
        inst_defaults(inst);
        return false;
      }
      inst.wave = static_cast<uint8_t>(wave_slot);
    }
    // The modulator's entry, when embedded, follows the instrument's own entry, so it is read
    // second.
    if (v >= 23) {
      if (inst.fm_wave == INST_WAVE_EMBEDDED) {
        int slot = read_embedded_wave(v, s, waves, budget);
        if (slot < 0) {
          // Release the instrument's own embedded wave as well.
          if (wave_slot >= 0) wave_set_data(waves[wave_slot], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
          inst_defaults(inst);
          return false;
        }
        inst.fm_wave = static_cast<uint8_t>(slot);
      } else if (inst.fm_wave == INST_FM_WAVE_OWN) {
        // INST_FM_WAVE_OWN takes the index just resolved, so both waves share one slot and one
        // stored entry.
        inst.fm_wave = inst.wave;
      }
    }
  }
  // Runs on every successful read, with or without a table. Doubling wraps within the byte: 100
  // becomes 200, and 200 becomes 144.
  if (v <= 25) {
    inst.attack = doubled(inst.attack);
    inst.decay = doubled(inst.decay);
    inst.release = doubled(inst.release);
    inst.fm_attack = doubled(inst.fm_attack);
    inst.fm_decay = doubled(inst.fm_decay);
    inst.fm_release = doubled(inst.fm_release);
  }
  return true;
}

int inst_read_body(uint32_t version, ByteStream* stream, Instrument& inst, WaveEntry* waves) {
  // Each call has its own budget, so separate bodies do not share a limit.
  LoadBudget budget;
  return inst_read_body_budget(version, stream, inst, waves, budget) ? 1 : 0;
}

int inst_read_record(ByteStream* stream, Instrument& inst, WaveEntry* waves, LoadReport* report) {
  char magic[8] = {};
  stream_get_bytes(stream, magic, 8);
  if (std::memcmp(magic, "qev!inst", 8) != 0) return 0;
  uint8_t version = 0xFF;  // a record without its version byte is not read
  stream_get(stream, version);
  // Checked before the tracker begins, so a rejected version produces no warnings.
  if (version > INST_VERSION) return 0;
  LoadTracker tracker;
  load_tracker_begin(tracker, stream, report, LoadPlace::Record);
  const int r = inst_read_body(version, stream, inst, waves);
  // The tracker is finished only after a successful body, so a rejected wave produces no early-end
  // or trailing-byte warning.
  if (r != 0) load_tracker_finish(tracker);
  return r;
}

int inst_load_path(const char* path, Instrument& inst, WaveEntry* waves, LoadReport* report) {
  ByteStream* s = stream_open_path(path);
  if (s == nullptr) return 0;
  int r = inst_read_record(s, inst, waves, report);
  stream_close(s);
  return r;
}

int inst_load_file(std::FILE* file, Instrument& inst, WaveEntry* waves) {
  ByteStream* s = stream_open_file(file, 0);
  if (s == nullptr) return 0;
  int r = inst_read_record(s, inst, waves);
  stream_close(s);
  return r;
}

int inst_read_body_file(uint32_t version, std::FILE* file, Instrument& inst, WaveEntry* waves) {
  ByteStream* s = stream_open_file(file, 0);
  if (s == nullptr) return 0;
  int r = inst_read_body(version, s, inst, waves);
  stream_close(s);
  return r;
}

void inst_write_body(ByteWriter& w, const Instrument& inst, uint8_t wave, uint8_t fm_wave) {
  writer_put_u32(w, inst.flags);
  writer_put_u32(w, inst.synth_flags);
  writer_put_u8(w, inst.attack);
  writer_put_u8(w, inst.decay);
  writer_put_u8(w, inst.sustain);
  writer_put_u8(w, inst.release);
  writer_put_u8(w, inst.sync_source);
  writer_put_u8(w, inst.ring_mod_source);
  writer_put_u16(w, inst.pulse_width);
  writer_put_u8(w, inst.volume);
  // Trailing empty steps are what a reader fills in anyway.
  int steps = PROGRAM_STEPS;
  while (steps > 0 && inst.program[steps - 1] == PROG_EMPTY) --steps;
  // Example: with steps 0 to 4 used and 5 to 31 empty, a count of 5 and five entries are stored;
  // an all-empty program stores 0.
  writer_put_u8(w, static_cast<uint8_t>(steps));
  for (int k = 0; k < steps; ++k) writer_put_u16(w, inst.program[k]);
  writer_put_u8(w, inst.program_period);
  writer_put_u8(w, inst.vib_speed);
  writer_put_u8(w, inst.vib_depth);
  writer_put_u8(w, inst.pwm_speed);
  writer_put_u8(w, inst.pwm_depth);
  writer_put_u8(w, inst.slide_speed);
  writer_put_u8(w, inst.base_note);
  writer_put_u8(w, static_cast<uint8_t>(inst.fine_tune));
  writer_put_name(w, inst.name.data(), NAME_SIZE, NAME_SIZE - 1);
  writer_put_u16(w, inst.cutoff);
  writer_put_u8(w, inst.resonance);
  writer_put_u8(w, inst.filter_mode);
  writer_put_u8(w, inst.buzz_shape);
  writer_put_u16(w, static_cast<uint16_t>(inst.buzz_fine));
  writer_put_u8(w, inst.fx_bus);
  writer_put_u8(w, inst.vib_shape);
  writer_put_u8(w, inst.vib_delay);
  writer_put_u8(w, inst.pwm_shape);
  writer_put_u8(w, inst.lfsr_control);
  // The wave bytes come from the caller rather than the instrument, so a record can store an
  // embedded marker instead of a table index.
  writer_put_u8(w, wave);
  writer_put_u32(w, inst.fm_flags);
  writer_put_u8(w, inst.fm_modulation);
  writer_put_u8(w, inst.fm_feedback);
  writer_put_u8(w, inst.fm_harmonic);
  writer_put_u8(w, inst.fm_attack);
  writer_put_u8(w, inst.fm_decay);
  writer_put_u8(w, inst.fm_sustain);
  writer_put_u8(w, inst.fm_release);
  writer_put_u8(w, inst.fm_attack_start);
  writer_put_u8(w, fm_wave);
}

std::vector<uint8_t> inst_write_record(const Instrument& inst, const WaveEntry* wave, const WaveEntry* fm_wave) {
  ByteWriter w;
  writer_put_bytes(w, "qev!inst", 8);
  writer_put_u8(w, INST_VERSION);
  // With an entry to embed, the body carries INST_WAVE_EMBEDDED and the entry follows it;
  // otherwise the instrument's own index is kept.
  uint8_t wave_byte = wave != nullptr ? INST_WAVE_EMBEDDED : inst.wave;
  uint8_t fm_byte = inst.fm_wave;
  // Pointer equality, not content, decides the shared case: the same entry passed twice is stored
  // once and marked INST_FM_WAVE_OWN.
  if (fm_wave != nullptr) fm_byte = fm_wave == wave ? INST_FM_WAVE_OWN : INST_WAVE_EMBEDDED;
  inst_write_body(w, inst, wave_byte, fm_byte);
  // Entries are appended after the body in the order the reader takes them; a failed entry
  // discards the whole record.
  if (wave != nullptr && !wave_write_entry(w, *wave)) return {};
  if (fm_wave != nullptr && fm_wave != wave && !wave_write_entry(w, *fm_wave)) return {};
  return std::move(w.bytes);
}

}  // namespace qev
