// Following the music: events stamped with their frames, and channel state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "format/song.h"
#include "music/commands.h"
#include "qev/qev.h"
#include "synth/engine.h"
#include "tools/songgen/generator.h"

namespace {

using qev::PatternStep;
using qev::Song;

// With speed 3 a row is three ticks, 2,646 frames, so row r starts at r * 3 * kTick; row 2 starts
// at 5,292.
constexpr uint32_t kTick = 882;  // frames per tick at 44,100 Hz and rate 50

// Leaves the control byte zero; command 0 and VOLUME_NONE leave those columns empty.
PatternStep step(uint8_t note, uint8_t inst, uint16_t command = 0, uint8_t volume = qev::VOLUME_NONE) {
  return PatternStep{note, inst, 0, command, volume};
}

// Two channels, eight rows at speed 3 and rate 50, no loop. Channel 0: a note
// of instrument 0, a note of instrument 1 with a set-volume, then a release;
// channel 1 (transposed up 12): a delayed note and a pan command.
Song follow_song() {
  Song s;
  s.channel_count = 2;
  s.speed1 = s.speed2 = 3;
  s.rate = 50;
  s.song_length = 8;
  // No loop, so one pass ends the song; the pass test clears this flag to get repeats.
  s.flags |= qev::SONG_NO_LOOP;
  s.channel_volume.fill(128);
  qev::Instrument inst;
  inst.synth_flags = qev::CHN_SAW;
  inst.sustain = 31;
  inst.release = 60;
  inst.volume = 100;
  inst.base_note = 48;
  inst.program.fill(qev::PROG_EMPTY);
  // The two instruments differ only in volume: 100 for instrument 0 and 90 for instrument 1.
  s.instruments.assign(2, inst);
  s.instruments[1].volume = 90;
  s.instrument_count = 2;
  const PatternStep none = step(qev::NOTE_NONE, qev::INSTRUMENT_KEEP);
  qev::Pattern a;
  a.steps.assign(8, none);
  a.steps[0] = step(48, 0);
  // The note event and the channel state report this 64 from the volume column, not instrument 1's
  // 90.
  a.steps[2] = step(50, 1, 0, 64);
  // The release adds no note event; it shows only as the envelope turning to release after row 5.
  a.steps[5] = step(qev::NOTE_RELEASE, qev::INSTRUMENT_KEEP);
  a.step_count = 8;
  qev::Pattern b;
  b.steps.assign(8, none);
  // 36 plus channel 1's transpose of 12 is 48, heard two ticks into row 1: (3 + 2) * 882 = 4,410
  // frames.
  b.steps[1] = step(36, 0, qev::CMD_NOTE_DELAY + 2);
  b.steps[3] = step(qev::NOTE_NONE, qev::INSTRUMENT_KEEP, qev::CMD_SET_PAN + 100);
  b.step_count = 8;
  s.patterns = {a, b};
  s.pattern_count = 2;
  // Entries are position, pattern and transpose: channel 0 plays pattern 0 as written, and channel
  // 1 plays pattern 1 up 12.
  s.sequences[0].push_back(qev::SequenceEntry{0, 0, 0});
  s.sequences[1].push_back(qev::SequenceEntry{0, 1, 12});
  s.sequence_length[0] = s.sequence_length[1] = 1;
  return s;
}

// Writes a Song to its binary image, loads it through the public loader and frees it with the
// holder. EXPECT is used because fatal assertions need a void-returning function, which a
// constructor is not.
struct Loaded {
  qev_song* song = nullptr;
  explicit Loaded(const Song& s) {
    const std::vector<uint8_t> image = qev::song_write(s);
    EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  }
  ~Loaded() { qev_song_free(song); }
};

struct Made {
  qev_player* player = nullptr;
  explicit Made(uint32_t rate = 44100) { EXPECT_EQ(qev_player_create(rate, &player), QEV_OK); }
  ~Made() { qev_player_free(player); }
};

// Drains the event queue seven at a time. A full batch may leave more behind, so it asks again; a
// short or empty batch ends the loop, so fourteen queued events take three calls.
std::vector<qev_event> take_events(qev_player* p) {
  std::vector<qev_event> all;
  qev_event buf[7];
  uint32_t n = 0;
  do {
    EXPECT_EQ(qev_player_events(p, buf, 7, &n), QEV_OK);
    all.insert(all.end(), buf, buf + n);
  } while (n == 7);
  return all;
}

// Renders to the end in chunks of `chunk` frames, collecting events between
// chunks; returns the events and the frames rendered.
std::vector<qev_event> render_events(qev_player* p, uint32_t chunk, uint64_t* total) {
  // Two int16 samples per frame, so a chunk of 333 frames needs 666 samples.
  std::vector<int16_t> buf(static_cast<size_t>(chunk) * 2);
  std::vector<qev_event> all;
  *total = 0;
  for (;;) {
    uint32_t got = 0;
    // got is added and the events are taken before the status is checked, so the frames and the
    // END event of the call that reaches the end are kept.
    const qev_status st = qev_render_s16(p, buf.data(), chunk, &got);
    *total += got;
    const std::vector<qev_event> some = take_events(p);
    all.insert(all.end(), some.begin(), some.end());
    if (st != QEV_OK) break;
  }
  return all;
}

bool same(const qev_event& a, const qev_event& b) {
  return a.type == b.type && a.row == b.row && a.channel == b.channel && a.note == b.note &&
         a.instrument == b.instrument && a.volume == b.volume && a.frame == b.frame;
}

// Chunks of 4,096 and 333 frames must give identical events, so chunking may not move or reorder
// them; the events are then held against the song's timing queries.
TEST(Follow, RowEventsFallWhereTheTimingPutsRowsAtAnyRateAndChunking) {
  for (const uint32_t rate : {8000u, 44100u, 65535u}) {
    for (const uint64_t seed : {3u, 11u}) {
      Song gen;
      qev::songgen_make(gen, seed, qev::SongGenOptions{4, 48, qev::SongKind::Mixed});
      Loaded song(gen);
      Made a(rate), b(rate);
      ASSERT_EQ(qev_player_play(a.player, song.song, 0), QEV_OK);
      ASSERT_EQ(qev_player_play(b.player, song.song, 0), QEV_OK);
      uint64_t total_a = 0, total_b = 0;
      const std::vector<qev_event> one = render_events(a.player, 4096, &total_a);
      const std::vector<qev_event> other = render_events(b.player, 333, &total_b);
      ASSERT_EQ(one.size(), other.size());
      for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same(one[i], other[i])) << i;

      uint64_t pass = 0;
      ASSERT_EQ(qev_song_timing(song.song, rate, &pass, nullptr), QEV_OK);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one.back().type, static_cast<uint32_t>(QEV_EVENT_END));
      EXPECT_EQ(one.back().frame, total_a);
      // With no repeat set, play stops after exactly one pass.
      EXPECT_EQ(total_a, pass);
      // A row may be reported more than once, so only its first frame is compared with
      // qev_song_row_frame.
      std::map<int32_t, uint64_t> first_start;
      uint64_t last = 0;
      for (const qev_event& e : one) {
        EXPECT_GE(e.frame, last);
        last = e.frame;
        if (e.type == QEV_EVENT_ROW && first_start.count(e.row) == 0) first_start[e.row] = e.frame;
      }
      EXPECT_EQ(first_start.at(0), 0u);
      for (const auto& [row, frame] : first_start) {
        uint64_t expected = 0;
        ASSERT_EQ(qev_song_row_frame(song.song, rate, row, &expected), QEV_OK);
        EXPECT_EQ(frame, expected) << "rate " << rate << " seed " << seed << " row " << row;
      }
    }
  }
}

TEST(Follow, NoteEventsAreTheNotesThePatternsTrigger) {
  Loaded song(follow_song());
  Made p;
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  uint64_t total = 0;
  std::vector<qev_event> notes;
  int32_t rows = 0;
  for (const qev_event& e : render_events(p.player, 1000, &total)) {
    if (e.type == QEV_EVENT_NOTE) notes.push_back(e);
    if (e.type == QEV_EVENT_ROW) {
      // Rows come every three ticks: 0, 2,646, 5,292 and on.
      EXPECT_EQ(e.frame, static_cast<uint64_t>(rows++) * 3 * kTick);
    }
  }
  EXPECT_EQ(rows, 8);
  struct Want {
    int32_t row, channel, note, instrument, volume;
    uint64_t frame;
  };
  // Only three note events are expected: neither the release on row 5 nor the pan command on row 3
  // adds one.
  const Want want[] = {
      {0, 0, 48, 0, 100, 0},
      {1, 1, 48, 0, 100, (3 + 2) * kTick},  // delayed by two ticks, transposed up 12
      {2, 0, 50, 1, 64, 6 * kTick},         // the volume column acts on the note's tick
  };
  ASSERT_EQ(notes.size(), std::size(want));
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].row, want[i].row) << i;
    EXPECT_EQ(notes[i].channel, want[i].channel) << i;
    EXPECT_EQ(notes[i].note, want[i].note) << i;
    EXPECT_EQ(notes[i].instrument, want[i].instrument) << i;
    EXPECT_EQ(notes[i].volume, want[i].volume) << i;
    EXPECT_EQ(notes[i].frame, want[i].frame) << i;
  }

  // After a seek by frame the events go on from there, on the song clock;
  // the walk to the frame reports nothing.
  ASSERT_EQ(qev_player_seek_frame(p.player, 6 * kTick), QEV_OK);
  const std::vector<qev_event> none = take_events(p.player);
  EXPECT_TRUE(none.empty());
  const std::vector<qev_event> from_row2 = render_events(p.player, 1000, &total);
  ASSERT_GE(from_row2.size(), 2u);
  EXPECT_EQ(from_row2[0].type, static_cast<uint32_t>(QEV_EVENT_ROW));
  EXPECT_EQ(from_row2[0].row, 2);
  EXPECT_EQ(from_row2[0].frame, 6 * kTick);
  EXPECT_TRUE(from_row2[1].type == QEV_EVENT_NOTE && from_row2[1].note == 50 && from_row2[1].frame == 6 * kTick);

  // A host's note is reported as well, at the frame the clock stands at.
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  take_events(p.player);
  int16_t buf[2 * 100];
  uint32_t got = 0;
  ASSERT_EQ(qev_render_s16(p.player, buf, 100, &got), QEV_OK);
  ASSERT_EQ(qev_player_note_on(p.player, 1, 1, 40, 77, nullptr), QEV_OK);
  // The 100 frames rendered also queued row 0's events, so only the newest event, the host's note
  // at frame 100, is checked.
  const std::vector<qev_event> after = take_events(p.player);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().type, static_cast<uint32_t>(QEV_EVENT_NOTE));
  EXPECT_EQ(after.back().channel, 1);
  EXPECT_EQ(after.back().note, 40);
  EXPECT_EQ(after.back().instrument, 1);
  EXPECT_EQ(after.back().frame, 100u);
}

// Repeat 2 on a looping song gives three passes, each ending at row 7, the song's last row.
TEST(Follow, PassesAndAFullQueueDropTheOldest) {
  Song s = follow_song();
  s.flags &= ~qev::SONG_NO_LOOP;
  s.loop_point = 0;
  Loaded song(s);
  Made p;
  ASSERT_EQ(qev_player_set_repeat(p.player, 2), QEV_OK);
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  uint64_t total = 0;
  std::vector<uint64_t> passes;
  for (const qev_event& e : render_events(p.player, 5000, &total)) {
    // PASS and END events both mark where a pass ends.
    if (e.type == QEV_EVENT_PASS || e.type == QEV_EVENT_END) {
      EXPECT_EQ(e.row, 7);
      passes.push_back(e.frame);
    }
  }
  // Each pass is complete where a render with one repeat fewer would end.
  std::vector<uint64_t> ends;
  // The lengths for zero to two repeats are where the first, second and third passes end.
  for (int32_t repeats = 0; repeats <= 2; ++repeats) {
    uint64_t frames = 0;
    ASSERT_EQ(qev_song_length_frames(song.song, 44100, repeats, &frames), QEV_OK);
    ends.push_back(frames);
  }
  EXPECT_EQ(passes, ends);
  EXPECT_EQ(total, ends.back());

  // Forever: one player collects every second, the other never; the one
  // that never does keeps the newest QEV_EVENT_QUEUE and counts the rest.
  Made q;
  std::vector<qev_event> all;
  for (qev_player* each : {p.player, q.player}) {
    ASSERT_EQ(qev_player_set_repeat(each, QEV_REPEAT_FOREVER), QEV_OK);
    ASSERT_EQ(qev_player_play(each, song.song, 0), QEV_OK);
    take_events(each);
  }
  std::vector<int16_t> buf(2 * 44100);
  uint32_t got = 0;
  for (int i = 0; i < 400; ++i) {  // a pass of 0.48 s gives 12 events: about 10,000
    // p is rendered but never drained, so its queue fills and sheds its oldest events.
    ASSERT_EQ(qev_render_s16(p.player, buf.data(), 44100, &got), QEV_OK);
    ASSERT_EQ(qev_render_s16(q.player, buf.data(), 44100, &got), QEV_OK);
    const std::vector<qev_event> some = take_events(q.player);
    all.insert(all.end(), some.begin(), some.end());
  }
  uint64_t dropped = 0;
  ASSERT_EQ(qev_player_events_dropped(q.player, &dropped), QEV_OK);
  // q is drained every second and loses nothing, so its collection is the whole event stream.
  EXPECT_EQ(dropped, 0u);
  const std::vector<qev_event> kept = take_events(p.player);
  ASSERT_EQ(kept.size(), static_cast<size_t>(QEV_EVENT_QUEUE));
  ASSERT_EQ(qev_player_events_dropped(p.player, &dropped), QEV_OK);
  // p saw the same stream as q, so what p kept plus what it dropped accounts for every event q
  // collected.
  EXPECT_EQ(dropped + kept.size(), all.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(same(kept[i], all[all.size() - kept.size() + i])) << i;
  // Reading the count resets it: nothing was rendered since the last read, yet it now reads zero.
  ASSERT_EQ(qev_player_events_dropped(p.player, &dropped), QEV_OK);
  EXPECT_EQ(dropped, 0u);
}

TEST(Follow, ChannelStateFollowsTheSongRowByRow) {
  Loaded song(follow_song());
  Made p;
  ASSERT_EQ(qev_player_play(p.player, song.song, 0), QEV_OK);
  qev_channel_state st[2];
  // size goes in as the size of the record the caller holds and comes back as the size the player
  // filled.
  auto read = [&] {
    for (int32_t ch = 0; ch < 2; ++ch) {
      st[ch].size = sizeof st[ch];
      ASSERT_EQ(qev_player_channel_state(p.player, ch, &st[ch]), QEV_OK);
      EXPECT_EQ(st[ch].size, sizeof st[ch]);
    }
  };
  // One row is 3 * kTick = 2,646 frames, with two samples each.
  int16_t buf[2 * 3 * kTick];
  uint32_t got = 0;
  read();
  EXPECT_EQ(st[0].sounding, 0);
  EXPECT_EQ(st[0].note, -1);
  EXPECT_EQ(st[0].pan, 64);
  // Each row rendered whole, then looked at.
  struct Want {
    int32_t sounding0, note0, instrument0, volume0, stage0, sounding1, note1, pan1;
  };
  // Channel 1's note starts two ticks into row 1, so it sounds once row 1 is rendered whole.
  const Want want[] = {
      {1, 48, 0, 100, QEV_ENVELOPE_SUSTAIN, 0, -1, 64},  // row 0
      {1, 48, 0, 100, QEV_ENVELOPE_SUSTAIN, 1, 48, 64},  // row 1: the delayed note
      {1, 50, 1, 64, QEV_ENVELOPE_SUSTAIN, 1, 48, 64},   // row 2
      {1, 50, 1, 64, QEV_ENVELOPE_SUSTAIN, 1, 48, 100},  // row 3: pan command
      {1, 50, 1, 64, QEV_ENVELOPE_SUSTAIN, 1, 48, 100},  // row 4
      {1, 50, 1, 64, QEV_ENVELOPE_RELEASE, 1, 48, 100},  // row 5: released
  };
  for (size_t row = 0; row < std::size(want); ++row) {
    ASSERT_EQ(qev_render_s16(p.player, buf, 3 * kTick, &got), QEV_OK);
    read();
    const Want& w = want[row];
    EXPECT_EQ(st[0].sounding, w.sounding0) << row;
    EXPECT_EQ(st[0].note, w.note0) << row;
    EXPECT_EQ(st[0].instrument, w.instrument0) << row;
    EXPECT_EQ(st[0].volume, w.volume0) << row;
    EXPECT_EQ(st[0].envelope_stage, w.stage0) << row;
    EXPECT_EQ(st[1].sounding, w.sounding1) << row;
    EXPECT_EQ(st[1].note, w.note1) << row;
    EXPECT_EQ(st[1].pan, w.pan1) << row;
  }
  // Pitch is in 256ths of a note, 12,800 for note 50; 16.35 * 2^(50/12) is about 293.6 Hz, checked
  // to within 0.2.
  EXPECT_EQ(st[0].pitch, 50 * 256);
  EXPECT_NEAR(st[0].frequency, 16.35 * std::pow(2.0, 50 / 12.0), 0.2);
  EXPECT_EQ(st[0].cutoff, -1);
  EXPECT_EQ(st[0].fx_bus, -1);
  EXPECT_EQ(st[0].audible, 1);

  ASSERT_EQ(qev_player_set_mute(p.player, 1, 1), QEV_OK);
  read();
  EXPECT_EQ(st[1].muted, 1);
  EXPECT_EQ(st[1].audible, 0);

  // An older, shorter record is filled only as far as it reaches.
  qev_channel_state small;
  // The 0x5A fill shows which bytes are written: with size 12, sounding is filled in, while
  // instrument, beyond those 12 bytes, keeps the fill.
  std::memset(&small, 0x5A, sizeof small);
  small.size = 12;
  ASSERT_EQ(qev_player_channel_state(p.player, 0, &small), QEV_OK);
  EXPECT_EQ(small.size, 12u);
  EXPECT_EQ(small.sounding, 1);
  EXPECT_EQ(small.instrument, 0x5A5A5A5A);
}

}  // namespace
