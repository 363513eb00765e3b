/*
 * Reads and writes the settings of one effect bus, either as a body or wrapped in the "qev!efex"
 * record with an eight-byte magic and a version byte. The body reader gates each field on the
 * version. It also converts buses from before version 27, which stored eight taps and one spread
 * byte, into the current tap array. The writer always emits the current layout, in the order the
 * version-27 reader expects.
 */
#include "format/fx_settings.h"

#include <cstring>

#include "format/format_internal.h"

namespace qev {

void fx_settings_read_body(ByteStream* s, FxSettings& fx, uint32_t v) {
  // A name is stored only from version 22 on; with a zero length, the name already in settings is
  // kept.
  if (v >= 22) {
    uint8_t name_len = 0;
    stream_get(s, name_len);
    if (name_len != 0) {
      fx.name.fill(0);
      if (v <= FX_SETTINGS_VERSION) {
        stream_get_bytes(s, fx.name.data(), name_len <= NAME_SIZE - 1 ? name_len : NAME_SIZE);
      }
      fx.name[NAME_SIZE - 1] = 0;
    }
  }
  stream_get(s, fx.flags);
  stream_get(s, fx.crush_bits);
  stream_get(s, fx.chorus_rate);
  stream_get(s, fx.chorus_min_delay);
  stream_get(s, fx.chorus_max_delay);
  stream_get(s, fx.chorus_phase);
  if (v >= 27) {
    for (FxTap& t : fx.taps) {
      stream_get(s, t.delay_ms);
      stream_get(s, t.gain);
      stream_get(s, t.pan);
      stream_get(s, t.tap_flags);
    }
  } else {
    // Older buses had eight left-or-centre taps and one stereo spread byte;
    // a nonzero spread echoes every tap on the right, a little later.
    uint8_t spread = 0;
    stream_get(s, spread);
    // Versions up to 20 carry one more byte after the spread, which is read and dropped.
    if (v <= 20) stream_skip(s, 1);
    for (int j = 0; j < 8; ++j) {
      FxTap& t = fx.taps[j];
      stream_get(s, t.delay_ms);
      stream_get(s, t.gain);
      t.tap_flags = FXTAP_ENABLED;
      t.pan = spread == 0 ? 64 : 0;
    }
    for (int j = 0; j < 8; ++j) {
      const FxTap& left = fx.taps[j];
      FxTap& right = fx.taps[8 + j];
      if (spread == 0) {
        // Without spread, the right-hand taps are switched off.
        right.tap_flags = 0;
        right.delay_ms = 1000;
        right.gain = -762;
      } else {
        uint32_t d = static_cast<uint16_t>(left.delay_ms);
        // Each right tap comes later by spread/2000 of the left delay, read as unsigned and capped
        // at 2000: a delay of 500 with spread 100 gives 500 + 25 = 525.
        uint32_t later = d + d * spread / 2000;
        right.tap_flags = FXTAP_ENABLED;
        right.pan = 128;
        right.gain = left.gain;
        right.delay_ms = static_cast<int16_t>(later < 2000 ? later : 2000);
      }
    }
  }
  stream_get(s, fx.downsample);
  if (v >= 19) {
    stream_get(s, fx.crush_gain);
  } else {
    // Before version 19 the crush gain was not stored, so 128 is set.
    fx.crush_gain = 128;
  }
}

int fx_settings_read_record(ByteStream* stream, FxSettings& settings, LoadReport* report) {
  char magic[8] = {};
  stream_get_bytes(stream, magic, 8);
  if (std::memcmp(magic, "qev!efex", 8) != 0) return 0;
  uint8_t version = 0xFF;
  stream_get(stream, version);
  LoadTracker tracker;
  // The tracker begins after the magic and version, so a stream that is already dry there is not
  // reported as ending inside the record.
  load_tracker_begin(tracker, stream, report, LoadPlace::Record);
  fx_settings_read_body(stream, settings, version);
  load_tracker_finish(tracker);
  return 1;
}

int fx_settings_load_file(std::FILE* file, FxSettings& settings) {
  ByteStream* s = stream_open_file(file, 0);
  if (s == nullptr) return 0;
  int r = fx_settings_read_record(s, settings);
  stream_close(s);
  return r;
}

int fx_settings_load_path(const char* path, FxSettings& settings, LoadReport* report) {
  ByteStream* s = stream_open_path(path);
  if (s == nullptr) return 0;
  int r = fx_settings_read_record(s, settings, report);
  stream_close(s);
  return r;
}

void fx_settings_write_body(ByteWriter& w, const FxSettings& fx) {
  writer_put_name(w, fx.name.data(), NAME_SIZE, NAME_SIZE - 1);
  writer_put_u32(w, fx.flags);
  writer_put_u8(w, fx.crush_bits);
  writer_put_u8(w, fx.chorus_rate);
  writer_put_u8(w, fx.chorus_min_delay);
  writer_put_u8(w, fx.chorus_max_delay);
  writer_put_u8(w, fx.chorus_phase);
  for (const FxTap& t : fx.taps) {
    writer_put_u16(w, static_cast<uint16_t>(t.delay_ms));
    writer_put_u16(w, static_cast<uint16_t>(t.gain));
    writer_put_u8(w, t.pan);
    writer_put_u8(w, t.tap_flags);
  }
  writer_put_u8(w, fx.downsample);
  writer_put_u8(w, fx.crush_gain);
}

std::vector<uint8_t> fx_settings_write_record(const FxSettings& settings) {
  ByteWriter w;
  writer_put_bytes(w, "qev!efex", 8);
  writer_put_u8(w, FX_SETTINGS_VERSION);
  fx_settings_write_body(w, settings);
  return std::move(w.bytes);
}

}  // namespace qev
