// Songs at the edges of what a file can ask, rendered through the player: the
// inputs the player fuzz targets once found, and hand-built worst cases. Each
// must finish a fixed amount of rendering with every fill keeping its
// promises; a render that hangs shows as a time-out of this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/song.h"
#include "tests/fuzz/player_check.h"
#include "tests/fuzz/player_songs.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using fuzz::PlayerPtr;
using fuzz::SongPtr;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every input the player fuzz targets found goes through both of their
// checks again, as the fuzzer ran it.
TEST(Hardening, FoundInputsPlay) {
  const fs::path dir = fs::path(QEV_SOURCE_DIR) / "tests" / "regressions" / "player";
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = read_file(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(fuzz::player_check_play(bytes.data(), bytes.size()), nullptr);
    EXPECT_EQ(fuzz::player_check_restart(bytes.data(), bytes.size()), nullptr);
  }
}

// Volumes above 128 amplify; several together can ask for a level beyond a
// byte, which must hold at the loudest instead of wrapping to near silence.
TEST(Hardening, LoudVolumesHoldTheLoudestLevel) {
  const struct {
    int32_t master;
    uint8_t instrument;
    uint8_t channel;
    bool relative;
    uint8_t level;
  } cases[] = {
      {128, 176, 128, false, 176},  // in range: as computed
      {160, 176, 128, false, 220},
      {200, 176, 128, false, 255},  // 275 would wrap to 19
      {128, 176, 255, false, 255},  // a channel volume beyond 128 in the file
      {200, 255, 128, true, 255},   // relative: 255 x 128 / 128 x 200 / 128
      {255, 255, 255, false, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "master " << c.master << ", instrument " << int{c.instrument} << ", channel "
                                    << int{c.channel} << (c.relative ? ", relative" : ""));
    SongPtr song(new Song);
    fuzz::songs_detail::base(*song, 1, 4);
    song->channel_volume[0] = c.channel;
    Instrument inst = fuzz::songs_detail::lead();
    inst.volume = c.instrument;
    if (c.relative) inst.flags |= INST_RELATIVE_VOLUME;
    fuzz::songs_detail::add_instrument(*song, inst);
    fuzz::songs_detail::every_channel(*song, fuzz::songs_detail::add_pattern(*song, {fuzz::songs_detail::step(48, 0)}));
    PlayerPtr p(player_create(8000));
    player_set_volume(p.get(), c.master);
    player_play(p.get(), song.get(), 0);
    int16_t frame[2];
    ASSERT_EQ(player_fill(p.get(), frame, sizeof frame), 1);  // the first tick runs before it
    EXPECT_EQ(int{p->engine.channels[0].envelope.volume}, int{c.level});
    player_stop(p.get());
  }
}

// A stored cutoff beyond 2047 would make the filter's stages grow without
// bound (full-scale noise from a quiet note); the trigger takes it as open,
// so the note sounds as with a cutoff of 2047.
TEST(Hardening, StoredCutoffsBeyondTheFilterAreTakenAsOpen) {
  SongPtr song(new Song);
  fuzz::songs_detail::base(*song, 1, 4);
  Instrument inst = fuzz::songs_detail::lead();
  inst.flags |= INST_SET_CUTOFF;
  inst.synth_flags |= CHN_FILTER;
  inst.resonance = 3;
  for (uint16_t cutoff : {uint16_t{2047}, uint16_t{2048}, uint16_t{0xFFFF}}) {
    inst.cutoff = cutoff;
    fuzz::songs_detail::add_instrument(*song, inst);
  }
  fuzz::songs_detail::every_channel(*song, fuzz::songs_detail::add_pattern(*song, {fuzz::songs_detail::step(48, 0)}));
  std::vector<int16_t> open;
  for (uint8_t i : {0, 1, 2}) {
    song->patterns[0].steps[0].instrument = i;
    PlayerPtr p(player_create(8000));
    player_play(p.get(), song.get(), 0);
    std::vector<int16_t> buffer(2 * 2000);
    ASSERT_EQ(player_fill(p.get(), buffer.data(), static_cast<uint32_t>(buffer.size() * 2)), 2000);
    EXPECT_EQ(p->music.tracks[0].cutoff, 2047) << "instrument " << int{i};
    if (i == 0) open = buffer;
    EXPECT_EQ(buffer, open) << "instrument " << int{i};
    player_stop(p.get());
  }
}

class WorstCase : public ::testing::TestWithParam<fuzz::WorstCase> {};

// The song as built, without the reader in between, so that model states no
// reader makes are played too: two seconds at 8,000 Hz, then the same song
// restarted at a row beyond its end on a player at 44,100 Hz.
TEST_P(WorstCase, RendersAsBuilt) {
  SongPtr song(new Song);
  GetParam().build(*song);
  {
    PlayerPtr p(player_create(8000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fuzz::start_song(p.get(), song.get(), 0), nullptr);
    EXPECT_EQ(fuzz::render_checked(p.get(), song.get(), 16000, 1000), nullptr);
    player_stop(p.get());
  }
  PlayerPtr p(player_create(44100));
  ASSERT_NE(p, nullptr);
  player_set_oversample(p.get(), 3);
  EXPECT_EQ(fuzz::start_song(p.get(), song.get(), 0), nullptr);
  EXPECT_EQ(fuzz::render_checked(p.get(), song.get(), 4410, 4410, 3), nullptr);
  player_stop(p.get());
  EXPECT_EQ(fuzz::check_levels(p.get(), true), nullptr);
  EXPECT_EQ(fuzz::start_song(p.get(), song.get(), static_cast<uint16_t>(song->song_length + 5)), nullptr);
  EXPECT_EQ(fuzz::render_checked(p.get(), song.get(), 4410, 441), nullptr);
  player_stop(p.get());
}

// The same song written and read back, through both fuzz checks, with the
// restart settings its last bytes give and with the most demanding ones.
TEST_P(WorstCase, RendersFromItsFile) {
  Song song;
  GetParam().build(song);
  std::vector<uint8_t> bytes = song_write(song);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(fuzz::player_check_play(bytes.data(), bytes.size()), nullptr);
  EXPECT_EQ(fuzz::player_check_restart(bytes.data(), bytes.size()), nullptr);
  // 65,535 Hz, eight passes, songs switched without a stop, the second play
  // from row 0xFFFF, long runs in odd-sized fills, a host note on channel 31.
  const uint8_t knobs[8] = {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xFF, 0x7E};
  bytes.insert(bytes.end(), std::begin(knobs), std::end(knobs));
  EXPECT_EQ(fuzz::player_check_restart(bytes.data(), bytes.size()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Songs, WorstCase, ::testing::ValuesIn(fuzz::worst_cases()),
                         [](const ::testing::TestParamInfo<fuzz::WorstCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace qev
