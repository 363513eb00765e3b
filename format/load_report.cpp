/*
 * Turns load warnings into English and runs the tracker a reader calls around a record. Begin
 * records whether the stream was already dry. Each enter or finish checks whether the stream has
 * run dry since then, and finish also drains what remains to count trailing bytes.
 */
#include "format/load_report.h"

namespace qev {
namespace {

std::string place_text(LoadPlace place, uint32_t index) {
  const std::string n = std::to_string(index);
  switch (place) {
    case LoadPlace::Header: return "the header";
    case LoadPlace::FxBus: return "effect bus " + n;
    case LoadPlace::ChannelSettings: return "the channel volumes and pans";
    case LoadPlace::Instrument: return "instrument " + n;
    case LoadPlace::Sequence: return "the sequence of channel " + n;
    case LoadPlace::Pattern: return "pattern " + n;
    case LoadPlace::Wave: return "wave entry " + n;
    case LoadPlace::WaveNames: return "the wave names";
    case LoadPlace::Record: return "the record";
  }
  // Reached only for a value outside the enumeration.
  return "the file";
}

void note_end(LoadTracker& t) {
  // Notes the end at most once, and never for a stream that was already dry at begin, so the
  // warning names the first part in which the input ended.
  if (t.report == nullptr || t.told || t.ended_before || t.stream->ended == 0) return;
  t.told = true;
  LoadWarning w;
  w.problem = LoadProblem::EndsEarly;
  w.place = t.place;
  w.index = t.index;
  t.report->warnings.push_back(w);
}

}  // namespace

std::string load_warning_text(const LoadWarning& w) {
  if (w.problem == LoadProblem::TrailingBytes) {
    return "holds " + std::to_string(w.byte_count) + (w.byte_count == 1 ? " byte" : " bytes") +
           " after its end; they are ignored";
  }
  return "ends inside " + place_text(w.place, w.index) + "; what is missing takes its defaults";
}

void load_tracker_begin(LoadTracker& t, ByteStream* stream, LoadReport* report, LoadPlace place) {
  t = LoadTracker{};
  t.stream = stream;
  t.report = report;
  t.place = place;
  t.ended_before = stream->ended != 0;
}

void load_tracker_enter(LoadTracker& t, LoadPlace place, uint32_t index) {
  note_end(t);
  t.place = place;
  t.index = index;
}

void load_tracker_finish(LoadTracker& t) {
  note_end(t);
  // An end already noted rules out trailing bytes, so draining is skipped.
  if (t.report == nullptr || t.told || t.ended_before) return;
  uint64_t extra = 0;
  uint8_t scratch[4096];
  for (;;) {
    const uint32_t got = stream_read(t.stream, scratch, 1, sizeof scratch);
    extra += got;
    // A short read means the stream is exhausted; each full 4096-byte chunk is counted and reading
    // goes on.
    if (got != sizeof scratch) break;
  }
  if (extra == 0) return;
  LoadWarning w;
  w.problem = LoadProblem::TrailingBytes;
  w.byte_count = extra;
  t.report->warnings.push_back(w);
}

}  // namespace qev
