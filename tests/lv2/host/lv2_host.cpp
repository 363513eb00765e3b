// lv2_host BUNDLE_DIR SONG: loads the installed plug-in through lilv, names
// the song with a patch:Set (loaded by the worker), plays a MIDI sequence in
// blocks of 1 to 4,096 frames and checks every output sample against the C
// interface playing the same live notes at the same frames (each float is
// the 16-bit sample / 32768). Also: a sample rate the engine cannot play is
// refused with a message in the host's log, and a session saved and restored
// through the state extension plays the same song. Exit code 0 when all holds.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "include/qev/qev.h"
#include "plugins/lv2/instrument_song.h"

namespace {

const char* const kUri = "urn:qev:lv2:instrument";
// The property key a patch:Set must name for the plug-in to take its value as a song path;
// add_song writes it as a URID.
const char* const kSongProperty = "urn:qev:lv2:instrument#song";
constexpr uint32_t kRate = 44100;
// Bounds both the port buffers and the largest block next_block picks; want holds two interleaved
// floats for each of these frames.
constexpr uint32_t kMaxBlock = 4096;
// Counted by fail, which never stops the run, so later checks still report; main exits with 1 when
// this is nonzero.
int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "lv2_host: %s\n", what.c_str());
  failures += 1;
}

// ---- What a host provides: URIDs, a log, a worker that works at once ----

std::vector<std::string> uris;
// Linear search of one global table shared by the forge and every instance. URIDs are index + 1,
// so 0 is never issued: the first URI maps to 1, a second distinct one to 2, and the first again
// returns 1.
LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri) {
  for (size_t i = 0; i < uris.size(); ++i) {
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}
// Inverse of map_uri; 0 and numbers never issued give nullptr.
const char* unmap_uri(LV2_URID_Unmap_Handle, LV2_URID urid) {
  return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

std::string logged;
// Formats into a 1,024-byte line, so longer messages are cut. Each line is also appended to logged
// so main can search for the refusal text. The returned count is vsnprintf's and may exceed what
// was kept.
int log_vprintf(LV2_Log_Handle, LV2_URID, const char* fmt, va_list ap) {
  char line[1024];
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  logged += line;
  std::fputs(line, stderr);
  return n;
}
int log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = log_vprintf(h, type, fmt, ap);
  va_end(ap);
  return n;
}

// Pairs an instance with its worker interface so schedule_work can run the work at once; the
// responses wait here until run has returned.
struct Host {
  LilvInstance* instance = nullptr;
  const LV2_Worker_Interface* worker = nullptr;
  std::vector<std::vector<uint8_t>> responses;
};

// The bytes are copied into responses so they can be handed back after lilv_instance_run returns,
// outside the work call.
LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
  auto* host = static_cast<Host*>(h);
  const auto* bytes = static_cast<const uint8_t*>(data);
  host->responses.emplace_back(bytes, bytes + size);
  return LV2_WORKER_SUCCESS;
}
// Work runs synchronously on the calling thread, inside run, so any response it produces is
// delivered by run right after the same block.
LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
  auto* host = static_cast<Host*>(h);
  return host->worker->work(lilv_instance_get_handle(host->instance), respond, host, size, data);
}

// The handles are null; map_uri and unmap_uri ignore them and use the global table.
LV2_URID_Map urid_map = {nullptr, map_uri};
LV2_URID_Unmap urid_unmap = {nullptr, unmap_uri};
LV2_Log_Log log_feature = {nullptr, log_printf, log_vprintf};

// ---- The MIDI sequence ----

struct Event {
  // Absolute frame from the start of the sequence; main turns it into an offset inside its block.
  uint64_t frame;
  uint8_t bytes[3];
  // Bytes used from bytes: 2 for a program change, 3 otherwise.
  uint32_t size;
};

std::vector<Event> midi_sequence() {
  std::vector<Event> e = {
      {0, {0x90, 60, 100}, 3},   {500, {0x90, 64, 90}, 3}, {700, {0x91, 48, 127}, 3},     {3000, {0xC1, 2, 0}, 2},
      {3001, {0x91, 55, 60}, 3}, {5000, {0x80, 60, 0}, 3}, {5200, {0xB1, 64, 127}, 3},    {5400, {0x81, 55, 0}, 3},
      {5600, {0x91, 48, 0}, 3},  {9000, {0xB1, 64, 0}, 3}, {9500, {0xE0, 0x00, 0x50}, 3}, {9501, {0x90, 64, 0}, 3},
  };
  // More notes than there are channels: the oldest are stolen.
  for (uint8_t i = 0; i < 40; ++i) e.push_back({10000 + 50u * i, {0x92, static_cast<uint8_t>(40 + i), 80}, 3});
  e.push_back({600, {0xB0, 1, 100}, 3});    // mod wheel: vibrato on the notes that sound
  e.push_back({11000, {0xB2, 1, 127}, 3});  // and on those to come
  e.push_back({13000, {0xB2, 123, 0}, 3});  // all notes off
  e.push_back({14000, {0x90, 72, 1}, 3});
  e.push_back({14001, {0x90, 72, 127}, 3});  // the same key again
  e.push_back({20000, {0xB0, 121, 0}, 3});   // reset controllers
  e.push_back({20001, {0xB0, 123, 0}, 3});
  // The events pushed last have earlier frames, so sorting is needed; being stable keeps equal
  // frames in push order. At 11,000 the twenty-first stolen-voice note and the mod wheel on
  // channel 2 share a frame, so the note is played first and gets its vibrato after.
  std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  return e;
}
// Covers the last event at 20,001 plus about 6,000 frames of release.
constexpr uint64_t kFrames = 26000;

// ---- The same notes through the C interface ----

struct Reference {
  // Mirrors the plug-in's MIDI handling on the C interface, so its rendering is what the plug-in
  // must output.
  qev_player* player = nullptr;
  qev_song* song = nullptr;
  // Indexed by the voice number qev_player_sfx returns; ch -1 marks a slot that never sounded.
  struct Voice {
    int ch = -1, key = 0;
    // held means a note-on not yet released; sustained means its note-off came while the pedal was
    // down.
    bool held = false, sustained = false;
  } voices[32];
  // The instrument each MIDI channel plays; start_reference sets channel n to instrument n.
  int program[16];
  bool sustain[16] = {};
  // Pitch offsets as bend_to computes them, and vibrato depths as vibrato_to computes them.
  int bend[16] = {};
  int vibrato[16] = {};
  // Notes whose program is at or beyond this count are dropped.
  int32_t instruments = 0;

  // ch and key stay set, so bends and vibrato still reach a voice in its release.
  void let_go(int c) {
    qev_player_note_off(player, c);
    voices[c].held = voices[c].sustained = false;
  }
  // Only held voices not already sustained match; with the pedal down they are marked sustained
  // and released later by the pedal-up.
  void off(int ch, int key) {
    for (int c = 0; c < 32; ++c) {
      Voice& v = voices[c];
      if (v.held && !v.sustained && v.ch == ch && v.key == key) {
        if (sustain[ch]) {
          v.sustained = true;
        } else {
          let_go(c);
        }
      }
    }
  }
  void bend_to(int ch, int value) {
    // A 14-bit bend centred at 8,192, divided by 16: 0 gives -512, 16,383 gives 511. The event at
    // 9,500 (0x00, 0x50) is 10,240, so 128.
    bend[ch] = (value - 8192) / 16;
    for (int c = 0; c < 32; ++c) {
      if (voices[c].ch == ch) qev_player_voice_pitch(player, c, bend[ch]);
    }
  }
  void vibrato_to(int ch, int value) {
    // Maps 0..127 to 0..60, rounded: 100 gives 6,063 / 127 = 47, 127 gives 60.
    vibrato[ch] = (value * 60 + 63) / 127;
    for (int c = 0; c < 32; ++c) {
      if (voices[c].ch == ch) qev_player_voice_vibrato(player, c, vibrato[ch]);
    }
  }
  void apply(const Event& e) {
    const int ch = e.bytes[0] & 0xF, kind = e.bytes[0] & 0xF0;
    // A note-on with velocity 0 is a note-off, as in MIDI.
    if (kind == 0x80 || (kind == 0x90 && e.bytes[2] == 0)) {
      off(ch, e.bytes[1]);
    } else if (kind == 0x90) {
      // A repeated key first releases the held voice of that key, as at 14,000 and 14,001.
      for (int c = 0; c < 32; ++c) {
        if (voices[c].held && voices[c].ch == ch && voices[c].key == e.bytes[1]) let_go(c);
      }
      // The played note is key - 12, so keys below 12 have no note.
      if (e.bytes[1] < 12 || program[ch] >= instruments) return;
      int32_t c = -1;
      // Velocity is scaled to 0..128 rounded: 127 gives 128, 100 gives 101, 1 gives 1; pan is
      // fixed at 64.
      if (qev_player_sfx(player, song, program[ch], e.bytes[1] - 12, (e.bytes[2] * 128 + 63) / 127, 64, &c) != QEV_OK) {
        fail("the C interface refused a note");
        return;
      }
      // A new voice takes the channel's current bend and vibrato at once.
      if (bend[ch] != 0) qev_player_voice_pitch(player, c, bend[ch]);
      if (vibrato[ch] != 0) qev_player_voice_vibrato(player, c, vibrato[ch]);
      // If the engine returned a voice an older note still held, this record replaces that note's.
      voices[c] = {ch, e.bytes[1], true, false};
    } else if (kind == 0xC0) {
      program[ch] = e.bytes[1];
    } else if (kind == 0xE0) {
      bend_to(ch, e.bytes[1] | (e.bytes[2] << 7));
    } else if (kind == 0xB0) {
      const int number = e.bytes[1];
      // Both controllers recompute the pedal: 64 by its value, 121 always clears it; releasing the
      // pedal lets go of every sustained voice on the channel.
      if (number == 64 || number == 121) {
        sustain[ch] = number == 64 && e.bytes[2] >= 64;
        if (!sustain[ch]) {
          for (int c = 0; c < 32; ++c) {
            if (voices[c].sustained && voices[c].ch == ch) let_go(c);
          }
        }
        if (number == 121) {
          bend_to(ch, 8192);
          vibrato_to(ch, 0);
        }
      } else if (number == 1) {
        vibrato_to(ch, e.bytes[2]);
      } else if (number == 120 || number == 123) {
        for (int c = 0; c < 32; ++c) {
          if (voices[c].held && voices[c].ch == ch) let_go(c);
        }
      }
    }
  }
};

// Builds the song image from the same path the plug-in is given and starts a player at the host's
// rate; false when no image is made or it does not load, with error left unread.
bool start_reference(Reference& r, const char* song_path) {
  std::string error;
  const std::vector<uint8_t> image = qev::lv2_instrument_song(song_path, error);
  qev_song* song = nullptr;
  if (image.empty() || qev_song_load_memory(image.data(), image.size(), 0, &song) != QEV_OK) return false;
  qev_player_create(kRate, &r.player);
  qev_player_set_repeat(r.player, QEV_REPEAT_FOREVER);
  qev_player_set_voices(r.player, 31, nullptr);
  qev_player_play(r.player, song, 0);
  qev_song_instrument_count(song, &r.instruments);
  r.song = song;
  for (int ch = 0; ch < 16; ++ch) r.program[ch] = ch;
  return true;
}

// ---- Running the plug-in ----

struct Ports {
  // Atoms are 8-byte aligned. Both instances share one Ports, allocated on the heap by main for
  // its size.
  alignas(8) uint8_t control[65536];
  float left[kMaxBlock], right[kMaxBlock];
};

LV2_Atom_Forge forge;
LV2_Atom_Forge_Frame sequence;  // the forge grows the sequence through it

// Restarts the forge at the buffer's start each block, so the previous block's events are
// overwritten; sequence times are in frames.
void begin_control(Ports& ports) {
  lv2_atom_forge_set_buffer(&forge, ports.control, sizeof ports.control);
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
}

// offset is relative to the block being built.
void add_midi(uint32_t offset, const Event& e) {
  lv2_atom_forge_frame_time(&forge, offset);
  lv2_atom_forge_atom(&forge, e.size, map_uri(nullptr, LV2_MIDI__MidiEvent));
  lv2_atom_forge_write(&forge, e.bytes, e.size);
}

// A patch:Set at frame 0 whose value is an atom:Path of the song, its length without the
// terminating NUL.
void add_song(const char* path) {
  lv2_atom_forge_frame_time(&forge, 0);
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_object(&forge, &frame, 0, map_uri(nullptr, LV2_PATCH__Set));
  lv2_atom_forge_key(&forge, map_uri(nullptr, LV2_PATCH__property));
  lv2_atom_forge_urid(&forge, map_uri(nullptr, kSongProperty));
  lv2_atom_forge_key(&forge, map_uri(nullptr, LV2_PATCH__value));
  lv2_atom_forge_path(&forge, path, static_cast<uint32_t>(std::strlen(path)));
  lv2_atom_forge_pop(&forge, &frame);
}

// Runs one block, then delivers queued responses first to last, so whatever the worker loaded is
// in place before the next block. The front is copied before erase invalidates it.
void run(Host& host, Ports& ports, uint32_t frames) {
  lilv_instance_run(host.instance, frames);
  while (!host.responses.empty()) {
    const std::vector<uint8_t> r = host.responses.front();
    host.responses.erase(host.responses.begin());
    host.worker->work_response(lilv_instance_get_handle(host.instance), static_cast<uint32_t>(r.size()), r.data());
  }
  (void)ports;
}

// Static features outlive the call. Ports 0, 1 and 2 are control, left and right, as the
// three-port check in main expects. On refusal null is returned and host is left as it was.
LilvInstance* instantiate(const LilvPlugin* plugin, double rate, Host& host, LV2_Worker_Schedule& schedule,
                          Ports& ports) {
  static LV2_Feature map_f = {LV2_URID__map, &urid_map};
  static LV2_Feature unmap_f = {LV2_URID__unmap, &urid_unmap};
  static LV2_Feature log_f = {LV2_LOG__log, &log_feature};
  LV2_Feature schedule_f = {LV2_WORKER__schedule, &schedule};
  const LV2_Feature* features[] = {&map_f, &unmap_f, &log_f, &schedule_f, nullptr};
  LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
  if (instance == nullptr) return nullptr;
  host.instance = instance;
  host.worker = static_cast<const LV2_Worker_Interface*>(
      lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
  lilv_instance_connect_port(instance, 0, ports.control);
  lilv_instance_connect_port(instance, 1, ports.left);
  lilv_instance_connect_port(instance, 2, ports.right);
  lilv_instance_activate(instance);
  return instance;
}

// Block sizes from 1 to 4,096 frames, the same on every run.
uint32_t next_block(uint32_t& seed) {
  // A linear congruential step; the low bits of such a sequence repeat quickly, so pick drops the
  // lowest eight.
  seed = seed * 1664525u + 1013904223u;
  const uint32_t pick = seed >> 8;
  // Each quarter of picks favours a size: 1 to 7, 1 to 300, exactly 4,096, or 1 to 4,096.
  switch (pick % 4) {
    case 0: return 1 + pick % 7;
    case 1: return 1 + pick % 300;
    case 2: return kMaxBlock;
    default: return 1 + pick % kMaxBlock;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lv2_host BUNDLE_DIR SONG\n");
    return 2;
  }
  lv2_atom_forge_init(&forge, &urid_map);
  LilvWorld* world = lilv_world_new();
  std::string dir = argv[1];
  // lilv takes a bundle URI only when it ends with a slash.
  if (dir.back() != '/') dir += '/';
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
  lilv_world_load_bundle(world, bundle);
  LilvNode* uri = lilv_new_uri(world, kUri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  if (plugin == nullptr) {
    std::fprintf(stderr, "lv2_host: no plug-in %s in %s\n", kUri, dir.c_str());
    return 1;
  }
  if (lilv_plugin_get_num_ports(plugin) != 3) fail("the plug-in does not have its three ports");

  auto ports = std::make_unique<Ports>();
  Host host;
  LV2_Worker_Schedule schedule = {&host, schedule_work};

  // A rate the engine cannot play is refused, and the log says why.
  logged.clear();
  // One below the lowest rate; the log must give the accepted range.
  if (instantiate(plugin, 7999, host, schedule, *ports) != nullptr) fail("7,999 Hz was not refused");
  if (logged.find("8000 to 65535") == std::string::npos) fail("the refusal of 7,999 Hz left no message");

  LilvInstance* instance = instantiate(plugin, kRate, host, schedule, *ports);
  if (instance == nullptr) {
    std::fprintf(stderr, "lv2_host: the plug-in did not start at %u Hz\n", kRate);
    return 1;
  }
  // The song arrives through the worker; the block that names it is silent.
  begin_control(*ports);
  add_song(argv[2]);
  // The patch:Set is read, the worker loads the song during this run, and its response arrives
  // after the block, so all 64 frames must be silent.
  run(host, *ports, 64);
  for (uint32_t i = 0; i < 64; ++i) {
    if (ports->left[i] != 0 || ports->right[i] != 0) fail("sound before any note");
  }

  Reference ref;
  if (!start_reference(ref, argv[2])) {
    std::fprintf(stderr, "lv2_host: cannot load %s\n", argv[2]);
    return 1;
  }
  const std::vector<Event> events = midi_sequence();
  size_t next = 0;
  // A fixed seed gives the same block sizes on every run.
  uint32_t seed = 12345;
  std::vector<float> want(2 * kMaxBlock);
  uint64_t mismatches = 0, loud = 0;
  for (uint64_t at = 0; at < kFrames;) {
    // The last block is cut to the frames left.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(next_block(seed), kFrames - at));
    begin_control(*ports);
    // The reference renders up to each event and applies it, as the
    // plug-in must within its block.
    uint32_t done = 0;
    // Events falling inside this block.
    while (next < events.size() && events[next].frame < at + n) {
      const Event& e = events[next++];
      const uint32_t offset = static_cast<uint32_t>(e.frame - at);
      add_midi(offset, e);
      uint32_t got = 0;
      // The reference renders up to each event's offset before applying it, so its note starts on
      // the same frame as the plug-in's. Taking the max means a second event at the same offset
      // renders nothing.
      if (offset > done) qev_render_f32(ref.player, want.data() + 2 * done, offset - done, &got);
      done = std::max(done, offset);
      ref.apply(e);
    }
    uint32_t got = 0;
    if (n > done) qev_render_f32(ref.player, want.data() + 2 * done, n - done, &got);
    run(host, *ports, n);
    for (uint32_t i = 0; i < n; ++i) {
      // Exact equality holds because both sides are 16-bit samples divided by 32,768.
      if (ports->left[i] != want[2 * i] || ports->right[i] != want[2 * i + 1]) {
        // Only the first five differences are printed; all are counted.
        if (mismatches++ < 5) {
          std::fprintf(stderr, "lv2_host: frame %llu: plug-in %.8f %.8f, C interface %.8f %.8f\n",
                       static_cast<unsigned long long>(at + i), ports->left[i], ports->right[i], want[2 * i],
                       want[2 * i + 1]);
        }
      }
      loud += ports->left[i] != 0;
    }
    at += n;
  }
  if (mismatches > 0) fail(std::to_string(mismatches) + " frames differ from the C interface");
  // At least half the frames on the left must carry sound.
  if (loud < kFrames / 2) fail("the notes were hardly heard");

  // The session keeps the song: a second instance restored from the first's
  // state plays a note as a fresh player of the song does.
  LilvState* state = lilv_state_new_from_instance(plugin, instance, &urid_map, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  // The second instance has its own Host and worker schedule but shares the same ports.
  Host second;
  LV2_Worker_Schedule second_schedule = {&second, schedule_work};
  LilvInstance* restored = instantiate(plugin, kRate, second, second_schedule, *ports);
  if (state == nullptr || restored == nullptr) {
    fail("no state could be saved, or no second instance started");
  } else {
    lilv_state_restore(state, restored, nullptr, nullptr, 0, nullptr);
    Reference fresh;
    start_reference(fresh, argv[2]);
    // The note is applied to the fresh reference before it renders and given to the plug-in at
    // offset 0, so both start it on frame 0.
    const Event note = {0, {0x90, 67, 110}, 3};
    begin_control(*ports);
    add_midi(0, note);
    fresh.apply(note);
    run(second, *ports, 2048);
    uint32_t got = 0;
    qev_render_f32(fresh.player, want.data(), 2048, &got);
    uint32_t differ = 0, heard = 0;
    for (uint32_t i = 0; i < 2048; ++i) {
      differ += ports->left[i] != want[2 * i] || ports->right[i] != want[2 * i + 1];
      heard += ports->left[i] != 0;
    }
    // Both equality and some sound are required, so an instance without the song fails too.
    if (differ > 0 || heard == 0) fail("the restored session does not play the song");
    qev_player_free(fresh.player);
    qev_song_free(fresh.song);
    lilv_instance_deactivate(restored);
    lilv_instance_free(restored);
    lilv_state_free(state);
  }

  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  qev_player_free(ref.player);
  qev_song_free(ref.song);
  lilv_node_free(uri);
  lilv_node_free(bundle);
  lilv_world_free(world);
  if (failures == 0)
    std::printf("lv2_host: %llu frames equal to the C interface\n", static_cast<unsigned long long>(kFrames));
  return failures == 0 ? 0 : 1;
}
