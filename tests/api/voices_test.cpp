// Sound effects on voices beside the song, and the host's channel mix.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/instrument.h"
#include "format/song.h"
#include "music/commands.h"
#include "qev/qev.h"
#include "synth/engine.h"
#include "tools/songgen/generator.h"

namespace {

using qev::Song;

// Serializes a qev::Song, loads the image as a handle, and frees the handle when the object goes
// out of scope.
struct Loaded {
  qev_song* song = nullptr;
  explicit Loaded(const Song& s) {
    const std::vector<uint8_t> image = qev::song_write(s);
    EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  }
  ~Loaded() { qev_song_free(song); }
};

// A player at 44100 Hz, freed when the object goes out of scope.
struct Made {
  qev_player* player = nullptr;
  Made() { EXPECT_EQ(qev_player_create(44100, &player), QEV_OK); }
  ~Made() { qev_player_free(player); }
};

// Renders up to `frames` frames and shrinks the result to the number of frames actually produced.
// A status at or above QEV_OK is accepted.
std::vector<int16_t> render(qev_player* p, uint32_t frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  uint32_t got = 0;
  EXPECT_GE(qev_render_s16(p, out.data(), frames, &got), QEV_OK);
  out.resize(static_cast<size_t>(got) * 2);
  return out;
}

// A pulse instrument named "blip" (sustain 20, release 30, volume 128, base note 48), written as
// an instrument record and loaded as a qev_song handle.
qev_song* instrument_record() {
  qev::Instrument inst;
  qev::inst_defaults(inst);
  inst.synth_flags = qev::CHN_PULSE;
  inst.sustain = 20;
  inst.release = 30;
  inst.volume = 128;
  inst.base_note = 48;
  std::strcpy(inst.name.data(), "blip");
  const std::vector<uint8_t> bytes = qev::inst_write_record(inst);
  qev_song* out = nullptr;
  EXPECT_EQ(qev_instrument_load_memory(bytes.data(), bytes.size(), &out), QEV_OK);
  return out;
}

// Effects on muted voices, from the song itself and from an instrument
// record, leave the song's render as it was: songs whose channels sync, ring
// and multiplex across one another included.
TEST(Voices, MutedEffectsLeaveTheSongByteForByte) {
  qev_song* blip = instrument_record();
  for (const qev::SongKind kind : {qev::SongKind::Mixed, qev::SongKind::SyncRing, qev::SongKind::FmWave}) {
    Song gen;
    qev::songgen_make(gen, 21, qev::SongGenOptions{6, 32, kind});
    // The multiplex flag is set only for the Mixed kind, since the multiplication by 0 leaves the
    // other kinds untouched.
    gen.flags |= qev::SONG_MULTIPLEX * (kind == qev::SongKind::Mixed ? 1 : 0);
    Loaded song(gen);
    int32_t channels = 0, instruments = 0;
    qev_song_channel_count(song.song, &channels);
    qev_song_instrument_count(song.song, &instruments);
    Made plain, fx;
    int32_t kept = 0;
    // Asks for three effect voices. Only as many as fit beside the song's channels within
    // QEV_MAX_CHANNELS are kept.
    ASSERT_EQ(qev_player_set_voices(fx.player, 3, &kept), QEV_OK);
    EXPECT_EQ(kept, std::min(3, QEV_MAX_CHANNELS - channels));
    // Voices are numbered after the song's channels. Each one is muted before anything plays.
    for (int32_t k = 0; k < kept; ++k) ASSERT_EQ(qev_player_set_mute(fx.player, channels + k, 1), QEV_OK);
    ASSERT_EQ(qev_player_play(plain.player, song.song, 0), QEV_OK);
    ASSERT_EQ(qev_player_play(fx.player, song.song, 0), QEV_OK);
    int32_t count = 0;
    ASSERT_EQ(qev_player_channel_count(fx.player, &count), QEV_OK);
    EXPECT_EQ(count, channels + kept);
    for (int step = 0; step < 12; ++step) {
      const std::vector<int16_t> a = render(plain.player, 7000);
      int32_t voice = -1;
      // Every third step plays the blip record's instrument 0. The other steps play song
      // instrument step % instruments. Note, pan and pitch offset all change with the step.
      const qev_song* source = step % 3 == 0 ? blip : song.song;
      const int32_t inst = step % 3 == 0 ? 0 : step % std::max(instruments, 1);
      // A song with no instruments gets no effect from itself on those steps, so only the render
      // comparison runs.
      if (instruments > 0 || source == blip) {
        ASSERT_EQ(qev_player_sfx(fx.player, source, inst, 40 + step, 100, step * 10, &voice), QEV_OK);
        EXPECT_GE(voice, channels);
        EXPECT_LT(voice, channels + kept);
        ASSERT_EQ(qev_player_voice_pitch(fx.player, voice, step * 64 - 300), QEV_OK);
      }
      const std::vector<int16_t> b = render(fx.player, 7000);
      // Index of the first sample that differs, reported in the failure message.
      size_t first = 0;
      while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
      ASSERT_EQ(a, b) << "kind " << static_cast<int>(kind) << " step " << step << " first difference at value "
                      << first << " voice " << voice << " instrument " << inst;
    }
  }
  qev_song_free(blip);
}

TEST(Voices, EffectsSoundOnFreeVoicesThenTheOldest) {
  Song gen;
  qev::songgen_make(gen, 5, qev::SongGenOptions{2, 32, qev::SongKind::Mixed});
  Loaded song(gen);
  qev_song* blip = instrument_record();
  int32_t channels = 0;
  qev_song_channel_count(song.song, &channels);
  Made p;
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  int32_t voice = 0;
  // Before any voices are set, an effect is refused with QEV_ERROR_NO_SONG even though a song is
  // playing.
  EXPECT_EQ(qev_player_sfx(p.player, blip, 0, 48, 128, 64, &voice), QEV_ERROR_NO_SONG);
  ASSERT_EQ(qev_player_set_voices(p.player, 2, nullptr), QEV_OK);
  std::vector<int32_t> used;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(qev_player_sfx(p.player, blip, 0, 48 + i, 128, 64, &voice), QEV_OK);
    used.push_back(voice);
    render(p.player, 100);
  }
  // With two voices, the first two effects take the free voices. The third and fourth take the
  // voice that started earliest, so the voices alternate.
  EXPECT_EQ(used, (std::vector<int32_t>{channels, channels + 1, channels, channels + 1}));
  qev_song_free(blip);  // the player keeps what its voices play
  render(p.player, 2000);
  qev_channel_state st;
  st.size = sizeof st;
  ASSERT_EQ(qev_player_channel_state(p.player, channels + 1, &st), QEV_OK);
  // The last effect, note 48 + 3 = 51, is still sounding on voice channels + 1 after 2000 frames.
  EXPECT_EQ(st.sounding, 1);
  EXPECT_EQ(st.note, 51);
  EXPECT_EQ(st.instrument, -1);  // of no song being played
  EXPECT_GT(st.level, 0);
  ASSERT_EQ(qev_player_voice_pitch(p.player, channels + 1, 256), QEV_OK);
  ASSERT_EQ(qev_player_channel_state(p.player, channels + 1, &st), QEV_OK);
  // Pitch is the note times 256 plus the offset set above: 51 × 256 + 256 = 52 × 256.
  EXPECT_EQ(st.pitch, 52 * 256);
  // Channel 0 belongs to the song, not to a voice, and an offset of 0x7000 is out of range.
  EXPECT_EQ(qev_player_voice_pitch(p.player, 0, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_voice_pitch(p.player, channels + 1, 0x7000), QEV_ERROR_INVALID_ARGUMENT);
  // The voices hold across plays.
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  int32_t count = 0;
  ASSERT_EQ(qev_player_channel_count(p.player, &count), QEV_OK);
  EXPECT_EQ(count, channels + 2);
}

// A mod wheel's vibrato on a voice: the blip has no vibrato of its own, so
// with depth 0 the voice sounds as without, and with a depth it swings; the
// next note starts without it.
TEST(Voices, VibratoOnAVoiceSwingsItsPitch) {
  qev_song* blip = instrument_record();
  Song gen;
  qev::songgen_make(gen, 5, qev::SongGenOptions{2, 32, qev::SongKind::Mixed});
  Loaded song(gen);
  // Each call uses a new player with one voice. It sets the vibrato depth on the first effect and,
  // when `again` is true, starts a second effect on that same voice before rendering.
  auto played = [&](int32_t depth, bool again) {
    Made p;
    EXPECT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
    EXPECT_EQ(qev_player_set_voices(p.player, 1, nullptr), QEV_OK);
    int32_t voice = -1;
    EXPECT_EQ(qev_player_sfx(p.player, blip, 0, 48, 128, 64, &voice), QEV_OK);
    EXPECT_EQ(qev_player_voice_vibrato(p.player, voice, depth), QEV_OK);
    if (again) EXPECT_EQ(qev_player_sfx(p.player, blip, 0, 48, 128, 64, &voice), QEV_OK);
    // Depth 256 and channel 0 (a song channel) are refused.
    EXPECT_EQ(qev_player_voice_vibrato(p.player, voice, 256), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qev_player_voice_vibrato(p.player, 0, 10), QEV_ERROR_INVALID_ARGUMENT);
    return render(p.player, 20000);
  };
  const std::vector<int16_t> plain = played(0, false);
  // Depth 40 changes the sound, because the blip has no vibrato of its own.
  EXPECT_NE(played(40, false), plain);
  // A second note on the voice sounds the same whatever depth the first note had, since each new
  // note starts without vibrato.
  EXPECT_EQ(played(40, true), played(0, true));
  qev_song_free(blip);
}

TEST(Voices, HostVolumeAndPanAreNeutralByDefaultAndScaleAChannel) {
  Song gen;
  qev::songgen_make(gen, 8, qev::SongGenOptions{4, 32, qev::SongKind::Busy});
  Loaded song(gen);
  Made a, b, c;
  for (int32_t ch = 0; ch < QEV_MAX_CHANNELS; ++ch) {
    // Player b is given volume 128 and pan 0 on every channel, and renders identically to player
    // a, which has no settings. Player c has volume 0 everywhere.
    ASSERT_EQ(qev_player_set_channel_volume(b.player, ch, 128), QEV_OK);
    ASSERT_EQ(qev_player_set_channel_pan(b.player, ch, 0), QEV_OK);
    ASSERT_EQ(qev_player_set_channel_volume(c.player, ch, 0), QEV_OK);
  }
  for (Made* m : {&a, &b, &c}) ASSERT_EQ(qev_player_play(m->player, song.song, 0), QEV_OK);
  const std::vector<int16_t> ra = render(a.player, 44100);
  EXPECT_EQ(ra, render(b.player, 44100));
  // Every channel at 0 leaves what the effect buses still send: nothing
  // reaches them either, so the render is silent.
  const std::vector<int16_t> rc = render(c.player, 44100);
  EXPECT_TRUE(std::all_of(rc.begin(), rc.end(), [](int16_t v) { return v == 0; }));
  // Hard left on every channel: nothing on the right.
  Made d;
  // Pan -128 on every channel. Odd indices are the right-hand samples.
  for (int32_t ch = 0; ch < QEV_MAX_CHANNELS; ++ch) ASSERT_EQ(qev_player_set_channel_pan(d.player, ch, -128), QEV_OK);
  ASSERT_EQ(qev_player_play(d.player, song.song, 0), QEV_OK);
  const std::vector<int16_t> rd = render(d.player, 44100);
  bool right = false;
  for (size_t i = 1; i < rd.size(); i += 2) right = right || rd[i] != 0;
  const bool buses = std::any_of(gen.fx_settings.begin(), gen.fx_settings.end(),
                                 [](const qev::FxSettings& fx) { return fx.flags != 0; });
  // The right side must be silent only when no effect bus has any flag set.
  if (!buses) {
    EXPECT_FALSE(right);
  }
  // Refused: volume 129, channel 32 and pan -129.
  EXPECT_EQ(qev_player_set_channel_volume(a.player, 0, 129), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_channel_pan(a.player, 32, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_channel_pan(a.player, 0, -129), QEV_ERROR_INVALID_ARGUMENT);
}

TEST(Voices, InstrumentRecordsAndBadArguments) {
  qev_song* blip = instrument_record();
  const char* title = nullptr;
  // The record's instrument name is reported as the handle's title.
  ASSERT_EQ(qev_song_title(blip, &title), QEV_OK);
  EXPECT_STREQ(title, "blip");
  Made p;
  // An instrument record cannot be played as a song.
  EXPECT_EQ(qev_player_play(p.player, blip, 0), QEV_ERROR_INVALID_ARGUMENT);
  qev_song* none = nullptr;
  // Three nine-byte inputs each produce a different refusal.
  EXPECT_EQ(qev_instrument_load_memory("qev!song\x1b", 9, &none), QEV_ERROR_NOT_A_SONG);
  EXPECT_EQ(qev_instrument_load_memory("qev!inst\x1b", 9, &none), QEV_ERROR_TRUNCATED);
  EXPECT_EQ(qev_instrument_load_memory("qev!inst\x1c", 9, &none), QEV_ERROR_UNSUPPORTED_VERSION);
  EXPECT_EQ(qev_instrument_load_memory(nullptr, 3, &none), QEV_ERROR_INVALID_ARGUMENT);
  // None of the failed loads left a handle in `none`.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(qev_player_set_voices(nullptr, 1, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  // A voice count of 32 or -1 is refused.
  EXPECT_EQ(qev_player_set_voices(p.player, 32, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_voices(p.player, -1, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(qev_player_set_voices(p.player, 1, nullptr), QEV_OK);
  int32_t voice = 0;
  // Each tuple breaks one argument: instrument 1 of a one-instrument record, note 120, volume 129,
  // pan 129 and instrument -1.
  for (const auto& [inst, note, volume, pan] : {std::array<int32_t, 4>{1, 48, 100, 64}, {0, 120, 100, 64},
                                               {0, 48, 129, 64}, {0, 48, 100, 129}, {-1, 48, 100, 64}}) {
    EXPECT_EQ(qev_player_sfx(p.player, blip, inst, note, volume, pan, &voice), QEV_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(qev_player_sfx(p.player, nullptr, 0, 48, 100, 64, &voice), QEV_ERROR_INVALID_ARGUMENT);
  // Without a song the voice sits above the engine's one channel.
  ASSERT_EQ(qev_player_sfx(p.player, blip, 0, 48, 100, 64, &voice), QEV_OK);
  // With no song playing, the single voice gets index 1.
  EXPECT_EQ(voice, 1);
  EXPECT_FALSE(render(p.player, 4410).empty());
  qev_song_free(blip);
}

}  // namespace
