#include "music/internal.h"
#include "music/music.h"

namespace qev {

static_assert(PROGRAM_STEP_MASK + 1 == PROGRAM_STEPS, "program positions wrap round the whole program");

void music_run_program(MusicState& s, int32_t ch) {
  MusicChannel& c = s.channels[ch];
  if (c.instrument == nullptr) {
    c.flags &= ~MCH_PROGRAM;
    return;
  }
  const Instrument& inst = *c.instrument;
  const auto& prog = inst.program;
  // A step lasts `period` ticks; only on its last tick does the walk's end
  // become the stored position and do loop steps count a pass. A speed
  // change made during this walk counts from the next tick.
  const int32_t t1 = c.program_tick + 1;
  const int32_t period = c.program_period;
  const bool last_tick = t1 >= period;
  uint32_t pos = c.program_pos & PROGRAM_STEP_MASK;
  bool jumped[PROGRAM_STEPS] = {};
  bool store = true;

  for (int examined = 0;; ++examined) {
    if (examined == PROG_WALK_LIMIT) break;  // ends as a plain step would
    const uint16_t w = prog[pos];
    if (w == PROG_END) {
      c.flags &= ~MCH_PROGRAM;
      store = false;
      break;
    }
    if (w == PROG_NOP) {
      pos = (pos + 1) & PROGRAM_STEP_MASK;
      break;
    }
    const uint16_t kind = w & PROG_KIND_MASK;
    if (kind == PROG_JUMP) {
      // A jump taken twice in one tick would spin: the tick ends there.
      if (jumped[pos]) {
        store = false;
        break;
      }
      jumped[pos] = true;
      pos = w & PROGRAM_STEP_MASK;
      continue;
    }
    if (kind == PROG_LOOP) {
      const uint8_t n = static_cast<uint8_t>(w & CMD_PARAM_MASK);
      if (c.program_loops == n) {
        if (last_tick) c.program_loops = 1;
        pos = (pos + 1) & PROGRAM_STEP_MASK;
        continue;
      }
      if (last_tick) c.program_loops = static_cast<uint8_t>(c.program_loops + 1);
      // Back to the loop's begin mark (or step 0), counting the plain
      // commands passed: a body of one plain command spends the jump's tick.
      uint32_t m = pos;
      int plain = 0;
      while ((prog[m] & PROG_KIND_MASK) != PROG_LOOP_BEGIN && m > 0) {
        --m;
        if (prog[m] < PROG_UNITE) ++plain;
      }
      pos = m;
      if (plain >= 2) continue;
      break;
    }
    if (kind == PROG_LOOP_BEGIN) {
      pos = (pos + 1) & PROGRAM_STEP_MASK;
      continue;
    }
    music_do_command(s, ch, c.program_tick, w, true);
    pos = (pos + 1) & PROGRAM_STEP_MASK;
    if (w >= PROG_UNITE) continue;
    break;
  }

  if (store && last_tick) c.program_pos = static_cast<uint8_t>(pos);
  if (last_tick) {
    c.program_tick = 0;
  } else {
    c.program_tick = static_cast<uint8_t>(c.program_tick + 1);
  }
}

}  // namespace qev
