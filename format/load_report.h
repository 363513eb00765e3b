// What a reader noticed about a file it loaded anyway: input that ends
// before the record does (the missing fields keep their defaults), or bytes
// after the end of the record. Loading goes on exactly as without a report;
// the report only tells a host what to warn about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/stream.h"

namespace qev {

enum class LoadProblem : uint8_t {
  EndsEarly,      // the input ended inside `place`
  TrailingBytes,  // `byte_count` bytes follow the end of the record
};

// The part of a record being read; `index` counts from 0 where there are many.
enum class LoadPlace : uint8_t {
  Header,           // the song header: counts, speeds, title
  FxBus,            // effect bus `index`
  ChannelSettings,  // the channels' volumes and pans
  Instrument,       // instrument `index`
  Sequence,         // the sequence of channel `index`
  Pattern,          // pattern `index`
  Wave,             // wave entry `index`, its samples included
  WaveNames,        // the names of the wave entries
  Record,           // a stand-alone instrument or effect-settings record
};

struct LoadWarning {
  LoadProblem problem = LoadProblem::EndsEarly;
  LoadPlace place = LoadPlace::Header;
  uint32_t index = 0;
  uint64_t byte_count = 0;
};

struct LoadReport {
  std::vector<LoadWarning> warnings;
};

// One line of English without the file name, e.g. "ends inside instrument
// 3; what is missing takes its defaults".
std::string load_warning_text(const LoadWarning& warning);

// Follows a reader through a record's parts and notes, once, the part in
// which the input ran out. Without a report it does nothing.
struct LoadTracker {
  ByteStream* stream = nullptr;
  LoadReport* report = nullptr;
  LoadPlace place = LoadPlace::Header;
  uint32_t index = 0;
  bool ended_before = false;  // the stream had run dry before this record
  bool told = false;
};

void load_tracker_begin(LoadTracker& tracker, ByteStream* stream, LoadReport* report, LoadPlace place);
// Closes the part read so far and moves on to the next.
void load_tracker_enter(LoadTracker& tracker, LoadPlace place, uint32_t index);
// Closes the last part and, when the input did not end early, counts what
// is left of it as trailing bytes (reading them from the stream).
void load_tracker_finish(LoadTracker& tracker);

}  // namespace qev
