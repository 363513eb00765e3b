// Fuzz target over the public C interface: loads its input as a song from
// memory, then plays it while a script drawn from the input's last eight
// bytes renders in chunks of random sizes (16-bit and float), seeks, pauses,
// changes the repeat count, mutes and solos channels, plays and releases
// live notes, queues songs to follow and plays again, then edits a cell and
// makes a new song. Checks the interface's promises: no render
// gives more frames than asked, an ended song renders nothing more until a
// play or seek, float samples are 16-bit values over 32768, a muted channel
// is never counted as heard, a live note lands on a channel of the player or
// is refused, events come in frame order with their fields in range, channel
// state fills no more than the record it is given, and every call answers
// with a status.
//
// fuzz-sources: api common player format music synth fx
// fuzz-cflags: -DQEV_LOAD_BUDGET_MIB=8
// fuzz-ldflags: -pthread
// fuzz-no-cmp-trace: synth fx
// fuzz-seeds: player_seeds
// fuzz-seed-sources: tools/songgen/generator.cpp
// fuzz-corpus: tests/regressions/player
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/qev/qev.h"
#include "tests/fuzz/player_alloc.h"
#include "tests/fuzz/player_mutator.h"

namespace {

constexpr size_t kControl = 8;
constexpr uint32_t kMaxFrames = 24000;  // per input, so that runs stay short
constexpr uint32_t kMaxChunk = 3000;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

struct Script {
  uint64_t state;
  uint32_t next(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return n == 0 ? 0 : static_cast<uint32_t>((state >> 33) % n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  const size_t song_size = size - kControl;
  Script script{0};
  for (size_t i = 0; i < kControl; ++i) script.state = (script.state << 8) | data[song_size + i];

  qev_probe_info probed;
  probed.size = sizeof probed;
  const qev_status probe = qev_probe(data, song_size, &probed);
  if (probe > 0) broken("probe gave a success other than QEV_OK");
  qev_song* song = nullptr;
  const uint32_t flag_choice = script.next(4);
  const uint32_t flags = flag_choice == 0 ? 0 : (flag_choice == 3 ? QEV_LOAD_STRICT : QEV_LOAD_LENIENT);
  const qev_status loaded = qev_song_load_memory(data, song_size, flags, &song);
  if (loaded > 0) broken("load gave a success other than QEV_OK");
  if ((loaded == QEV_OK) != (song != nullptr)) broken("load status and song disagree");
  if (loaded != QEV_OK && qev_last_error_message()[0] == 0) broken("a failed load without a message");
  if (song == nullptr) return 0;
  int32_t length = 0, instruments = 0, channels = 0;
  if (qev_song_length(song, &length) != QEV_OK) broken("song length");
  if (qev_song_instrument_count(song, &instruments) != QEV_OK) broken("instrument count");
  if (qev_song_channel_count(song, &channels) != QEV_OK) broken("channel count");
  // Song data for a pattern view: every entry and cell read, a few beyond.
  for (int32_t ch = -1; ch <= channels; ++ch) {
    int32_t entries = 0;
    if (qev_song_sequence_length(song, ch, &entries) != QEV_OK) continue;
    for (int32_t i = 0; i <= entries; ++i) {
      int32_t position = 0, pattern = 0, transpose = 0;
      if ((qev_song_sequence_entry(song, ch, i, &position, &pattern, &transpose) == QEV_OK) != (i < entries)) {
        broken("sequence entry status");
      }
    }
  }
  int32_t patterns = 0;
  if (qev_song_pattern_count(song, &patterns) != QEV_OK) broken("pattern count");
  for (int32_t p = 0; p <= patterns && p < 64; ++p) {
    int32_t rows = 0;
    if ((qev_song_pattern_rows(song, p, &rows) == QEV_OK) != (p < patterns)) broken("pattern rows status");
    for (int32_t r = 0; r < rows && r < 256; ++r) {
      qev_cell cell;
      char text[24];
      if (qev_song_pattern_cell(song, p, r, &cell) != QEV_OK) broken("pattern cell");
      if (qev_command_text(static_cast<uint32_t>(cell.command), text, sizeof text) != QEV_OK ||
          std::strlen(text) >= sizeof text || qev_note_text(static_cast<uint32_t>(cell.note), text, 5) != QEV_OK) {
        broken("cell texts");
      }
    }
  }
  // Instruments, buses and waves for an editor, and arguments just outside.
  int32_t fields = 0, bus_fields = 0;
  if (qev_field_count(QEV_RECORD_INSTRUMENT, &fields) != QEV_OK ||
      qev_field_count(QEV_RECORD_BUS, &bus_fields) != QEV_OK) {
    broken("field counts");
  }
  for (int32_t i = -1; i <= instruments && i < 8; ++i) {
    char words[48];
    int32_t value = 0;
    for (int32_t f = -1; f <= fields; ++f) {
      const qev_status st = qev_song_instrument_field(song, i, f, &value, words, sizeof words);
      if ((st == QEV_OK) != (i >= 0 && i < instruments && f >= 0 && f < fields)) broken("instrument field status");
      if (st == QEV_OK && std::strlen(words) >= sizeof words) broken("field text past its buffer");
    }
    const qev_status st = qev_song_instrument_program(song, i, static_cast<int32_t>(script.next(34)) - 1, &value, words,
                                                      5);
    if (st > 0) broken("program status");
  }
  for (int32_t b = -1; b <= QEV_FX_BUSES; ++b) {
    char words[16];
    for (int32_t f = -1; f <= bus_fields; ++f) {
      const qev_status st = qev_song_bus_field(song, b, f, nullptr, words, sizeof words);
      if ((st == QEV_OK) != (b >= 0 && b < QEV_FX_BUSES && f >= 0 && f < bus_fields)) broken("bus field status");
    }
    if (qev_song_bus_tap(song, b, static_cast<int32_t>(script.next(18)) - 1, nullptr, nullptr, nullptr, nullptr) > 0) {
      broken("tap status");
    }
  }
  for (int32_t w = -1; w <= QEV_MAX_WAVES; w += 1 + static_cast<int32_t>(script.next(16))) {
    qev_wave_info info;
    info.size = sizeof info;
    const qev_status st = qev_song_wave(song, w, &info);
    if ((st == QEV_OK) != (w >= 0 && w < QEV_MAX_WAVES)) broken("wave status");
    if (st != QEV_OK) continue;
    if (info.loop_begin > info.loop_end || info.loop_end > info.length) broken("wave loop outside the wave");
    int16_t samples[64];
    uint32_t got = 0;
    const uint32_t first = script.next(info.length + 2);
    const qev_status sst = qev_song_wave_samples(song, w, first, samples, 64, &got);
    if ((sst == QEV_OK) != (first <= info.length) || got > 64) broken("wave samples");
  }
  // Now and then the song as text, read back as the same song.
  if (script.next(8) == 0) {
    char* text = nullptr;
    size_t text_size = 0;
    if (qev_song_to_text(song, &text, &text_size) != QEV_OK) broken("song to text");
    qev_song* back = nullptr;
    if (qev_song_from_text(text, text_size, 0, &back) != QEV_OK) broken("the song's text does not read back");
    int32_t back_length = -1;
    if (qev_song_length(back, &back_length) != QEV_OK || back_length != length) broken("text changed the length");
    qev_song_free(back);
    // The bytes themselves as text: an error names where, or a song.
    const qev_status st = qev_song_from_text(reinterpret_cast<const char*>(data), song_size, script.next(2), &back);
    if ((st == QEV_OK) != (back != nullptr) ||
        (st != QEV_OK && st != QEV_ERROR_TEXT && st != QEV_ERROR_OUT_OF_MEMORY)) {
      broken("text status");
    }
    qev_song_free(back);
    qev_free(text);
  }
  if (flags != QEV_LOAD_LENIENT &&
      (probe != QEV_OK || probed.kind != QEV_KIND_SONG || probed.rows != length || probed.channels != channels)) {
    broken("a song that loads probes otherwise");
  }

  qev_player* player = nullptr;
  const uint32_t rate = 8000 + script.next(57536);
  if (qev_player_create(rate, &player) != QEV_OK) broken("player creation");
  qev_player_set_oversample(player, script.next(3));
  qev_player_set_repeat(player, static_cast<int32_t>(script.next(4)) - 1);
  bool playing = length > 0 && qev_player_play(player, song, static_cast<int32_t>(script.next(length))) == QEV_OK;
  if (length > 0 && !playing) broken("play from a row of the song");
  if (script.next(4) == 0) {
    qev_song_free(song);  // the player keeps what it plays
    song = nullptr;
  }

  std::vector<int16_t> s16(2 * kMaxChunk);
  std::vector<float> f32(2 * kMaxChunk);
  bool over = false;
  uint32_t muted = 0;
  for (uint32_t total = 0; total < kMaxFrames;) {
    const uint32_t op = script.next(29);
    if (op < 11) {
      const uint32_t frames = 1 + script.next(kMaxChunk);
      uint32_t got = UINT32_MAX;
      const bool as_float = (op & 1) != 0;
      const qev_status st = as_float ? qev_render_f32(player, f32.data(), frames, &got)
                                     : qev_render_s16(player, s16.data(), frames, &got);
      if (st != QEV_OK && st != QEV_END_OF_SONG) broken("render failed");
      if (got > frames) broken("more frames than asked");
      if (st == QEV_OK && got != frames) broken("a short render without the end of the song");
      if (over && got != 0) broken("an ended song rendered on");
      if (as_float) {
        for (uint32_t i = 0; i < 2 * frames; ++i) {
          const float v = f32[i] * 32768.0f;
          if (!(v >= -32768.0f && v <= 32767.0f) || v != std::floor(v)) broken("a float sample off the 16-bit grid");
        }
      }
      over = st == QEV_END_OF_SONG;
      total += frames;
    } else if (op == 11) {
      if (qev_player_seek(player, static_cast<int32_t>(script.next(length + 2)) - 1) == QEV_OK) over = false;
    } else if (op == 12) {
      qev_player_pause(player, static_cast<int32_t>(script.next(2)));
    } else if (op == 13) {
      qev_player_set_repeat(player, static_cast<int32_t>(script.next(3)) - 1);
    } else if (op == 14) {
      int32_t row = -1, tick = -1, levels[QEV_MAX_CHANNELS];
      if (qev_player_position(player, &row, &tick) != QEV_OK || row < 0 || tick < 0) broken("position");
      if (qev_player_levels(player, levels, QEV_MAX_CHANNELS) != QEV_OK) broken("levels");
      for (int32_t v : levels) {
        if (v < 0 || v > 255) broken("a level out of range");
      }
    } else if (op == 16 || op == 17) {
      // Mute or solo, a channel just out of range now and then.
      const int32_t channel = static_cast<int32_t>(script.next(QEV_MAX_CHANNELS + 2)) - 1;
      const int32_t on = static_cast<int32_t>(script.next(2));
      const qev_status st =
          op == 16 ? qev_player_set_mute(player, channel, on) : qev_player_set_solo(player, channel, on);
      const bool in_range = channel >= 0 && channel < QEV_MAX_CHANNELS;
      if ((st == QEV_OK) != in_range) broken("mute or solo status");
      if (op == 16 && in_range) muted = on != 0 ? (muted | 1u << channel) : (muted & ~(1u << channel));
      uint32_t audible = 0;
      if (qev_player_audible(player, &audible) != QEV_OK) broken("audible");
      if ((audible & muted) != 0) broken("a muted channel is heard");
    } else if (op == 18) {
      // A live note: mostly sound arguments, some just outside them.
      const int32_t channel = static_cast<int32_t>(script.next(static_cast<uint32_t>(channels) + 3)) - 2;
      const int32_t instrument = static_cast<int32_t>(script.next(static_cast<uint32_t>(instruments) + 2)) - 1;
      const int32_t note = static_cast<int32_t>(script.next(122)) - 1;
      const int32_t volume = static_cast<int32_t>(script.next(131)) - 1;
      int32_t used = -100;
      const qev_status st = qev_player_note_on(player, channel, instrument, note, volume, &used);
      if (st > 0) broken("note on gave a success other than QEV_OK");
      if (st == QEV_OK && (used < 0 || used >= QEV_MAX_CHANNELS || (channel >= 0 && used != channel))) {
        broken("a live note on no channel asked for");
      }
      if (st == QEV_OK && (note < 0 || note > 119 || volume < 0 || volume > 128 || instrument < 0)) {
        broken("a live note out of range was played");
      }
    } else if (op == 19) {
      const int32_t channel = static_cast<int32_t>(script.next(static_cast<uint32_t>(channels) + 2)) - 1;
      if (qev_player_note_off(player, channel) > 0) broken("note off status");
      int32_t is_free = -1;
      const qev_status st = qev_player_channel_free(player, channel, &is_free);
      if (st > 0 || (st == QEV_OK && is_free != 0 && is_free != 1)) broken("channel free");
    } else if (op == 20 || op == 21) {
      // Events, now and then into no buffer or one too small.
      qev_event events[40];
      const uint32_t max = script.next(41);
      uint32_t count = UINT32_MAX;
      const bool no_buffer = script.next(8) == 0;
      const qev_status st = qev_player_events(player, no_buffer ? nullptr : events, max, &count);
      if ((st == QEV_OK) != (!no_buffer || max == 0)) broken("events status");
      if (count > max || (st != QEV_OK && count != 0)) broken("events count");
      for (uint32_t i = 0; st == QEV_OK && i < count; ++i) {
        const qev_event& e = events[i];
        if (e.type < QEV_EVENT_ROW || e.type > QEV_EVENT_SONG) broken("an event of no type");
        // A queued song that takes over starts its own clock.
        if (i > 0 && e.type != QEV_EVENT_SONG && e.frame < events[i - 1].frame) broken("events out of order");
        // A damaged song's loop point may lie past its end; the row is where
        // the sequencer stands all the same.
        if (e.row < -1 || e.row > 65535) broken("an event's row out of range");
        if (e.type == QEV_EVENT_NOTE && (e.channel < 0 || e.channel >= QEV_MAX_CHANNELS || e.note < 0 ||
                                         e.note > 255 || e.volume < 0 || e.volume > 255 || e.instrument < -1 ||
                                         e.instrument >= instruments)) {
          broken("a note event out of range");
        }
        if (e.type != QEV_EVENT_NOTE && (e.channel != -1 || e.note != -1)) broken("unused event fields set");
      }
      uint64_t dropped = 0;
      if (qev_player_events_dropped(player, &dropped) != QEV_OK) broken("events dropped");
    } else if (op == 22) {
      // Channel state into records of every size, a channel just out of range.
      const int32_t channel = static_cast<int32_t>(script.next(QEV_MAX_CHANNELS + 2)) - 1;
      union {
        qev_channel_state state;
        unsigned char bytes[sizeof(qev_channel_state) + 8];
      } record;
      std::memset(record.bytes, 0xA5, sizeof record.bytes);
      record.state.size = script.next(sizeof(qev_channel_state) + 9);
      const uint32_t size = record.state.size;
      const qev_status st = qev_player_channel_state(player, channel, &record.state);
      const bool sound = channel >= 0 && channel < QEV_MAX_CHANNELS && size >= 8;
      if ((st == QEV_OK) != sound) broken("channel state status");
      for (size_t i = sound ? std::min<size_t>(size, sizeof(qev_channel_state)) : 4; i < sizeof record.bytes; ++i) {
        if (record.bytes[i] != 0xA5) broken("channel state wrote past its record");
      }
      if (sound && size >= sizeof(qev_channel_state)) {
        const qev_channel_state& c = record.state;
        if (c.pan < 0 || c.pan > 128 || c.level < 0 || c.level > 255 || c.envelope_level < 0 ||
            c.envelope_level > 255 || c.fx_bus < -1 || c.fx_bus > 7 || c.cutoff < -1 || c.cutoff > 2047 ||
            !(c.frequency >= 0.0 && c.frequency < 5000.0)) {
          broken("channel state out of range");
        }
      }
    } else if (op == 23) {
      // Voices, now and then more than fit or fewer than none.
      int32_t kept = -1;
      const int32_t want = static_cast<int32_t>(script.next(QEV_MAX_CHANNELS + 2)) - 1;
      const qev_status st = qev_player_set_voices(player, want, &kept);
      if ((st == QEV_OK) != (want >= 0 && want < QEV_MAX_CHANNELS)) broken("voices status");
      if (st == QEV_OK && (kept < 0 || kept > want)) broken("more voices kept than asked");
    } else if (op == 24 && song != nullptr) {
      // An effect on a voice, its pitch bent; the song's own instruments.
      int32_t voice = -1;
      const int32_t instrument = static_cast<int32_t>(script.next(static_cast<uint32_t>(instruments) + 1));
      const qev_status st = qev_player_sfx(player, song, instrument, static_cast<int32_t>(script.next(125)) - 2,
                                           static_cast<int32_t>(script.next(131)),
                                           static_cast<int32_t>(script.next(131)), &voice);
      if (st > 0 || (st == QEV_OK && (voice < 1 || voice >= QEV_MAX_CHANNELS))) broken("an effect on no voice");
      if (st == QEV_OK && playing && voice < channels) broken("an effect on a song channel");
      qev_player_voice_pitch(player, voice, static_cast<int32_t>(script.next(0x10000)) - 0x8000);
      if (qev_player_voice_vibrato(player, voice, static_cast<int32_t>(script.next(600)) - 200) > 0) {
        broken("a vibrato that fails without a status");
      }
    } else if (op == 25) {
      const int32_t channel = static_cast<int32_t>(script.next(QEV_MAX_CHANNELS + 2)) - 1;
      if (qev_player_set_channel_volume(player, channel, static_cast<int32_t>(script.next(140))) > 0 ||
          qev_player_set_channel_pan(player, channel, static_cast<int32_t>(script.next(280)) - 140) > 0) {
        broken("channel volume or pan status");
      }
    } else if (op == 26) {
      const uint32_t ms = script.next(3) == 0 ? QEV_MAX_FADE_MS + 1 : script.next(3000);
      const int32_t volume = static_cast<int32_t>(script.next(131));
      const qev_status st = qev_player_fade(player, ms, volume);
      if ((st == QEV_OK) != (ms <= QEV_MAX_FADE_MS && volume <= 128)) broken("fade status");
    } else if (op == 27) {
      if (qev_player_stop_after_pass(player) > 0) broken("stop after pass status");
    } else if (op == 28) {
      // A song queued to follow (now and then from a row just outside it,
      // at a moment of no kind, or none to take one back).
      // A later start row walks the song's timing, as a play from there
      // does: seldom, so that inputs stay short.
      const int32_t row = script.next(8) == 0 ? static_cast<int32_t>(script.next(static_cast<uint32_t>(length) + 2)) - 1
                                              : 0;
      const uint32_t when = script.next(4);
      const bool none = song == nullptr || script.next(6) == 0;
      const qev_status st = qev_player_queue(player, none ? nullptr : song, row, when);
      if ((st == QEV_OK) != (none || (row >= 0 && row < length && when <= QEV_QUEUE_AT_ROW))) {
        broken("queue status");
      }
      if (st == QEV_OK && !none) over = false;
    } else if (song != nullptr && length > 0) {
      if (qev_player_play(player, song, static_cast<int32_t>(script.next(length))) != QEV_OK) broken("replay");
      over = false;
    } else {
      qev_player_stop(player);
      over = false;
    }
  }
  // Editing: a cell changed while the player holds the song reads back as
  // set, the player renders on, and a new song is made or refused.
  if (song != nullptr && patterns > 0) {
    const int32_t p = static_cast<int32_t>(script.next(static_cast<uint32_t>(patterns) + 1));
    const int32_t r = static_cast<int32_t>(script.next(300)) - 2;
    int32_t rows = 0;
    const bool inside = qev_song_pattern_rows(song, p, &rows) == QEV_OK && r >= 0 && r < rows;
    qev_cell set{static_cast<int32_t>(script.next(260)),     static_cast<int32_t>(script.next(256)),
                 static_cast<int32_t>(script.next(256)),     static_cast<int32_t>(script.next(8)),
                 static_cast<int32_t>(script.next(0x10000)), 0};
    const qev_status st = qev_song_set_cell(song, p, r, &set);
    if ((st == QEV_OK) != (inside && set.note < 256)) broken("set cell status");
    // The same cell in the player's own copy, as an editor makes it while
    // the song plays: any pattern, row and values give a status, and values
    // a song takes the player takes too.
    const qev_status pcs = qev_player_set_cell(player, p, r, &set);
    if (pcs == QEV_OK && !(set.note < 256)) broken("the player took a note past 255");
    const qev_cell absurd{INT32_MIN, -1, 256, INT32_MAX, 0x10000, INT32_MIN};
    if (qev_player_set_cell(player, p, r, &absurd) >= 0 ||
        qev_player_set_cell(player, INT32_MIN, INT32_MAX, &set) >= 0) {
      broken("the player took an absurd cell");
    }
    qev_cell got;
    if (st == QEV_OK && (qev_song_pattern_cell(song, p, r, &got) != QEV_OK || got.note != set.note ||
                         got.instrument != set.instrument || got.volume != set.volume || got.control != set.control ||
                         got.command != set.command)) {
      broken("a cell reads back otherwise");
    }
    // An instrument field: any instrument, field and value, inside or not,
    // gives a status; a value taken reads back.
    int32_t instruments = 0;
    qev_song_instrument_count(song, &instruments);
    const int32_t value_choices[] = {INT32_MIN, -129, -1, 0, 1, 127, 255, 256, 65535, 65536, INT32_MAX};
    const int32_t ins = static_cast<int32_t>(script.next(static_cast<uint32_t>(instruments) + 2)) - 1;
    const int32_t field = static_cast<int32_t>(script.next(64)) - 2;
    const int32_t value = script.next(2) == 0 ? value_choices[script.next(11)] : static_cast<int32_t>(script.next(300));
    const qev_status fs = qev_song_set_instrument_field(song, ins, field, value);
    int32_t back = -1;
    if (fs == QEV_OK && (qev_song_instrument_field(song, ins, field, &back, nullptr, 0) != QEV_OK || back != value)) {
      broken("an instrument field reads back otherwise");
    }
    // The first ten fields but fine-tune (flags, volume, base note, the
    // envelope, pulse width) take every byte.
    const bool byte_field = field >= 0 && field < 10 && field != 4;
    if (fs != QEV_OK && ins >= 0 && ins < instruments && byte_field && value >= 0 && value <= 255) {
      broken("an instrument field refused a byte");
    }
    // The same change to the player's own copy, as an editor makes it while
    // the song plays: any arguments give a status, and the render goes on.
    // The player may play another song than the handle (a queued one took
    // over), but a field that does not exist is refused by both.
    int32_t field_count = 0;
    qev_field_count(QEV_RECORD_INSTRUMENT, &field_count);
    const qev_status ps = qev_player_set_instrument_field(player, ins, field, value);
    if (ps == QEV_OK && (field < 0 || field >= field_count)) broken("the player took a field that does not exist");
    // A sequence of a few placements, sometimes out of order or of a pattern
    // the song lacks; a pattern added now and then.
    if (script.next(4) == 0) {
      int32_t added = -1;
      if ((qev_song_add_pattern(song, static_cast<int32_t>(script.next(1030)) - 2, &added) == QEV_OK) != (added >= 0)) {
        broken("add pattern status");
      }
    }
    qev_sequence_entry placements[4];
    const int32_t count = static_cast<int32_t>(script.next(5));
    for (int32_t i = 0; i < count; ++i) {
      placements[i] = {static_cast<int32_t>(script.next(200)) - 1,
                       static_cast<int32_t>(script.next(static_cast<uint32_t>(patterns) + 2)) - 1,
                       static_cast<int32_t>(script.next(300)) - 150};
    }
    const int32_t channel = static_cast<int32_t>(script.next(34)) - 1;
    if (qev_song_set_sequence(song, channel, count, placements) == QEV_OK) {
      int32_t entries = -1;
      if (qev_song_sequence_length(song, channel, &entries) != QEV_OK || entries != count) {
        broken("a sequence reads back otherwise");
      }
    }
    uint32_t frames = 0;
    if (qev_render_s16(player, s16.data(), 256, &frames) < 0) broken("render after an edit");
    void* image = nullptr;
    size_t image_size = 0;
    if (qev_song_write(song, &image, &image_size) == QEV_OK) qev_free(image);
  }
  if (qev_song_set_cell(nullptr, 0, 0, nullptr) >= 0 || qev_song_create(1, 1, nullptr) >= 0 ||
      qev_song_set_instrument_field(nullptr, 0, 0, 0) >= 0 || qev_song_add_pattern(nullptr, 1, nullptr) >= 0 ||
      qev_song_set_sequence(nullptr, 0, 1, nullptr) >= 0 || qev_player_set_instrument_field(nullptr, 0, 0, 0) >= 0 ||
      qev_player_set_cell(nullptr, 0, 0, nullptr) >= 0 || qev_player_set_cell(player, 0, 0, nullptr) >= 0) {
    broken("editing without a song");
  }
  const int32_t new_channels = static_cast<int32_t>(script.next(36)) - 1;
  // Rows at and around the bounds, and a few in between; a large song is
  // made rarely, so that runs stay short.
  const int32_t row_choices[] = {INT32_MIN, -1, 0, 1, 2, 16, 64, 1025, 1024};
  const int32_t new_rows = row_choices[script.next(script.next(16) == 0 ? 9 : 8)];
  qev_song* made = nullptr;
  const qev_status created = qev_song_create(new_channels, new_rows, &made);
  const bool fits = new_channels >= 1 && new_channels <= QEV_MAX_CHANNELS && new_rows >= 1 && new_rows <= 1024;
  if ((created == QEV_OK) != fits || (made != nullptr) != fits) broken("new song status");
  if (made != nullptr) {
    int32_t made_length = 0, made_channels = 0;
    if (qev_song_length(made, &made_length) != QEV_OK || made_length != new_rows ||
        qev_song_channel_count(made, &made_channels) != QEV_OK || made_channels != new_channels) {
      broken("a new song of other counts");
    }
    qev_song_free(made);
  }
  qev_player_free(player);
  qev_song_free(song);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return qev::fuzz::mutate_song_bytes(data, size, max_size, seed, kControl);
}
