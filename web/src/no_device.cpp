// The sound device layer of the WebAssembly build. A page has no device the
// library could open: it plays what the player renders through its own audio
// worklet. A player asked for a device therefore runs without one, as on a
// machine whose device cannot be opened.
#include "output/output.h"

namespace qev {

int32_t output_open(SynthEngine&, const OutputDeviceFactory&) { return 0; }
void output_pause(SynthEngine&, uint8_t) {}
int32_t output_close(SynthEngine&) { return 1; }
bool output_is_running(const SynthEngine&) { return false; }
const char* output_error(const SynthEngine&) { return "no sound device in a browser: the page plays through its audio worklet"; }

}  // namespace qev
