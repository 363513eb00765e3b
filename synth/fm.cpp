#include "synth/engine.h"

namespace qev {

void synth_fm_reset(FmOperator& op) { op = FmOperator{}; }

}  // namespace qev
