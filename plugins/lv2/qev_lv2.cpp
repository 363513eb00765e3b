// The song's instruments as an LV2 instrument plug-in: MIDI in, stereo out.
// The host names a song file (the song parameter, saved with the session
// through the state extension); the worker loads it off the audio thread and
// hands a ready player over. run() turns MIDI into live notes on the
// player's 32 channels and renders between them, frame-exact.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "include/qev/qev.h"
#include "plugins/lv2/instrument_song.h"

#define QEV_LV2_URI "urn:qev:lv2:instrument"
#define QEV_LV2_SONG QEV_LV2_URI "#song"

namespace {

constexpr uint32_t kVoices = QEV_MAX_CHANNELS;
constexpr uint32_t kScratchFrames = 256;
constexpr size_t kPathBytes = 2048;

enum Port : uint32_t { CONTROL = 0, OUT_LEFT = 1, OUT_RIGHT = 2 };

// A song made ready by the worker (or by a state restore): its player plays
// from the first frame it renders.
struct Loaded {
  qev_player* player = nullptr;
  qev_song* song = nullptr;
  int32_t instruments = 0;
  char path[kPathBytes] = {};
};

enum WorkKind : uint32_t { WORK_LOAD = 1, WORK_FREE = 2 };
struct WorkLoad {
  uint32_t kind;
  char path[kPathBytes];
};
struct WorkFree {
  uint32_t kind;
  Loaded* loaded;
};

// What the player's voice on one channel plays: which key of which MIDI
// channel, and whether the key (or the sustain pedal) still holds it. The
// player picks the voice for each note: a silent one, else the one whose
// note started longest ago.
struct Voice {
  int32_t midi_channel = -1;
  uint8_t key = 0;
  bool held = false;
  bool sustained = false;
};

struct Urids {
  LV2_URID atom_path, atom_urid, atom_object, atom_blank, atom_sequence, midi_event;
  LV2_URID patch_set, patch_property, patch_value, song;
};

struct Plugin {
  const LV2_Atom_Sequence* control = nullptr;
  float* out[2] = {nullptr, nullptr};
  double rate = 0;
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};
  Urids u{};
  Loaded* current = nullptr;
  Voice voices[kVoices];
  uint8_t program[16] = {};
  bool sustain[16] = {};
  int32_t bend[16] = {};  // 1/256 semitones
  int32_t vibrato[16] = {};  // the mod wheel as a vibrato depth, 0 to 60
  float scratch[2 * kScratchFrames] = {};
};

Loaded* load_song(Plugin& p, const char* path) {
  std::string error;
  const std::vector<uint8_t> image = qev::lv2_instrument_song(path, error);
  if (image.empty()) {
    lv2_log_error(&p.logger, "qev: %s: %s\n", path, error.c_str());
    return nullptr;
  }
  auto* loaded = new (std::nothrow) Loaded;
  if (loaded == nullptr) return nullptr;
  std::strncpy(loaded->path, path, kPathBytes - 1);
  if (qev_song_load_memory(image.data(), image.size(), 0, &loaded->song) != QEV_OK ||
      qev_player_create(static_cast<uint32_t>(p.rate), &loaded->player) != QEV_OK ||
      qev_player_set_repeat(loaded->player, QEV_REPEAT_FOREVER) != QEV_OK ||
      qev_player_set_voices(loaded->player, QEV_MAX_CHANNELS - 1, nullptr) != QEV_OK ||
      qev_player_play(loaded->player, loaded->song, 0) != QEV_OK) {
    lv2_log_error(&p.logger, "qev: %s: the song cannot be played\n", path);
    qev_player_free(loaded->player);
    qev_song_free(loaded->song);
    delete loaded;
    return nullptr;
  }
  qev_song_instrument_count(loaded->song, &loaded->instruments);
  return loaded;
}

void free_loaded(Loaded* loaded) {
  if (loaded == nullptr) return;
  qev_player_free(loaded->player);
  qev_song_free(loaded->song);
  delete loaded;
}

// The new song's player takes over; the voices start afresh with it.
Loaded* take_over(Plugin& p, Loaded* loaded) {
  Loaded* old = p.current;
  p.current = loaded;
  for (Voice& v : p.voices) v = Voice{};
  return old;
}

void render(Plugin& p, uint32_t from, uint32_t to) {
  while (from < to) {
    const uint32_t n = to - from < kScratchFrames ? to - from : kScratchFrames;
    uint32_t got = 0;
    if (p.current != nullptr) qev_render_f32(p.current->player, p.scratch, n, &got);
    for (uint32_t i = 0; i < n; ++i) {
      p.out[0][from + i] = i < got ? p.scratch[2 * i] : 0.0f;
      p.out[1][from + i] = i < got ? p.scratch[2 * i + 1] : 0.0f;
    }
    from += n;
  }
}

void release(Plugin& p, uint32_t c) {
  Voice& v = p.voices[c];
  qev_player_note_off(p.current->player, static_cast<int32_t>(c));
  v.held = false;
  v.sustained = false;
}

void note_off(Plugin& p, int32_t ch, uint8_t key) {
  for (uint32_t c = 0; c < kVoices; ++c) {
    Voice& v = p.voices[c];
    if (!v.held || v.sustained || v.midi_channel != ch || v.key != key) continue;
    if (p.sustain[ch]) {
      v.sustained = true;
    } else {
      release(p, c);
    }
  }
}

void note_on(Plugin& p, int32_t ch, uint8_t key, uint8_t velocity) {
  if (velocity == 0) {
    note_off(p, ch, key);
    return;
  }
  // A key struck again lets its last note go first.
  for (uint32_t c = 0; c < kVoices; ++c) {
    const Voice& v = p.voices[c];
    if (v.held && v.midi_channel == ch && v.key == key) release(p, c);
  }
  const int32_t note = key - 12;  // key 60 is pattern note 48
  if (note < 0 || p.program[ch] >= p.current->instruments) return;
  const int32_t volume = (velocity * 128 + 63) / 127;
  int32_t c = -1;
  if (qev_player_sfx(p.current->player, p.current->song, p.program[ch], note, volume, 64, &c) != QEV_OK || c < 0 ||
      c >= static_cast<int32_t>(kVoices)) {
    return;
  }
  if (p.bend[ch] != 0) qev_player_voice_pitch(p.current->player, c, p.bend[ch]);
  if (p.vibrato[ch] != 0) qev_player_voice_vibrato(p.current->player, c, p.vibrato[ch]);
  Voice& v = p.voices[c];
  v.midi_channel = ch;
  v.key = key;
  v.held = true;
  v.sustained = false;
}

// A bend of the whole MIDI channel, two semitones either way, on every voice
// that plays (or lets ring) one of its notes.
void bend(Plugin& p, int32_t ch, int32_t value) {
  p.bend[ch] = (value - 8192) / 16;
  for (uint32_t c = 0; c < kVoices; ++c) {
    if (p.voices[c].midi_channel == ch) qev_player_voice_pitch(p.current->player, static_cast<int32_t>(c), p.bend[ch]);
  }
}

// The mod wheel: the engine's vibrato on every voice of the MIDI channel, at
// the instrument's vibrato speed, from none to the depth of the deepest
// vibrato command (60).
void mod_wheel(Plugin& p, int32_t ch, int32_t value) {
  p.vibrato[ch] = (value * 60 + 63) / 127;
  for (uint32_t c = 0; c < kVoices; ++c) {
    if (p.voices[c].midi_channel == ch) {
      qev_player_voice_vibrato(p.current->player, static_cast<int32_t>(c), p.vibrato[ch]);
    }
  }
}

void all_notes_off(Plugin& p, int32_t ch) {
  for (uint32_t c = 0; c < kVoices; ++c) {
    if (p.voices[c].held && p.voices[c].midi_channel == ch) release(p, c);
  }
}

void controller(Plugin& p, int32_t ch, uint8_t number, uint8_t value) {
  switch (number) {
    case 1:  // mod wheel
      mod_wheel(p, ch, value);
      break;
    case 64:  // sustain pedal
      p.sustain[ch] = value >= 64;
      if (!p.sustain[ch]) {
        for (uint32_t c = 0; c < kVoices; ++c) {
          if (p.voices[c].sustained && p.voices[c].midi_channel == ch) release(p, c);
        }
      }
      break;
    case 121:  // reset all controllers
      p.sustain[ch] = false;
      bend(p, ch, 8192);
      mod_wheel(p, ch, 0);
      for (uint32_t c = 0; c < kVoices; ++c) {
        if (p.voices[c].sustained && p.voices[c].midi_channel == ch) release(p, c);
      }
      break;
    case 120:  // all sound off
    case 123:  // all notes off
      all_notes_off(p, ch);
      break;
    default: break;
  }
}

void midi(Plugin& p, const uint8_t* m, uint32_t size) {
  if (size < 2 || p.current == nullptr) return;
  const int32_t ch = m[0] & 0x0F;
  switch (lv2_midi_message_type(m)) {
    case LV2_MIDI_MSG_NOTE_ON:
      if (size >= 3) note_on(p, ch, m[1] & 0x7F, m[2] & 0x7F);
      break;
    case LV2_MIDI_MSG_NOTE_OFF: note_off(p, ch, m[1] & 0x7F); break;
    case LV2_MIDI_MSG_CONTROLLER:
      if (size >= 3) controller(p, ch, m[1] & 0x7F, m[2] & 0x7F);
      break;
    case LV2_MIDI_MSG_PGM_CHANGE: p.program[ch] = m[1] & 0x7F; break;
    case LV2_MIDI_MSG_BENDER:
      if (size >= 3) bend(p, ch, (m[1] & 0x7F) | ((m[2] & 0x7F) << 7));
      break;
    default: break;
  }
}

// A patch:Set of the song parameter: the worker loads the file.
void patch(Plugin& p, const LV2_Atom_Object* obj) {
  if (obj->body.otype != p.u.patch_set || p.schedule == nullptr) return;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, p.u.patch_property, &property, p.u.patch_value, &value, 0);
  if (property == nullptr || property->type != p.u.atom_urid ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != p.u.song || value == nullptr ||
      value->type != p.u.atom_path || value->size == 0 || value->size >= kPathBytes) {
    return;
  }
  WorkLoad work;
  work.kind = WORK_LOAD;
  std::memcpy(work.path, LV2_ATOM_BODY_CONST(value), value->size);
  work.path[value->size] = 0;
  const uint32_t size = static_cast<uint32_t>(sizeof work.kind + value->size + 1);
  p.schedule->schedule_work(p.schedule->handle, size, &work);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    }
    if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  LV2_Log_Logger logger{};
  lv2_log_logger_init(&logger, map, log);
  if (map == nullptr) {
    lv2_log_error(&logger, "qev: the host maps no URIDs (urid:map)\n");
    return nullptr;
  }
  if (!(rate >= QEV_MIN_SAMPLE_RATE && rate <= QEV_MAX_SAMPLE_RATE) || rate != static_cast<uint32_t>(rate)) {
    lv2_log_error(&logger, "qev: a sample rate of %.0f Hz cannot be played: the engine runs at 8000 to 65535 Hz\n",
                  rate);
    return nullptr;
  }
  auto* p = new (std::nothrow) Plugin;
  if (p == nullptr) return nullptr;
  p->rate = rate;
  p->map = map;
  p->schedule = schedule;
  p->logger = logger;
  Urids& u = p->u;
  u.atom_path = map->map(map->handle, LV2_ATOM__Path);
  u.atom_urid = map->map(map->handle, LV2_ATOM__URID);
  u.atom_object = map->map(map->handle, LV2_ATOM__Object);
  u.atom_blank = map->map(map->handle, LV2_ATOM__Blank);
  u.atom_sequence = map->map(map->handle, LV2_ATOM__Sequence);
  u.midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
  u.patch_set = map->map(map->handle, LV2_PATCH__Set);
  u.patch_property = map->map(map->handle, LV2_PATCH__property);
  u.patch_value = map->map(map->handle, LV2_PATCH__value);
  u.song = map->map(map->handle, QEV_LV2_SONG);
  for (int ch = 0; ch < 16; ++ch) p->program[ch] = static_cast<uint8_t>(ch);  // channel N plays instrument N
  return p;
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
  auto* p = static_cast<Plugin*>(handle);
  switch (port) {
    case CONTROL: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case OUT_LEFT: p->out[0] = static_cast<float*>(data); break;
    case OUT_RIGHT: p->out[1] = static_cast<float*>(data); break;
    default: break;
  }
}

// No allocation, file access or waiting here: the player renders into a
// buffer of the plug-in's own, and a new song arrives through the worker.
// (The engine takes its own lock around each run of frames; no other thread
// touches a player while it is the plug-in's.)
void run(LV2_Handle handle, uint32_t frames) {
  auto* p = static_cast<Plugin*>(handle);
  uint32_t done = 0;
  if (p->control != nullptr) {
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
      const uint32_t at = ev->time.frames < 0 ? 0 : static_cast<uint32_t>(ev->time.frames);
      const uint32_t until = at < frames ? at : frames;
      if (until > done) {
        render(*p, done, until);
        done = until;
      }
      if (ev->body.type == p->u.midi_event) {
        midi(*p, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size);
      } else if (ev->body.type == p->u.atom_object || ev->body.type == p->u.atom_blank) {
        patch(*p, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
      }
    }
  }
  render(*p, done, frames);
}

void cleanup(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  free_loaded(p->current);
  delete p;
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                       uint32_t size, const void* data) {
  auto* p = static_cast<Plugin*>(handle);
  uint32_t kind = 0;
  if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&kind, data, sizeof kind);
  if (kind == WORK_FREE && size == sizeof(WorkFree)) {
    WorkFree w;
    std::memcpy(&w, data, sizeof w);
    free_loaded(w.loaded);
    return LV2_WORKER_SUCCESS;
  }
  if (kind != WORK_LOAD || size > sizeof(WorkLoad)) return LV2_WORKER_ERR_UNKNOWN;
  WorkLoad w{};
  std::memcpy(&w, data, size);
  w.path[kPathBytes - 1] = 0;
  Loaded* loaded = load_song(*p, w.path);
  if (loaded == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  return respond(rh, sizeof loaded, &loaded);
}

LV2_Worker_Status work_response(LV2_Handle handle, uint32_t size, const void* data) {
  auto* p = static_cast<Plugin*>(handle);
  if (size != sizeof(Loaded*)) return LV2_WORKER_ERR_UNKNOWN;
  Loaded* loaded = nullptr;
  std::memcpy(&loaded, data, sizeof loaded);
  WorkFree w{WORK_FREE, take_over(*p, loaded)};
  if (w.loaded != nullptr) p->schedule->schedule_work(p->schedule->handle, sizeof w, &w);
  return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(handle);
  if (p->current == nullptr) return LV2_STATE_SUCCESS;
  LV2_State_Map_Path* map_path = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0) {
      map_path = static_cast<LV2_State_Map_Path*>(features[i]->data);
    }
  }
  char* abstract = map_path != nullptr ? map_path->abstract_path(map_path->handle, p->current->path) : nullptr;
  const char* path = abstract != nullptr ? abstract : p->current->path;
  const LV2_State_Status status = store(sh, p->u.song, path, std::strlen(path) + 1, p->u.atom_path,
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  std::free(abstract);
  return status;
}

// Restoring runs outside the audio thread, never at the same time as run():
// the song is loaded here and now.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(handle);
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* value = retrieve(sh, p->u.song, &size, &type, &flags);
  if (value == nullptr || type != p->u.atom_path) return LV2_STATE_SUCCESS;
  LV2_State_Map_Path* map_path = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0) {
      map_path = static_cast<LV2_State_Map_Path*>(features[i]->data);
    }
  }
  const std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
  char* absolute = map_path != nullptr ? map_path->absolute_path(map_path->handle, stored.c_str()) : nullptr;
  Loaded* loaded = load_song(*p, absolute != nullptr ? absolute : stored.c_str());
  std::free(absolute);
  if (loaded == nullptr) return LV2_STATE_ERR_UNKNOWN;
  free_loaded(take_over(*p, loaded));
  return LV2_STATE_SUCCESS;
}

const void* extension_data(const char* uri) {
  static const LV2_Worker_Interface worker = {work, work_response, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {QEV_LV2_URI, instantiate, connect_port, nullptr,
                                   run,         nullptr,     cleanup,      extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
