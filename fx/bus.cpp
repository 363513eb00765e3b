#include "fx/bus.h"

namespace qev {

// Placeholder until the effects are in: a bus passes its input through.
void fx_bus_init(FxBus& bus, uint32_t sample_rate) {
  bus = FxBus{};
  bus.crusher.sample_rate = static_cast<int32_t>(sample_rate);
}
void fx_bus_free(FxBus& bus) { bus = FxBus{}; }
void fx_bus_apply(FxBus& bus, const FxSettings& s) { bus.flags = s.flags; }
void fx_bus_process(FxBus&, int32_t l, int32_t r, int32_t& ol, int32_t& or_) {
  ol = l;
  or_ = r;
}

}  // namespace qev
