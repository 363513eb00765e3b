/*
 * Turns a loaded song and its parts into a tree of Value objects for reporting: the song's header
 * fields, per-channel counts, an estimated and an exact play time, instruments, waves and the
 * effect buses in use. Bit fields become lists of names, with any unnamed set bit as a hex number.
 * A section that is switched off, such as the filter of an instrument without CHN_FILTER, is still
 * present as null, so objects of a kind carry the same keys. describe_song builds one WaveTable
 * view over the song's wave arrays for describe_instrument and describe_waves, and puts each
 * instrument's and bus's index before its details.
 */
#include "app/qev/describe.h"

#include <cstdio>
#include <cstring>

#include "app/qev/timing.h"
#include "fx/records.h"
#include "player/song_timing.h"
#include "synth/engine.h"

namespace qev {
namespace {

// One named bit; a table's order sets the order its names are listed in.
struct FlagName {
  uint32_t bit;
  const char* name;
};

// The named bits that are set, then any other set bit as a hex number.
Value flag_list(uint32_t flags, const FlagName* names, size_t count) {
  // For example flags 0x5 with only 0x1 named gives the name of 0x1 and then "0x4"; known gathers
  // every named bit so a named bit is never listed twice.
  Value list = Value::list();
  uint32_t known = 0;
  for (size_t i = 0; i < count; ++i) {
    known |= names[i].bit;
    if ((flags & names[i].bit) != 0) list.push(Value::of_text(names[i].name));
  }
  // The bit shifts out of the 32 bits to 0 after the top one, which ends the loop after 32 passes.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((flags & bit) != 0 && (known & bit) == 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", bit);
      list.push(Value::of_text(buf));
    }
  }
  return list;
}

constexpr FlagName kSongFlags[] = {
    {SONG_LEGACY_FX, "legacy-fx"},
    {SONG_LEGACY_CRUSH, "legacy-crush"},
    {SONG_MULTIPLEX, "multiplex"},
    {SONG_NO_LOOP, "no-loop"},
};

constexpr FlagName kInstrumentFlags[] = {
    {INST_NOISE_ATTACK, "noise-attack"},
    {INST_VIBRATO, "vibrato"},
    {INST_LOCK_NOTE, "lock-note"},
    {INST_SET_PW, "set-pulse-width"},
    {INST_SET_CUTOFF, "set-cutoff"},
    {INST_BUZZ, "buzz"},
    {INST_RELATIVE_VOLUME, "relative-volume"},
    {INST_FREQ_DIV4, "frequency-div4"},
    {INST_WAVE_LOCK_NOTE, "wave-lock-note"},
    {INST_NO_PROG_RESTART, "no-program-restart"},
    {INST_MULTIOSC, "multi-oscillator"},
};

constexpr FlagName kWaveforms[] = {
    {CHN_NOISE, "noise"},
    {CHN_PULSE, "pulse"},
    {CHN_TRIANGLE, "triangle"},
    {CHN_SAW, "saw"},
};

// The channel bits besides the four waveforms. CHN_ACTIVE and CHN_BUZZ are
// left out: the trigger sets them itself, whatever the instrument stores.
constexpr FlagName kChannelFlags[] = {
    {CHN_SYNC, "sync"},
    {CHN_RESTART, "restart"},
    {CHN_SHORT_NOISE, "short-noise"},
    {CHN_RING_MOD, "ring-mod"},
    {CHN_FILTER, "filter"},
    {CHN_FX_BUS, "effect-bus"},
    {CHN_WAVE, "wave"},
    {CHN_WAVE_DIRECT, "wave-direct"},
    {CHN_LFSR, "lfsr"},
    {CHN_FM, "fm"},
};

constexpr FlagName kFxFlags[] = {
    {FX_CHORUS, "chorus"},
    {FX_REVERB, "reverb"},
    {FX_CRUSH, "crusher"},
    {FX_CRUSH_DITHER, "error-feedback"},
};

// N is taken from the array's type, so the count always matches the table.
template <size_t N>
Value flags_of(uint32_t flags, const FlagName (&names)[N]) {
  return flag_list(flags, names, N);
}

// A fixed-size name up to its terminator.
std::string_view name_of(const char* bytes, size_t size) { return {bytes, strnlen(bytes, size)}; }

// An index into the wave table, with the entry's name; an index beyond the
// table points at no wave.
Value wave_reference(uint32_t index, const WaveTable& waves) {
  // An index past MAX_WAVES gets a null name, 0 samples and valid false; an index in range without
  // a name, because there is no name table or it lies beyond name_count, only gets a null name.
  // The valid key appears only for out-of-range indexes.
  Value v = Value::object();
  v.add("index", Value::of_int(index));
  const bool exists = index < static_cast<uint32_t>(MAX_WAVES);
  Value name = Value::null();
  if (exists && waves.names != nullptr && static_cast<int32_t>(index) < waves.name_count) {
    name = Value::of_text(name_of(waves.names[index].data(), NAME_SIZE));
  }
  v.add("name", std::move(name));
  v.add("samples", Value::of_int(exists && waves.entries != nullptr ? waves.entries[index].length : 0));
  if (!exists) v.add("valid", Value::of_bool(false));
  return v;
}

// The steps in use: up to the last one that is not an empty step.
int program_length(const Instrument& inst) {
  // Empty steps before the last used one still count: with steps 0 and 3 in use the length is 4.
  int n = 0;
  for (int i = 0; i < PROGRAM_STEPS; ++i) {
    if (inst.program[i] != PROG_EMPTY) n = i + 1;
  }
  return n;
}

const char* filter_mode_name(uint8_t mode) {
  // Mode 0 and any value above 2 show as lowpass.
  switch (mode) {
    case 1: return "highpass";
    case 2: return "bandpass";
    default: return "lowpass";
  }
}

Value list_of(const uint8_t* values, int count) {
  Value list = Value::list();
  for (int i = 0; i < count; ++i) list.push(Value::of_int(values[i]));
  return list;
}

// This overload keeps signed values negative, where the uint8_t one reads bytes as 0 to 255.
Value list_of(const int8_t* values, int count) {
  Value list = Value::list();
  for (int i = 0; i < count; ++i) list.push(Value::of_int(values[i]));
  return list;
}

}  // namespace

Value describe_instrument(const Instrument& inst, const WaveTable& waves) {
  Value v = Value::object();
  v.add("name", Value::of_text(name_of(inst.name.data(), NAME_SIZE)));
  v.add("volume", Value::of_int(inst.volume));
  v.add("flags", flags_of(inst.flags, kInstrumentFlags));
  // Only the four waveform bits go to waveforms; the next line takes the rest.
  v.add("waveforms", flags_of(inst.synth_flags & (CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW), kWaveforms));
  // The waveform bits, CHN_ACTIVE and CHN_BUZZ are masked off here, since kChannelFlags names none
  // of them and flag_list would otherwise list them as hex numbers.
  v.add("channel_flags",
        flags_of(inst.synth_flags & ~(CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW | CHN_ACTIVE | CHN_BUZZ),
                 kChannelFlags));
  v.add("base_note", Value::of_int(inst.base_note));
  v.add("fine_tune", Value::of_int(inst.fine_tune));
  // A buzz instrument shows its buzz settings in place of the envelope; the other key is null, so
  // both are always present.
  if ((inst.flags & INST_BUZZ) != 0) {
    Value buzz = Value::object();
    buzz.add("shape", Value::of_int(inst.buzz_shape));
    buzz.add("fine", Value::of_int(inst.buzz_fine));
    v.add("envelope", Value::null());
    v.add("buzz", std::move(buzz));
  } else {
    Value env = Value::object();
    env.add("attack", Value::of_int(inst.attack));
    env.add("decay", Value::of_int(inst.decay));
    env.add("sustain", Value::of_int(inst.sustain));
    env.add("release", Value::of_int(inst.release));
    v.add("envelope", std::move(env));
    v.add("buzz", Value::null());
  }
  // The wave is described only when CHN_WAVE is set, whatever inst.wave holds.
  v.add("wave", (inst.synth_flags & CHN_WAVE) != 0 ? wave_reference(inst.wave, waves) : Value::null());
  if ((inst.synth_flags & CHN_FM) != 0) {
    Value fm = Value::object();
    fm.add("modulation", Value::of_int(inst.fm_modulation));
    fm.add("feedback", Value::of_int(inst.fm_feedback));
    fm.add("harmonic", Value::of_int(inst.fm_harmonic));
    Value env = Value::object();
    env.add("attack", Value::of_int(inst.fm_attack));
    env.add("decay", Value::of_int(inst.fm_decay));
    env.add("sustain", Value::of_int(inst.fm_sustain));
    env.add("release", Value::of_int(inst.fm_release));
    env.add("start", Value::of_int(inst.fm_attack_start));
    fm.add("envelope", std::move(env));
    // The FM wave depends on FM_WAVE in fm_flags, not on CHN_WAVE.
    fm.add("wave", (inst.fm_flags & FM_WAVE) != 0 ? wave_reference(inst.fm_wave, waves) : Value::null());
    v.add("fm", std::move(fm));
  } else {
    v.add("fm", Value::null());
  }
  if ((inst.synth_flags & CHN_FILTER) != 0) {
    Value filter = Value::object();
    filter.add("mode", Value::of_text(filter_mode_name(inst.filter_mode)));
    filter.add("cutoff", Value::of_int(inst.cutoff));
    filter.add("resonance", Value::of_int(inst.resonance));
    v.add("filter", std::move(filter));
  } else {
    v.add("filter", Value::null());
  }
  Value program = Value::object();
  program.add("steps", Value::of_int(program_length(inst)));
  program.add("period", Value::of_int(inst.program_period));
  v.add("program", std::move(program));
  // The trigger keeps the bus number within the eight buses.
  v.add("effect_bus", (inst.synth_flags & CHN_FX_BUS) != 0 ? Value::of_int(inst.fx_bus & 7) : Value::null());
  return v;
}

bool fx_settings_blank(const FxSettings& fx) {
  // Blank means every field and tap is zero, with the name counting as empty when its first byte
  // is 0; describe_song uses this to leave unused buses out.
  if (fx.name[0] != 0 || fx.flags != 0 || fx.crush_bits != 0 || fx.chorus_rate != 0 || fx.chorus_min_delay != 0 ||
      fx.chorus_max_delay != 0 || fx.chorus_phase != 0 || fx.downsample != 0 || fx.crush_gain != 0) {
    return false;
  }
  for (const FxTap& t : fx.taps) {
    if (t.delay_ms != 0 || t.gain != 0 || t.pan != 0 || t.tap_flags != 0) return false;
  }
  return true;
}

Value describe_fx_settings(const FxSettings& fx) {
  Value v = Value::object();
  v.add("name", Value::of_text(name_of(fx.name.data(), NAME_SIZE)));
  v.add("effects", flags_of(fx.flags, kFxFlags));
  // Each effect section is null unless its bit in flags is set, even if its fields hold values.
  if ((fx.flags & FX_CHORUS) != 0) {
    Value chorus = Value::object();
    chorus.add("rate", Value::of_int(fx.chorus_rate));
    chorus.add("min_delay", Value::of_int(fx.chorus_min_delay));
    chorus.add("max_delay", Value::of_int(fx.chorus_max_delay));
    chorus.add("phase", Value::of_int(fx.chorus_phase));
    v.add("chorus", std::move(chorus));
  } else {
    v.add("chorus", Value::null());
  }
  if ((fx.flags & FX_REVERB) != 0) {
    Value reverb = Value::object();
    Value taps = Value::list();
    for (int i = 0; i < FX_TAPS; ++i) {
      const FxTap& t = fx.taps[i];
      // Taps without FXTAP_ENABLED are left out; "tap" keeps each one's slot number, so gaps show.
      if ((t.tap_flags & FXTAP_ENABLED) == 0) continue;
      Value tap = Value::object();
      tap.add("tap", Value::of_int(i));
      // The reverb reads the delay as an unsigned 16-bit count.
      tap.add("delay_ms", Value::of_int(static_cast<uint16_t>(t.delay_ms)));
      tap.add("gain", Value::of_int(t.gain));
      tap.add("pan", Value::of_int(t.pan));
      taps.push(std::move(tap));
    }
    reverb.add("taps", std::move(taps));
    v.add("reverb", std::move(reverb));
  } else {
    v.add("reverb", Value::null());
  }
  if ((fx.flags & FX_CRUSH) != 0) {
    Value crusher = Value::object();
    crusher.add("bits", Value::of_int(fx.crush_bits));
    crusher.add("downsample", Value::of_int(fx.downsample));
    crusher.add("gain", Value::of_int(fx.crush_gain));
    // error_feedback reports FX_CRUSH_DITHER, which also appears among the effects.
    crusher.add("error_feedback", Value::of_bool((fx.flags & FX_CRUSH_DITHER) != 0));
    v.add("crusher", std::move(crusher));
  } else {
    v.add("crusher", Value::null());
  }
  return v;
}

Value describe_waves(const WaveTable& waves) {
  Value list = Value::list();
  // Without entries the list is empty even if names exist.
  if (waves.entries == nullptr) return list;
  for (int i = 0; i < MAX_WAVES; ++i) {
    const WaveEntry& w = waves.entries[i];
    const bool named = waves.names != nullptr && i < waves.name_count;
    // A slot is listed when it has samples or a name; unnamed empty slots are skipped, and index
    // keeps the slot number.
    if (w.length == 0 && !named) continue;
    Value v = Value::object();
    v.add("index", Value::of_int(i));
    v.add("name", named ? Value::of_text(name_of(waves.names[i].data(), NAME_SIZE)) : Value::null());
    v.add("length", Value::of_int(w.length));
    v.add("sample_rate", Value::of_int(w.sample_rate));
    v.add("base_note", Value::of_int(w.base_note));
    // The loop is active only when flagged and not empty.
    if ((w.flags & WAVE_LOOP) != 0 && w.loop_begin != w.loop_end) {
      Value loop = Value::object();
      loop.add("begin", Value::of_int(w.loop_begin));
      loop.add("end", Value::of_int(w.loop_end));
      loop.add("pingpong", Value::of_bool((w.flags & WAVE_PINGPONG) != 0));
      v.add("loop", std::move(loop));
    } else {
      v.add("loop", Value::null());
    }
    // interpolated is the inverse of WAVE_NO_INTERP.
    v.add("interpolated", Value::of_bool((w.flags & WAVE_NO_INTERP) == 0));
    // A packed stream that failed to decode leaves the entry silent.
    v.add("has_data", Value::of_bool(!w.data.empty()));
    list.push(std::move(v));
  }
  return list;
}

Value describe_song(const Song& song, uint8_t version, int64_t play_time_ms) {
  // Per-channel lists stop at MAX_CHANNELS, while "channels" reports the stored count as it is.
  const int channels = song.channel_count < MAX_CHANNELS ? song.channel_count : MAX_CHANNELS;
  // One view over the song's wave arrays serves every instrument and the wave list.
  const WaveTable waves{song.waves.data(), song.wave_names.data(), song.wave_name_count};
  Value v = Value::object();
  v.add("kind", Value::of_text("song"));
  v.add("version", Value::of_int(version));
  v.add("title", Value::of_text(name_of(song.title.data(), TITLE_SIZE)));
  v.add("channels", Value::of_int(song.channel_count));
  v.add("channel_volume", list_of(song.channel_volume.data(), channels));
  v.add("channel_pan", list_of(song.channel_pan.data(), channels));
  // Each channel by its number, from 0 as in the song text's "sequence N"
  // and the play view.
  Value sequences = Value::list();
  for (int c = 0; c < channels; ++c) {
    Value s = Value::object();
    s.add("channel", Value::of_int(c));
    s.add("entries", Value::of_int(static_cast<int64_t>(song.sequences[static_cast<size_t>(c)].size())));
    sequences.push(std::move(s));
  }
  v.add("sequences", std::move(sequences));
  v.add("song_length", Value::of_int(song.song_length));
  v.add("loop_point", Value::of_int(song.loop_point));
  v.add("speed1", Value::of_int(song.speed1));
  v.add("speed2", Value::of_int(song.speed2));
  v.add("rate", Value::of_int(song.rate));
  v.add("flags", flags_of(song.flags, kSongFlags));
  v.add("multiplex_period", Value::of_int(song.multiplex_period));
  v.add("freq_mask_shift", Value::of_int(song.freq_mask_shift));
  // A negative play_time_ms means no estimate; both keys are then null.
  if (play_time_ms >= 0) {
    v.add("play_time_ms", Value::of_int(play_time_ms));
    v.add("play_time", Value::of_text(format_duration(play_time_ms, true)));
  } else {
    v.add("play_time_ms", Value::null());
    v.add("play_time", Value::null());
  }
  // The exact length beside the estimate: what a render at 44,100 Hz gives
  // before the song is first over, and where its loop starts.
  SongFrames exact;
  // The timing is taken at a fixed 44,100 Hz, so exact_frames and loop_frames count frames at that
  // rate.
  if (song_timing(song, 44100, 0, exact)) {
    // Milliseconds round down: 44,100 frames give 1000 ms and 44 frames give 0.
    const auto ms = [](uint64_t frames) { return static_cast<int64_t>(frames * 1000 / 44100); };
    v.add("exact_frames", Value::of_int(static_cast<int64_t>(exact.pass_frames)));
    v.add("exact_time_ms", Value::of_int(ms(exact.pass_frames)));
    v.add("exact_time", Value::of_text(format_duration(ms(exact.pass_frames), true)));
    v.add("loop_start_ms", Value::of_int(ms(exact.loop_start_frame)));
    // What one more time round the loop adds (0 without a loop): the pass
    // ends in the tick that runs off the last row, a tick before the loop
    // row starts again, so the loop start is no measure of it.
    SongFrames twice;
    if (song_timing(song, 44100, 1, twice)) {
      v.add("loop_frames", Value::of_int(static_cast<int64_t>(twice.frames - exact.frames)));
      v.add("loop_ms", Value::of_int(ms(twice.frames - exact.frames)));
    } else {
      v.add("loop_frames", Value::null());
      v.add("loop_ms", Value::null());
    }
  } else {
    // On failure all six timing keys are null, so the keys stay the same either way.
    for (const char* key : {"exact_frames", "exact_time_ms", "exact_time", "loop_start_ms", "loop_frames", "loop_ms"}) {
      v.add(key, Value::null());
    }
  }
  uint64_t rows = 0;
  // Rows are summed over every pattern held in song.patterns, while pattern_count is reported as
  // stored.
  for (size_t i = 0; i < song.patterns.size(); ++i) rows += song.patterns[i].step_count;
  v.add("pattern_count", Value::of_int(song.pattern_count));
  v.add("pattern_rows", Value::of_int(static_cast<int64_t>(rows)));
  v.add("instrument_count", Value::of_int(song.instrument_count));
  Value instruments = Value::list();
  // Stops at whichever is smaller, the stored count or the instruments held.
  for (size_t i = 0; i < song.instruments.size() && i < song.instrument_count; ++i) {
    Value inst = Value::object();
    inst.add("index", Value::of_int(static_cast<int64_t>(i)));
    Value details = describe_instrument(song.instruments[i], waves);
    // The index is added first and the details' members are moved in after it, so each entry
    // starts with index.
    for (auto& m : details.members) inst.add(m.first, std::move(m.second));
    instruments.push(std::move(inst));
  }
  v.add("instruments", std::move(instruments));
  v.add("waves", describe_waves(waves));
  Value buses = Value::list();
  for (int i = 0; i < MAX_FX_BUSES; ++i) {
    // Buses whose settings are all zero are left out; index keeps the bus number, so the list may
    // skip numbers.
    if (fx_settings_blank(song.fx_settings[i])) continue;
    Value bus = Value::object();
    bus.add("index", Value::of_int(i));
    Value details = describe_fx_settings(song.fx_settings[i]);
    for (auto& m : details.members) bus.add(m.first, std::move(m.second));
    buses.push(std::move(bus));
  }
  v.add("effect_buses", std::move(buses));
  return v;
}

}  // namespace qev
