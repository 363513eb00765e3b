/*
 * Implements the shorthands as plain functions that keep no state between calls. A bounded edit
 * distance feeds the spelling suggestion. Note and chord parsing share letter_class, which maps
 * a..g to pitch classes with C as 0. A chord's close voicing is packed into one interval byte, a
 * key-to-chord shift is taken the short way round, and speed and rate are chosen by trying every
 * pair.
 */
#include "format/song_text_notation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qev {

int text_edit_distance(std::string_view a, std::string_view b, int limit) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // When the lengths differ by more than limit, at least that many insertions are needed, so the
  // answer is limit + 1 without building any rows.
  if (std::abs(n - m) > limit) return limit + 1;
  // Optimal string alignment distance over three rows.
  std::vector<int> prev2(static_cast<size_t>(m) + 1), prev(static_cast<size_t>(m) + 1), cur(static_cast<size_t>(m) + 1);
  for (int j = 0; j <= m; ++j) prev[static_cast<size_t>(j)] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int best = cur[0];
    for (int j = 1; j <= m; ++j) {
      const auto J = static_cast<size_t>(j);
      const int cost = a[static_cast<size_t>(i - 1)] == b[J - 1] ? 0 : 1;
      int v = std::min({prev[J] + 1, cur[J - 1] + 1, prev[J - 1] + cost});
      // A swap of two neighbouring letters counts as one edit. Its cost is read from the row two
      // back, which is why three rows are kept.
      if (i > 1 && j > 1 && a[static_cast<size_t>(i - 1)] == b[J - 2] && a[static_cast<size_t>(i - 2)] == b[J - 1]) {
        v = std::min(v, prev2[J - 2] + 1);
      }
      cur[J] = v;
      best = std::min(best, v);
    }
    // The search stops early once no cell of the current row is within limit.
    if (best > limit) return limit + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  // After the last pair of swaps, the final row sits in prev. The result is capped at limit + 1.
  return std::min(prev[static_cast<size_t>(m)], limit + 1);
}

std::string text_suggest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > 64) return "";
  // Starting best at 3 admits only candidates within two edits. d > 0 skips an exact match, and on
  // a tie the first candidate in the list is kept.
  int best = 3;
  const std::string* pick = nullptr;
  for (const std::string& c : candidates) {
    const int d = text_edit_distance(word, c, 2);
    if (d < best && d > 0) {
      best = d;
      pick = &c;
    }
  }
  // A guess must keep at least half of the word.
  if (pick == nullptr || best > std::max<int>(1, static_cast<int>(word.size()) / 2) || word.size() < 2) return "";
  return " (did you mean '" + *pick + "'?)";
}

namespace {

int letter_class(char c) {
  // Indexed from 'a'; the table puts C at 0, so A is 9 and G is 7.
  static const int semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
  // Adding 32 turns an ASCII capital into its small letter.
  if (c >= 'A' && c <= 'G') c = static_cast<char>(c + 32);
  if (c < 'a' || c > 'g') return -1;
  return semitone[c - 'a'];
}

}  // namespace

bool text_melody_note(std::string_view word, int previous, int& note) {
  if (word.empty()) return false;
  int pc = letter_class(word[0]);
  if (pc < 0) return false;
  size_t i = 1;
  // '#' raises the note by a semitone and 'b' lowers it by one. "cb" therefore gives pitch class
  // -1 and "b#" gives 12, which the octave arithmetic below carries.
  if (i < word.size() && word[i] == '#') {
    ++pc;
    ++i;
  } else if (i < word.size() && word[i] == 'b') {
    --pc;
    ++i;
  }
  if (i == word.size()) {
    // No octave: the nearest note of this name to the previous one.
    const int base = previous - ((previous % 12) + 12) % 12;
    int best = -1;
    // The name is tried in the previous note's octave and in the octaves on either side. Example:
    // previous 48 and "f#" give 42, 54 and 66; 42 and 54 are both 6 away, and the tie goes to 54,
    // the higher one.
    for (int octave_start = base - 12; octave_start <= base + 12; octave_start += 12) {
      const int candidate = octave_start + pc;
      const int d = std::abs(candidate - previous), e = std::abs(best - previous);
      if (best < 0 || d < e || (d == e && candidate > best)) best = candidate;
    }
    if (best < 0 || best > 239) return false;
    note = best;
    return true;
  }
  // An octave has one or two digits, so "c10" is note 120.
  if (word.size() - i > 2) return false;
  int octave = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    octave = octave * 10 + (word[i] - '0');
  }
  // Example: "a4" is 4 * 12 + 9 = 57, while "cb0" comes to -1 and is refused.
  const int n = octave * 12 + pc;
  if (n < 0 || n > 239) return false;
  note = n;
  return true;
}

bool text_chord_parse(std::string_view name, TextChord& chord) {
  if (name.empty()) return false;
  const char first = name[0];
  // Unlike a melody note, a chord's root letter must be a capital.
  if (first < 'A' || first > 'G') return false;
  int root = letter_class(first);
  size_t i = 1;
  if (i < name.size() && name[i] == '#') {
    ++root;
    ++i;
  } else if (i < name.size() && name[i] == 'b') {
    --root;
    ++i;
  }
  const std::string_view q = name.substr(i);
  TextChord c;
  // The root wraps into 0..11, so "Cb" has root 11 and "B#" has root 0.
  c.root = (root + 12) % 12;
  if (q.empty()) {
    c.third = 4, c.fifth = 7;
  } else if (q == "m") {
    c.third = 3, c.fifth = 7;
  } else if (q == "dim") {
    c.third = 3, c.fifth = 6;
  } else if (q == "aug") {
    c.third = 4, c.fifth = 8;
  } else if (q == "sus2") {
    c.third = 2, c.fifth = 7;
  } else if (q == "sus4") {
    c.third = 5, c.fifth = 7;
  } else {
    return false;
  }
  chord = c;
  return true;
}

void text_chord_voicing(const TextChord& chord, int floor, uint8_t& note, uint8_t& intervals) {
  const int tones[3] = {chord.root, chord.root + chord.third, chord.root + chord.fifth};
  // Chord tones from just below the floor upwards; the first at or above it
  // is the lowest of the voicing.
  std::vector<int> ladder;
  // Starts at the C one octave below the C at or under floor and walks four octaves. That leaves
  // at least two chord tones above the first one at or over floor, so ladder[k + 2] exists.
  const int start = floor - ((floor % 12) + 12) % 12 - 12;
  for (int octave = start; octave <= start + 36; octave += 12) {
    for (int t : tones) ladder.push_back(octave + t);
  }
  std::sort(ladder.begin(), ladder.end());
  size_t k = 0;
  while (ladder[k] < floor) ++k;
  note = static_cast<uint8_t>(std::clamp(ladder[k], 0, 239));
  // Example: C major at floor 55 gives a ladder holding ...52, 55, 60, 64... The voicing starts at
  // 55, and intervals = (5 << 4) | 9 = 0x59.
  intervals = static_cast<uint8_t>(((ladder[k + 1] - ladder[k]) << 4) | (ladder[k + 2] - ladder[k]));
}

int text_chord_offset(const TextChord& chord, int key) {
  // Example: chord F (root 5) in key A (9) gives ((5 - 9) % 12 + 12) % 12 = 8. Since 8 is above 5,
  // the result is -4: the riff moves down four semitones.
  const int d = ((chord.root - key) % 12 + 12) % 12;
  return d <= 5 ? d : d - 12;
}

// Tries all 31 x 255 pairs, where tempo = 60 * rate / (speed * rows_per_beat). Example: bpm 125
// with 4 rows per beat is met exactly by speed 3, rate 25 and by speed 6, rate 50. The tie rule,
// which applies within 1e-9, keeps rate 50.
void text_bpm_pick(double bpm, int rows_per_beat, uint8_t& speed, uint8_t& rate, double& actual) {
  double best_error = -1;
  for (int s = 1; s <= 31; ++s) {
    for (int r = 1; r <= 255; ++r) {
      const double tempo = 60.0 * r / (static_cast<double>(s) * rows_per_beat);
      const double error = std::fabs(tempo - bpm);
      const bool nearer = best_error < 0 || error < best_error - 1e-9 ||
                          (error <= best_error + 1e-9 && std::abs(r - 50) < std::abs(rate - 50));
      if (nearer) {
        best_error = error;
        speed = static_cast<uint8_t>(s);
        rate = static_cast<uint8_t>(r);
        actual = tempo;
      }
    }
  }
}

}  // namespace qev
