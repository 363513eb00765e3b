// The effect bus chain: what a bus does with the sum of the channels sent to it.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "fx/records.h"

namespace qev {

void fx_bus_init(FxBus& bus, uint32_t sample_rate);
void fx_bus_free(FxBus& bus);
void fx_bus_apply(FxBus& bus, const FxSettings& settings);
void fx_bus_process(FxBus& bus, int32_t in_left, int32_t in_right, int32_t& out_left, int32_t& out_right);

}  // namespace qev
