// Pieces shared between the readers and the writer of the stored formats.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "format/stream.h"
#include "format/stream_fields.h"

namespace qev {

// Reads one wave entry, taking its samples from the load's budget. Returns
// false, with the entry's data left absent and the entry's bytes consumed,
// when the samples do not fit the budget.
bool wave_read_entry_budget(uint32_t version, WaveEntry& entry, ByteStream* stream, LoadBudget& budget);
// Consumes one stored wave entry without keeping anything.
void wave_skip_entry(uint32_t version, ByteStream* stream);
// Appends a current-version wave entry, its samples packed in the shortest
// variant (recorded in the flags). False when the samples cannot be stored.
bool wave_write_entry(ByteWriter& w, const WaveEntry& entry);

// The instrument body reader with the load's budget for embedded waves;
// false when an embedded wave does not fit (its slot is emptied again).
bool inst_read_body_budget(uint32_t version, ByteStream* stream, Instrument& inst, WaveEntry* waves,
                           LoadBudget& budget);
// Appends a current-version instrument body with the given wave indexes.
void inst_write_body(ByteWriter& w, const Instrument& inst, uint8_t wave, uint8_t fm_wave);

// Appends a current-version effect-settings body.
void fx_settings_write_body(ByteWriter& w, const FxSettings& fx);

}  // namespace qev
