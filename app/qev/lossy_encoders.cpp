/*
 * Encodes interleaved 16-bit audio for an AudioSink as Ogg Vorbis, Opus or MP3, each compiled in
 * only when its QEV_HAVE_ macro is set. The encoder libraries are bound at run time with dlopen
 * and dlsym the first time a codec is used; a load failure is kept and becomes the sink's error on
 * every later attempt. lossy_begin, lossy_write, lossy_finish and lossy_free switch on the sink's
 * format type to per-codec functions that keep their state behind s.lossy. Calls go in the order
 * begin, any number of writes, then finish; finish frees the state itself, and free alone discards
 * an unfinished encode.
 */
#include "app/qev/lossy_encoders.h"

#include <cerrno>
#include <cstring>

#include "app/qev/value.h"

#if defined(QEV_HAVE_VORBIS) || defined(QEV_HAVE_OPUS) || defined(QEV_HAVE_MP3)
#include <dlfcn.h>

#include <initializer_list>
#endif
#ifdef QEV_HAVE_VORBIS
#include <vorbis/vorbisenc.h>
#endif
#ifdef QEV_HAVE_OPUS
#include <opusenc.h>
#endif
#ifdef QEV_HAVE_MP3
#include <lame/lame.h>
#endif

namespace qev {
namespace {

// Ogg streams carry a serial number; a fixed one keeps a render's file the
// same from run to run.
constexpr int kOggSerial = 0x71657631;

// Only the MP3 encoder calls this; the attribute keeps builds without MP3 from warning about an
// unused function.
[[maybe_unused]] std::string song_title_utf8(const AudioFormat& f) { return text_as_utf8(f.title); }

#if defined(QEV_HAVE_VORBIS) || defined(QEV_HAVE_OPUS) || defined(QEV_HAVE_MP3)
// The encoder libraries are loaded when a file of their type is first
// written, as the sound library is when a device opens: a program that does
// not write them neither maps them nor relocates their tables.
struct Library {
  // Set on the first call, so loading is attempted only once per run, whether it works or not.
  bool tried = false;
  // Handles are kept in the order the names were given, and symbol lookup searches them in that
  // order.
  std::vector<void*> handles;
  std::string error;  // empty once every function is bound
};

// Opens the first of each group of names ("libvorbis.so.0"), then binds
// every function; on failure the reason is kept and nothing stays open.
template <typename Bind>
Library& load_library(Library& lib, std::initializer_list<const char*> sonames, Bind bind_all) {
  // A second call returns the first outcome, including its error, without touching the libraries
  // again.
  if (lib.tried) return lib;
  lib.tried = true;
  for (const char* name : sonames) {
    // RTLD_NOW resolves every symbol when the library is loaded, so a broken library fails here
    // instead of at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      // The first library that will not open stops the loop; dlerror gives the loader's reason
      // when it has one.
      lib.error = std::string("cannot load ") + name + ": " + (why != nullptr ? why : "not found");
      break;
    }
    lib.handles.push_back(h);
  }
  if (lib.error.empty()) {
    bool all = true;
    // find returns the address from the first handle that has the name, and marks the load failed
    // when none has it; bind_all calls it once for each function.
    auto find = [&](const char* name) -> void* {
      for (void* h : lib.handles) {
        if (void* f = dlsym(h, name)) return f;
      }
      all = false;
      return nullptr;
    };
    bind_all(find);
    // A missing function is reported against the first library named, whichever library lacked it.
    if (!all) lib.error = std::string("cannot load ") + *sonames.begin() + ": a function is missing";
  }
  // On any failure every opened handle is closed, and later calls see only the kept error.
  if (!lib.error.empty()) {
    for (void* h : lib.handles) dlclose(h);
    lib.handles.clear();
  }
  return lib;
}

// Declares a member pointer typed exactly like the library function in its header, so calls
// through it are checked against the real signature.
#define QEV_FN(name) decltype(&::name) name = nullptr
// Looks the function up by its own name and stores the address in the member of the same name; it
// relies on the lambda's parameter being called find and the object being called lib.
#define QEV_BIND(name) lib.name = reinterpret_cast<decltype(lib.name)>(find(#name))
#endif

#ifdef QEV_HAVE_VORBIS
// The Vorbis encoder functions, together with the Ogg framing functions the encoder needs.
struct VorbisFunctions : Library {
  QEV_FN(vorbis_info_init);
  QEV_FN(vorbis_comment_init);
  QEV_FN(vorbis_encode_init_vbr);
  QEV_FN(vorbis_comment_add_tag);
  QEV_FN(vorbis_analysis_init);
  QEV_FN(vorbis_block_init);
  QEV_FN(vorbis_analysis_headerout);
  QEV_FN(vorbis_analysis_buffer);
  QEV_FN(vorbis_analysis_wrote);
  QEV_FN(vorbis_analysis_blockout);
  QEV_FN(vorbis_analysis);
  QEV_FN(vorbis_bitrate_addblock);
  QEV_FN(vorbis_bitrate_flushpacket);
  QEV_FN(vorbis_block_clear);
  QEV_FN(vorbis_dsp_clear);
  QEV_FN(vorbis_comment_clear);
  QEV_FN(vorbis_info_clear);
  QEV_FN(ogg_stream_init);
  QEV_FN(ogg_stream_packetin);
  QEV_FN(ogg_stream_pageout);
  QEV_FN(ogg_stream_flush);
  QEV_FN(ogg_stream_clear);
};

VorbisFunctions& vorbis_lib() {
  static VorbisFunctions lib;
  // libvorbisenc comes first, and its name is the one reported when a function is missing; the Ogg
  // functions are found in libogg by the same search over all three handles.
  return static_cast<VorbisFunctions&>(load_library(lib, {"libvorbisenc.so.2", "libvorbis.so.0", "libogg.so.0"}, [&](auto find) {
    QEV_BIND(vorbis_info_init);
    QEV_BIND(vorbis_comment_init);
    QEV_BIND(vorbis_encode_init_vbr);
    QEV_BIND(vorbis_comment_add_tag);
    QEV_BIND(vorbis_analysis_init);
    QEV_BIND(vorbis_block_init);
    QEV_BIND(vorbis_analysis_headerout);
    QEV_BIND(vorbis_analysis_buffer);
    QEV_BIND(vorbis_analysis_wrote);
    QEV_BIND(vorbis_analysis_blockout);
    QEV_BIND(vorbis_analysis);
    QEV_BIND(vorbis_bitrate_addblock);
    QEV_BIND(vorbis_bitrate_flushpacket);
    QEV_BIND(vorbis_block_clear);
    QEV_BIND(vorbis_dsp_clear);
    QEV_BIND(vorbis_comment_clear);
    QEV_BIND(vorbis_info_clear);
    QEV_BIND(ogg_stream_init);
    QEV_BIND(ogg_stream_packetin);
    QEV_BIND(ogg_stream_pageout);
    QEV_BIND(ogg_stream_flush);
    QEV_BIND(ogg_stream_clear);
  }));
}

// Encoder state for one Vorbis file. The two flags record which parts have been set up, so
// vorbis_free clears only those.
struct VorbisState {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;
  bool dsp_ready = false;
  bool stream_ready = false;
};

// A page is its header bytes followed by its body; the result is false as soon as the sink refuses
// either.
bool vorbis_put_page(AudioSink& s, const ogg_page& page) {
  return sink_put_bytes(s, page.header, static_cast<size_t>(page.header_len)) &&
         sink_put_bytes(s, page.body, static_cast<size_t>(page.body_len));
}

// Takes every block the analysis has ready through the encoder and writes
// the pages that fill up.
bool vorbis_drain(AudioSink& s, VorbisState& v) {
  ogg_packet packet;
  ogg_page page;
  while (vorbis_lib().vorbis_analysis_blockout(&v.dsp, &v.block) == 1) {
    vorbis_lib().vorbis_analysis(&v.block, nullptr);
    vorbis_lib().vorbis_bitrate_addblock(&v.block);
    // Each analysed block can yield several packets, and each packet can complete several pages,
    // which is why the loops are nested three deep.
    while (vorbis_lib().vorbis_bitrate_flushpacket(&v.dsp, &packet) == 1) {
      vorbis_lib().ogg_stream_packetin(&v.stream, &packet);
      while (vorbis_lib().ogg_stream_pageout(&v.stream, &page) != 0) {
        if (!vorbis_put_page(s, page)) return false;
      }
    }
  }
  return true;
}

bool vorbis_begin(AudioSink& s) {
  if (!vorbis_lib().error.empty()) {
    s.error = vorbis_lib().error;
    return false;
  }
  // The state is attached to the sink before anything can fail, so even a failed begin leaves it
  // for lossy_free to release.
  auto* v = new VorbisState{};
  s.lossy = v;
  vorbis_lib().vorbis_info_init(&v->info);
  vorbis_lib().vorbis_comment_init(&v->comment);
  // Quality 0.5 of -0.1 to 1: about 160 kbit/s for stereo at 44.1 kHz.
  if (vorbis_lib().vorbis_encode_init_vbr(&v->info, static_cast<long>(s.format.channels), static_cast<long>(s.format.rate),
                             0.5f) != 0) {
    // A rate or channel count the encoder cannot handle fails here, before the analysis state
    // exists, so dsp_ready stays false.
    return sink_fail(s, "cannot start the Vorbis encoder at this rate", EINVAL);
  }
  // The tags come from audio_tags: TITLE when the title is not empty, then ENCODER.
  for (const auto& [name, value] : audio_tags(s.format)) vorbis_lib().vorbis_comment_add_tag(&v->comment, name, value.c_str());
  vorbis_lib().vorbis_analysis_init(&v->dsp, &v->info);
  vorbis_lib().vorbis_block_init(&v->dsp, &v->block);
  v->dsp_ready = true;
  vorbis_lib().ogg_stream_init(&v->stream, kOggSerial);
  v->stream_ready = true;
  // The three header packets enter the stream in the order Vorbis requires: identification,
  // comments, codebooks.
  ogg_packet id, comments, codebooks;
  vorbis_lib().vorbis_analysis_headerout(&v->dsp, &v->comment, &id, &comments, &codebooks);
  vorbis_lib().ogg_stream_packetin(&v->stream, &id);
  vorbis_lib().ogg_stream_packetin(&v->stream, &comments);
  vorbis_lib().ogg_stream_packetin(&v->stream, &codebooks);
  // The headers end a page of their own, so that audio starts on a fresh one.
  ogg_page page;
  while (vorbis_lib().ogg_stream_flush(&v->stream, &page) != 0) {
    if (!vorbis_put_page(s, page)) return false;
  }
  return true;
}

bool vorbis_write(AudioSink& s, const int16_t* samples, uint32_t frames) {
  auto& v = *static_cast<VorbisState*>(s.lossy);
  const uint32_t ch = s.format.channels;
  // The analysis buffer is one float array per channel, so the interleaved input is split apart;
  // dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
  float** buffer = vorbis_lib().vorbis_analysis_buffer(&v.dsp, static_cast<int>(frames));
  for (uint32_t c = 0; c < ch; ++c) {
    for (uint32_t f = 0; f < frames; ++f) buffer[c][f] = static_cast<float>(samples[f * ch + c]) / 32768.0f;
  }
  vorbis_lib().vorbis_analysis_wrote(&v.dsp, static_cast<int>(frames));
  // Blocks are encoded as soon as they are ready, so pages reach the sink during the writes and
  // not only at finish.
  return vorbis_drain(s, v);
}

bool vorbis_finish(AudioSink& s) {
  auto& v = *static_cast<VorbisState*>(s.lossy);
  // Writing zero frames marks the end of the stream, which lets the analysis emit its last blocks.
  vorbis_lib().vorbis_analysis_wrote(&v.dsp, 0);
  if (!vorbis_drain(s, v)) return false;
  ogg_page page;
  // Flushing forces out the final partial page.
  while (vorbis_lib().ogg_stream_flush(&v.stream, &page) != 0) {
    if (!vorbis_put_page(s, page)) return false;
  }
  return true;
}

void vorbis_free(void* state) {
  auto* v = static_cast<VorbisState*>(state);
  if (v->stream_ready) vorbis_lib().ogg_stream_clear(&v->stream);
  if (v->dsp_ready) {
    vorbis_lib().vorbis_block_clear(&v->block);
    vorbis_lib().vorbis_dsp_clear(&v->dsp);
  }
  // The comment and info structures are set up at the very start of vorbis_begin, so they are
  // cleared in every case.
  vorbis_lib().vorbis_comment_clear(&v->comment);
  vorbis_lib().vorbis_info_clear(&v->info);
  delete v;
}
#endif

#ifdef QEV_HAVE_OPUS
// The libopusenc functions, which do their own Ogg framing and hand the bytes back through
// callbacks.
struct OpusFunctions : Library {
  QEV_FN(ope_comments_create);
  QEV_FN(ope_comments_add);
  QEV_FN(ope_comments_destroy);
  QEV_FN(ope_encoder_create_callbacks);
  QEV_FN(ope_encoder_ctl);
  QEV_FN(ope_encoder_write);
  QEV_FN(ope_encoder_drain);
  QEV_FN(ope_encoder_destroy);
  QEV_FN(ope_strerror);
};

OpusFunctions& opus_library() {
  static OpusFunctions lib;
  return static_cast<OpusFunctions&>(load_library(lib, {"libopusenc.so.0"}, [&](auto find) {
    QEV_BIND(ope_comments_create);
    QEV_BIND(ope_comments_add);
    QEV_BIND(ope_comments_destroy);
    QEV_BIND(ope_encoder_create_callbacks);
    QEV_BIND(ope_encoder_ctl);
    QEV_BIND(ope_encoder_write);
    QEV_BIND(ope_encoder_drain);
    QEV_BIND(ope_encoder_destroy);
    QEV_BIND(ope_strerror);
  }));
}

struct OpusState {
  OggOpusEnc* encoder = nullptr;
  bool write_failed = false;
};

// Write callback: passes the encoded bytes to the sink and records a failure so that the caller
// can stop; a nonzero return tells libopusenc the write failed.
int opus_put(void* user, const unsigned char* bytes, opus_int32 n) {
  auto& s = *static_cast<AudioSink*>(user);
  const bool ok = sink_put_bytes(s, bytes, static_cast<size_t>(n));
  if (!ok) static_cast<OpusState*>(s.lossy)->write_failed = true;
  return ok ? 0 : 1;
}

// Close callback: the sink is not closed here.
int opus_close(void*) { return 0; }

bool opus_fail(AudioSink& s, const char* what, int code) {
  // An error already on the sink, such as one from a failed write, is kept; otherwise the
  // library's text for the code follows the name of the step that failed.
  if (s.error.empty()) s.error = std::string(what) + ": " + opus_library().ope_strerror(code);
  return false;
}

bool opus_begin(AudioSink& s) {
  OpusFunctions& lib = opus_library();
  if (!lib.error.empty()) {
    if (s.error.empty()) s.error = lib.error;
    return false;
  }
  auto* o = new OpusState{};
  s.lossy = o;
  OggOpusComments* comments = lib.ope_comments_create();
  if (comments == nullptr) return sink_fail(s, "cannot start the Opus encoder", ENOMEM);
  for (const auto& [name, value] : audio_tags(s.format)) lib.ope_comments_add(comments, name, value.c_str());
  // The callbacks receive the sink as their user pointer, so encoded bytes go straight to
  // sink_put_bytes.
  static const OpusEncCallbacks callbacks = {opus_put, opus_close};
  int error = OPE_OK;
  // The encoder resamples any input rate to the 48 kHz that Opus codes at;
  // the header keeps the song's rate as the one to play back at.
  o->encoder = lib.ope_encoder_create_callbacks(&callbacks, &s, comments, static_cast<opus_int32>(s.format.rate),
                          static_cast<int>(s.format.channels), 0, &error);
  // The comments are released right after the create call, whether or not an encoder was made.
  lib.ope_comments_destroy(comments);
  if (o->encoder == nullptr) return opus_fail(s, "cannot start the Opus encoder", error);
  // The serial number is set to the same fixed value the Vorbis stream uses.
  lib.ope_encoder_ctl(o->encoder, OPE_SET_SERIALNO_REQUEST, static_cast<opus_int32>(kOggSerial));
  return true;
}

bool opus_write(AudioSink& s, const int16_t* samples, uint32_t frames) {
  auto& o = *static_cast<OpusState*>(s.lossy);
  const int code = opus_library().ope_encoder_write(o.encoder, samples, static_cast<int>(frames));
  // write_failed is tested first because a failed sink write is the real cause, whatever code the
  // library returns.
  if (o.write_failed) return false;
  return code == OPE_OK || opus_fail(s, "cannot encode", code);
}

bool opus_finish(AudioSink& s) {
  auto& o = *static_cast<OpusState*>(s.lossy);
  // Draining encodes what is still buffered and writes the closing pages through the write
  // callback.
  const int code = opus_library().ope_encoder_drain(o.encoder);
  if (o.write_failed) return false;
  return code == OPE_OK || opus_fail(s, "cannot encode", code);
}

void opus_free(void* state) {
  auto* o = static_cast<OpusState*>(state);
  if (o->encoder != nullptr) opus_library().ope_encoder_destroy(o->encoder);
  delete o;
}
#endif

#ifdef QEV_HAVE_MP3
// The LAME functions for MP3 encoding and ID3v2 tagging.
struct LameFunctions : Library {
  QEV_FN(lame_init);
  QEV_FN(lame_set_in_samplerate);
  QEV_FN(lame_set_num_channels);
  QEV_FN(lame_set_mode);
  QEV_FN(lame_set_VBR);
  QEV_FN(lame_set_VBR_quality);
  QEV_FN(id3tag_init);
  QEV_FN(id3tag_v2_only);
  QEV_FN(id3tag_set_textinfo_utf16);
  QEV_FN(id3tag_set_textinfo_latin1);
  QEV_FN(lame_set_write_id3tag_automatic);
  QEV_FN(lame_init_params);
  QEV_FN(lame_get_id3v2_tag);
  QEV_FN(lame_encode_buffer_interleaved);
  QEV_FN(lame_encode_buffer);
  QEV_FN(lame_encode_flush);
  QEV_FN(lame_get_lametag_frame);
  QEV_FN(lame_close);
};

LameFunctions& lame_lib() {
  static LameFunctions lib;
  return static_cast<LameFunctions&>(load_library(lib, {"libmp3lame.so.0"}, [&](auto find) {
    QEV_BIND(lame_init);
    QEV_BIND(lame_set_in_samplerate);
    QEV_BIND(lame_set_num_channels);
    QEV_BIND(lame_set_mode);
    QEV_BIND(lame_set_VBR);
    QEV_BIND(lame_set_VBR_quality);
    QEV_BIND(id3tag_init);
    QEV_BIND(id3tag_v2_only);
    QEV_BIND(id3tag_set_textinfo_utf16);
    QEV_BIND(id3tag_set_textinfo_latin1);
    QEV_BIND(lame_set_write_id3tag_automatic);
    QEV_BIND(lame_init_params);
    QEV_BIND(lame_get_id3v2_tag);
    QEV_BIND(lame_encode_buffer_interleaved);
    QEV_BIND(lame_encode_buffer);
    QEV_BIND(lame_encode_flush);
    QEV_BIND(lame_get_lametag_frame);
    QEV_BIND(lame_close);
  }));
}

struct Mp3State {
  lame_t lame = nullptr;
  uint64_t first_frame = 0;  // where the delay-and-padding frame goes
  // The output buffer is reused and resized on each call.
  std::vector<unsigned char> out;
};

bool mp3_begin(AudioSink& s) {
  if (!lame_lib().error.empty()) {
    s.error = lame_lib().error;
    return false;
  }
  auto* m = new Mp3State{};
  s.lossy = m;
  // lame_init's result is stored in the state at once, so lossy_free closes it even when a later
  // step fails.
  m->lame = lame_lib().lame_init();
  if (m->lame == nullptr) return sink_fail(s, "cannot start the MP3 encoder", ENOMEM);
  lame_t g = m->lame;
  lame_lib().lame_set_in_samplerate(g, static_cast<int>(s.format.rate));
  lame_lib().lame_set_num_channels(g, static_cast<int>(s.format.channels));
  // Mono mode is set only for one channel; otherwise the encoder keeps its default mode.
  if (s.format.channels == 1) lame_lib().lame_set_mode(g, MONO);
  // Variable bit rate at quality 2 of 0 to 9 (about 190 kbit/s).
  lame_lib().lame_set_VBR(g, vbr_default);
  lame_lib().lame_set_VBR_quality(g, 2.0f);
  lame_lib().id3tag_init(g);
  lame_lib().id3tag_v2_only(g);
  // The title as UTF-16 (byte order mark first), so any title survives.
  const std::string title = song_title_utf8(s.format);
  if (!title.empty()) {
    std::vector<unsigned short> wide = {0xFEFF};
    // Each UTF-8 sequence is decoded to a code point. The lead byte gives the length (one byte
    // below 0x80, two below 0xE0, three below 0xF0, else four), and 0x7F >> n masks its payload
    // bits. For "é", the bytes C3 A9 give n = 2, then 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
    // 0xE9. A sequence cut short by the end of the title uses the bytes it has.
    for (size_t i = 0; i < title.size();) {
      const auto b = static_cast<uint8_t>(title[i]);
      const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t cp = n == 1 ? b : b & (0x7F >> n);
      for (size_t k = 1; k < n && i + k < title.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(title[i + k]) & 0x3F);
      i += n;
      // Code points above 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives
      // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        wide.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
        wide.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
      } else {
        wide.push_back(static_cast<unsigned short>(cp));
      }
    }
    // The UTF-16 text is zero-terminated for the tag call.
    wide.push_back(0);
    lame_lib().id3tag_set_textinfo_utf16(g, "TIT2", wide.data());
  }
  // TSSE, the ID3 frame for the encoding software, names qev.
  lame_lib().id3tag_set_textinfo_latin1(g, "TSSE", "qev");
  // The tag goes in front by hand, so that the position of the first audio
  // frame is known for the delay-and-padding frame written over it last.
  lame_lib().lame_set_write_id3tag_automatic(g, 0);
  if (lame_lib().lame_init_params(g) < 0) return sink_fail(s, "cannot start the MP3 encoder at this rate", EINVAL);
  // Called with no buffer, lame_get_id3v2_tag gives the size needed; the second call fills the
  // buffer.
  const size_t tag_size = lame_lib().lame_get_id3v2_tag(g, nullptr, 0);
  std::vector<unsigned char> tag(tag_size);
  if (tag_size > 0) {
    lame_lib().lame_get_id3v2_tag(g, tag.data(), tag.size());
    if (!sink_put_bytes(s, tag.data(), tag.size())) return false;
  }
  // The sink's position just after the tag is where the first audio frame will start.
  m->first_frame = s.at;
  return true;
}

bool mp3_write(AudioSink& s, const int16_t* samples, uint32_t frames) {
  auto& m = *static_cast<Mp3State*>(s.lossy);
  // The size the encoder asks of a buffer: 1.25 bytes a frame and 7,200.
  m.out.resize(frames + frames / 4 + 7200);
  // For 4,096 frames the buffer is 4,096 + 1,024 + 7,200 = 12,320 bytes.
  const int size = static_cast<int>(m.out.size());
  int n;
  // Two channels go in interleaved, and the interleaved call takes a pointer to non-const samples;
  // any other channel count passes the one buffer as both left and right.
  if (s.format.channels == 2) {
    n = lame_lib().lame_encode_buffer_interleaved(m.lame, const_cast<short*>(samples), static_cast<int>(frames), m.out.data(),
                                       size);
  } else {
    n = lame_lib().lame_encode_buffer(m.lame, samples, samples, static_cast<int>(frames), m.out.data(), size);
  }
  // A negative count is an encoder error; otherwise n bytes are ready, possibly none while the
  // encoder is still buffering input.
  if (n < 0) return sink_fail(s, "cannot encode", EIO);
  return sink_put_bytes(s, m.out.data(), static_cast<size_t>(n));
}

bool mp3_finish(AudioSink& s) {
  auto& m = *static_cast<Mp3State*>(s.lossy);
  // The flush writes the last buffered frames into a 7,200-byte buffer.
  m.out.resize(7200);
  const int n = lame_lib().lame_encode_flush(m.lame, m.out.data(), static_cast<int>(m.out.size()));
  if (n < 0) return sink_fail(s, "cannot encode", EIO);
  if (!sink_put_bytes(s, m.out.data(), static_cast<size_t>(n))) return false;
  // end is kept so that the sink can return here after the tag frame is patched in.
  const uint64_t end = s.at;
  // 2,880 bytes is the largest delay-and-padding frame accepted; a larger one is not written.
  m.out.resize(2880);
  const size_t frame = lame_lib().lame_get_lametag_frame(m.lame, m.out.data(), m.out.size());
  // A stream cannot go back to its first frame: it keeps the one it has.
  if (frame > 0 && frame <= m.out.size() && !s.to_stdout) {
    // Seeks to where the audio began, overwrites the first frame, then returns to the end, so the
    // sink's position is back where writing stopped.
    if (!sink_seek(s, m.first_frame) || !sink_put_bytes(s, m.out.data(), frame) || !sink_seek(s, end)) return false;
  }
  return true;
}

void mp3_free(void* state) {
  auto* m = static_cast<Mp3State*>(state);
  // lame_close is called only when lame_init succeeded.
  if (m->lame != nullptr) lame_lib().lame_close(m->lame);
  delete m;
}
#endif

}  // namespace

// Tag names and values shared by the Vorbis and Opus writers: TITLE only when the title converts
// to a non-empty string, ENCODER always.
std::vector<std::pair<const char*, std::string>> audio_tags(const AudioFormat& format) {
  std::vector<std::pair<const char*, std::string>> tags;
  const std::string title = text_as_utf8(format.title);
  if (!title.empty()) tags.emplace_back("TITLE", title);
  tags.emplace_back("ENCODER", "qev");
  return tags;
}

// True only for types whose encoder was compiled in; whether its library loads is found out at
// begin.
bool lossy_available(AudioType type) {
  switch (type) {
#ifdef QEV_HAVE_VORBIS
    case AudioType::Ogg: return true;
#endif
#ifdef QEV_HAVE_OPUS
    case AudioType::Opus: return true;
#endif
#ifdef QEV_HAVE_MP3
    case AudioType::Mp3: return true;
#endif
    default: return false;
  }
}

bool lossy_begin(AudioSink& s) {
  switch (s.format.type) {
#ifdef QEV_HAVE_VORBIS
    case AudioType::Ogg: return vorbis_begin(s);
#endif
#ifdef QEV_HAVE_OPUS
    case AudioType::Opus: return opus_begin(s);
#endif
#ifdef QEV_HAVE_MP3
    case AudioType::Mp3: return mp3_begin(s);
#endif
    // A type without a compiled encoder fails with ENOSYS and leaves no state behind.
    default: return sink_fail(s, "this output type is not built into this qev", ENOSYS);
  }
}

bool lossy_write(AudioSink& s, const int16_t* samples, uint32_t frame_count) {
  // No state means that begin failed before allocating or that the encode has already finished;
  // both cases return false.
  if (s.lossy == nullptr) return false;
  switch (s.format.type) {
#ifdef QEV_HAVE_VORBIS
    case AudioType::Ogg: return vorbis_write(s, samples, frame_count);
#endif
#ifdef QEV_HAVE_OPUS
    case AudioType::Opus: return opus_write(s, samples, frame_count);
#endif
#ifdef QEV_HAVE_MP3
    case AudioType::Mp3: return mp3_write(s, samples, frame_count);
#endif
    // The void casts keep unused-parameter warnings away when no encoder is built.
    default: (void)samples; (void)frame_count; return false;
  }
}

bool lossy_finish(AudioSink& s) {
  if (s.lossy == nullptr) return false;
  bool ok = false;
  switch (s.format.type) {
#ifdef QEV_HAVE_VORBIS
    case AudioType::Ogg: ok = vorbis_finish(s); break;
#endif
#ifdef QEV_HAVE_OPUS
    case AudioType::Opus: ok = opus_finish(s); break;
#endif
#ifdef QEV_HAVE_MP3
    case AudioType::Mp3: ok = mp3_finish(s); break;
#endif
    default: break;
  }
  // The state is freed whatever the outcome, so after finish the sink holds no encoder.
  lossy_free(s);
  return ok;
}

void lossy_free(AudioSink& s) {
  if (s.lossy == nullptr) return;
  switch (s.format.type) {
#ifdef QEV_HAVE_VORBIS
    case AudioType::Ogg: vorbis_free(s.lossy); break;
#endif
#ifdef QEV_HAVE_OPUS
    case AudioType::Opus: opus_free(s.lossy); break;
#endif
#ifdef QEV_HAVE_MP3
    case AudioType::Mp3: mp3_free(s.lossy); break;
#endif
    default: break;
  }
  // Cleared so that a second call, or a call after lossy_finish, does nothing.
  s.lossy = nullptr;
}

}  // namespace qev
