// Fades, the end after the pass that plays, and songs queued to follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/song.h"
#include "fx/records.h"
#include "qev/qev.h"
#include "tools/songgen/generator.h"

// Every allocation of the program counted while a render runs: the
// switch to a queued song must allocate nothing. glibc lets a program put
// its own malloc in front of the library's; sanitizers keep theirs.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QEV_TEST_NO_MALLOC_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
#define QEV_TEST_NO_MALLOC_COUNT 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocations{0};
}  // namespace

#if !defined(QEV_TEST_NO_MALLOC_COUNT)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* malloc(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return __libc_realloc(memory, size);
}
}
#endif

namespace {

struct Loaded {
  qev_song* song = nullptr;
  explicit Loaded(const qev::Song& s) {
    const std::vector<uint8_t> image = qev::song_write(s);
    EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  }
  ~Loaded() { qev_song_free(song); }
};

struct Made {
  qev_player* player = nullptr;
  Made() { EXPECT_EQ(qev_player_create(44100, &player), QEV_OK); }
  ~Made() { qev_player_free(player); }
};

std::vector<int16_t> render(qev_player* p, uint32_t frames, uint32_t chunk = 1000) {
  std::vector<int16_t> out;
  out.reserve(std::min<size_t>(frames, 4000000) * 2 + 2 * chunk);
  std::vector<int16_t> buf(static_cast<size_t>(chunk) * 2);
  while (out.size() / 2 < frames) {
    uint32_t got = 0;
    const uint32_t n = std::min<uint32_t>(chunk, frames - static_cast<uint32_t>(out.size() / 2));
    if (out.size() + 2 * static_cast<size_t>(n) > out.capacity()) out.reserve(2 * out.capacity());
    g_counting = true;
    const qev_status st = qev_render_s16(p, buf.data(), n, &got);
    g_counting = false;
    out.insert(out.end(), buf.begin(), buf.begin() + got * 2);
    if (st != QEV_OK) break;
  }
  return out;
}

qev::Song looping_song() {
  qev::Song gen;
  qev::songgen_make(gen, 12, qev::SongGenOptions{4, 24, qev::SongKind::Mixed});
  gen.flags &= ~qev::SONG_NO_LOOP;
  gen.loop_point = 0;
  return gen;
}

// A fade scales each frame by its own step of a straight line: frame k of
// an n-frame fade from full to v has the gain 65536 + (v x 512 - 65536) x
// k / n, and every frame after it the target's.
TEST(Transitions, AFadeIsALinearRampFrameByFrame) {
  Loaded song(looping_song());
  Made plain, faded;
  for (Made* m : {&plain, &faded}) {
    ASSERT_EQ(qev_player_set_repeat(m->player, QEV_REPEAT_FOREVER), QEV_OK);
    ASSERT_EQ(qev_player_play(m->player, song.song, 0), QEV_OK);
  }
  const std::vector<int16_t> head = render(plain.player, 10000);
  EXPECT_EQ(head, render(faded.player, 10000));
  ASSERT_EQ(qev_player_fade(faded.player, 500, 32), QEV_OK);  // 22,050 frames
  const std::vector<int16_t> a = render(plain.player, 30000);
  const std::vector<int16_t> b = render(faded.player, 30000, 777);
  ASSERT_EQ(a.size(), b.size());
  const int64_t n = 22050, to = 32 * 512;
  bool moved = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t k = std::min<int64_t>(static_cast<int64_t>(i / 2) + 1, n);
    const int64_t gain = 65536 + (to - 65536) * k / n;
    ASSERT_EQ(b[i], static_cast<int16_t>(a[i] * gain / 65536)) << i;
    moved = moved || a[i] != b[i];
  }
  EXPECT_TRUE(moved);
  // Down to silence at once, and back.
  ASSERT_EQ(qev_player_fade(faded.player, 0, 0), QEV_OK);
  const std::vector<int16_t> quiet = render(faded.player, 2000);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(qev_player_fade(faded.player, QEV_MAX_FADE_MS + 1, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_fade(faded.player, 10, 129), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_fade(nullptr, 10, 0), QEV_ERROR_INVALID_ARGUMENT);
}

TEST(Transitions, StopAfterPassEndsWhereThatPassIsComplete) {
  Loaded song(looping_song());
  uint64_t one = 0, two = 0;
  ASSERT_EQ(qev_song_length_frames(song.song, 44100, 0, &one), QEV_OK);
  ASSERT_EQ(qev_song_length_frames(song.song, 44100, 1, &two), QEV_OK);
  Made p, q;
  EXPECT_EQ(qev_player_stop_after_pass(p.player), QEV_ERROR_NO_SONG);
  for (Made* m : {&p, &q}) {
    ASSERT_EQ(qev_player_set_repeat(m->player, QEV_REPEAT_FOREVER), QEV_OK);
    ASSERT_EQ(qev_player_play(m->player, song.song, 0), QEV_OK);
  }
  // In the second pass: the song ends where a render with one repeat does.
  const uint32_t into = static_cast<uint32_t>(one + (two - one) / 2);
  std::vector<int16_t> all = render(p.player, into);
  ASSERT_EQ(qev_player_stop_after_pass(p.player), QEV_OK);
  const std::vector<int16_t> rest = render(p.player, 100000000);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all.size() / 2, two);
  ASSERT_EQ(qev_player_set_repeat(q.player, 1), QEV_OK);
  EXPECT_EQ(all, render(q.player, 100000000));
}

// A second song, one whose effect buses have a reverb to make.
qev::Song reverb_song() {
  for (uint64_t seed = 40;; ++seed) {
    qev::Song gen;
    qev::songgen_make(gen, seed, qev::SongGenOptions{4, 16, qev::SongKind::Mixed});
    bool reverb = false;
    for (const qev::FxSettings& fx : gen.fx_settings) reverb = reverb || (fx.flags & qev::FX_REVERB) != 0;
    if (reverb && gen.song_length >= 3) return gen;
  }
}

std::vector<qev_event> take_events(qev_player* p) {
  std::vector<qev_event> all;
  qev_event buf[256];
  uint32_t n = 0;
  do {
    EXPECT_EQ(qev_player_events(p, buf, 256, &n), QEV_OK);
    all.insert(all.end(), buf, buf + n);
  } while (n == 256);
  return all;
}

// The queued song follows at the frame asked for, gapless: the output is
// the first song's exact render up to it and the second's fresh render
// from its start row, and the render allocates nothing on the way. The
// events are the first song's, a SONG event on the second's clock, then
// the second's.
TEST(Transitions, AQueuedSongFollowsByteForByte) {
  Loaded first(looping_song());
  Loaded second(reverb_song());
  struct Case {
    uint32_t when;
    int32_t repeats;
    int32_t start_row;
  };
  for (const uint32_t rate : {44100u, 22050u}) {
    for (const Case c :
         {Case{QEV_QUEUE_AT_END, 1, 0}, Case{QEV_QUEUE_AT_PASS, QEV_REPEAT_FOREVER, 2}, Case{QEV_QUEUE_AT_ROW, 0, 1}}) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " when " << c.when);
      // The first song alone, as far as it plays, and its row starts.
      qev_player *alone = nullptr, *fresh = nullptr, *queued = nullptr;
      ASSERT_EQ(qev_player_create(rate, &alone), QEV_OK);
      ASSERT_EQ(qev_player_create(rate, &fresh), QEV_OK);
      ASSERT_EQ(qev_player_create(rate, &queued), QEV_OK);
      uint64_t pass = 0;
      ASSERT_EQ(qev_song_length_frames(first.song, rate, 0, &pass), QEV_OK);
      ASSERT_EQ(qev_player_set_repeat(alone, c.repeats), QEV_OK);
      ASSERT_EQ(qev_player_play(alone, first.song, 0), QEV_OK);
      // A song that goes on for ever: the frame after its first pass shows
      // the pass's end.
      const std::vector<int16_t> a = render(alone, c.when == QEV_QUEUE_AT_PASS ? pass + 1 : 100000000);
      const std::vector<qev_event> a_events = take_events(alone);
      const uint32_t queue_at = 5003;
      uint64_t cut = c.when == QEV_QUEUE_AT_PASS ? pass : a.size() / 2;
      if (c.when == QEV_QUEUE_AT_ROW) {
        for (const qev_event& e : a_events) {
          if (e.type == QEV_EVENT_ROW && e.frame >= queue_at) {
            cut = e.frame;
            break;
          }
        }
        ASSERT_LT(cut, a.size() / 2);
      }
      // The repeat count holds across the switch; a song that goes on for
      // ever is compared over its first pass.
      const int32_t second_repeats = c.repeats == QEV_REPEAT_FOREVER ? 0 : c.repeats;
      ASSERT_EQ(qev_player_set_repeat(fresh, second_repeats), QEV_OK);
      ASSERT_EQ(qev_player_play(fresh, second.song, c.start_row), QEV_OK);
      std::vector<int16_t> expected(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(2 * cut));
      const std::vector<int16_t> b = render(fresh, 100000000);
      expected.insert(expected.end(), b.begin(), b.end());

      ASSERT_EQ(qev_player_set_repeat(queued, c.repeats), QEV_OK);
      ASSERT_EQ(qev_player_play(queued, first.song, 0), QEV_OK);
      std::vector<int16_t> got = render(queued, queue_at);
      g_allocations = 0;
      g_counting = true;
      ASSERT_EQ(qev_player_queue(queued, second.song, c.start_row, c.when), QEV_OK);
      g_counting = false;
#if !defined(QEV_TEST_NO_MALLOC_COUNT)
      EXPECT_GT(g_allocations.load(), 0);  // the count sees the library's allocations
#endif
      g_allocations = 0;
      const uint32_t more = c.repeats == QEV_REPEAT_FOREVER ? 0 : 1000;
      const std::vector<int16_t> rest = render(queued, static_cast<uint32_t>(expected.size() / 2) - queue_at + more,
                                               997);
#if !defined(QEV_TEST_NO_MALLOC_COUNT)
      EXPECT_EQ(g_allocations.load(), 0);
#endif
      got.insert(got.end(), rest.begin(), rest.end());
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);

      // The clock ends where the second song's own does.
      uint64_t clock = 0, fresh_clock = 0;
      ASSERT_EQ(qev_player_frame(queued, &clock), QEV_OK);
      ASSERT_EQ(qev_player_frame(fresh, &fresh_clock), QEV_OK);
      EXPECT_EQ(clock, fresh_clock);
      // The events: the first song's up to the cut, the switch, the second's.
      const std::vector<qev_event> events = take_events(queued);
      ASSERT_EQ(qev_player_play(fresh, second.song, c.start_row), QEV_OK);
      render(fresh, 100000000);
      const std::vector<qev_event> b_events = take_events(fresh);
      std::vector<qev_event> want;
      for (const qev_event& e : a_events) {
        if (e.frame < cut || (e.frame == cut && (e.type == QEV_EVENT_PASS || e.type == QEV_EVENT_END))) {
          want.push_back(e);
        }
      }
      qev_event song_event{QEV_EVENT_SONG, c.start_row, -1, -1, -1, -1, b_events.front().frame};
      want.push_back(song_event);
      want.insert(want.end(), b_events.begin(), b_events.end());
      // Rendered no further than the second song's end, the tick that ends
      // it (which would be a pass's end there) has not run.
      if (c.repeats == QEV_REPEAT_FOREVER && want.back().type == QEV_EVENT_END) want.pop_back();
      ASSERT_EQ(events.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(events[i].type, want[i].type) << i;
        EXPECT_EQ(events[i].row, want[i].row) << i;
        EXPECT_EQ(events[i].frame, want[i].frame) << i;
        EXPECT_EQ(events[i].channel, want[i].channel) << i;
      }
      qev_player_free(alone);
      qev_player_free(fresh);
      qev_player_free(queued);
    }
  }
}

TEST(Transitions, QueueWithNothingPlayingStartsAtOnceAndTakesItsArguments) {
  Loaded song(looping_song());
  Made idle, plain;
  ASSERT_EQ(qev_player_queue(idle.player, song.song, 0, QEV_QUEUE_AT_END), QEV_OK);
  ASSERT_EQ(qev_player_play(plain.player, song.song, 0), QEV_OK);
  EXPECT_EQ(render(idle.player, 100000000), render(plain.player, 100000000));
  // A song still queued is taken back by NULL and by a play.
  ASSERT_EQ(qev_player_play(idle.player, song.song, 0), QEV_OK);
  ASSERT_EQ(qev_player_queue(idle.player, song.song, 0, QEV_QUEUE_AT_ROW), QEV_OK);
  ASSERT_EQ(qev_player_queue(idle.player, nullptr, 0, 0), QEV_OK);
  ASSERT_EQ(qev_player_play(plain.player, song.song, 0), QEV_OK);
  EXPECT_EQ(render(idle.player, 100000000), render(plain.player, 100000000));
  int32_t length = 0;
  ASSERT_EQ(qev_song_length(song.song, &length), QEV_OK);
  EXPECT_EQ(qev_player_queue(idle.player, song.song, length, QEV_QUEUE_AT_END), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_queue(idle.player, song.song, -1, QEV_QUEUE_AT_END), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_queue(idle.player, song.song, 0, 3), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(qev_last_error_message()).find("when 3"), std::string::npos);
  EXPECT_EQ(qev_player_queue(nullptr, song.song, 0, 0), QEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
