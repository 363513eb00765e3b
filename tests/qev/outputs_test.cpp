// qev render's output types, checked through the reference decoders, and the
// output mistakes it refuses before writing anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qev/run_tool.h"

namespace {

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::string& path) {
  // The whole file is read at once, and the walk over chunks starts at offset 12, past the RIFF
  // header's four-byte tag, its size and the "WAVE" form type.
  const Bytes b = slurp(path);
  // Each chunk begins with an 8-byte header: a four-character id and a size. The walk ends when
  // fewer than 8 bytes remain.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32(b, at + 4);
    // Chunks other than "data", such as "fmt ", are stepped over without being read.
    if (std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4) ==
        "data") {
      std::vector<int16_t> out;
      // Two bytes make one sample. The walk stops at the chunk's declared end or at the file's
      // end, whichever comes first, so a short file gives fewer samples. Stereo samples stay
      // interleaved, left then right.
      for (size_t k = at + 8; k + 1 < b.size() && k + 1 < at + 8 + size; k += 2) {
        // Low byte first, as RIFF stores samples. Through the int16_t cast, bytes 0xFF 0x7F give
        // 32767 and bytes 0x00 0x80 give -32768.
        out.push_back(static_cast<int16_t>(b[k] | (b[k + 1] << 8)));
      }
      return out;
    }
    // RIFF pads a chunk of odd size with one byte. A chunk of size 3 therefore moves the walk on
    // by 8 + 3 + 1 = 12 bytes.
    at += 8 + size + (size & 1);
  }
  // With no data chunk the vector is empty, and the size checks against the reference then fail.
  return {};
}

// Normalised cross-correlation over the common prefix, with no mean removed. Identical signals, or
// one a positive multiple of the other, give 1.0.
double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = a[i], y = b[i];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  // If either signal is all zero the result is 0 rather than a division by zero, so the 0.99
  // threshold is not met.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// POSIX access with X_OK: true only if the path exists and may be executed.
bool have(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

}  // namespace

// A 24-block WAV render of the built-in song is the reference. Each other type is rendered with
// the same settings, decoded back to WAV by its own external decoder and compared with it, and its
// tags are read by a separate tool.
TEST(QevOutputs, EachTypeDecodesToTheWavRenderAndCarriesItsTags) {
  TempDir dir;
  const std::string song = dir / "song.qev";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  const std::string wav = dir / "song.wav";
  ASSERT_EQ(run_qev({"render", "--max-blocks", "24", song, wav}).code, 0);
  const std::vector<int16_t> reference = wav_samples(wav);
  // 24 blocks of 8192 frames, two channels each: 24 × 8192 × 2 = 393,216 interleaved samples.
  ASSERT_EQ(reference.size(), 24u * 8192 * 2);

  struct Type {
    const char* ext;
    std::string decoder;
    std::vector<std::string> decode;  // IN and OUT stand for the files
    std::string tags_program;
    std::vector<std::string> tags;  // IN stands for the file
    const char* title_line;         // how the tag reader shows the title
    bool exact;
  };
  // Only FLAC is lossless and must match exactly; the lossy types are held to a correlation above
  // 0.99. For mp3, mpg123 is both the decoder and the tag reader, and it shows the title as
  // "Title:".
  const Type types[] = {
      {"flac", "/usr/bin/flac", {"-s", "-d", "-o", "OUT", "IN"}, "/usr/bin/metaflac", {"--export-tags-to=-", "IN"},
       "TITLE=Lantern Circuit", true},
      {"ogg", "/usr/bin/oggdec", {"-Q", "-o", "OUT", "IN"}, "/usr/bin/vorbiscomment", {"-l", "IN"},
       "TITLE=Lantern Circuit", false},
      {"opus", "/usr/bin/opusdec", {"--quiet", "--rate", "44100", "IN", "OUT"}, "/usr/bin/opusinfo", {"IN"},
       "TITLE=Lantern Circuit", false},
      {"mp3", "/usr/bin/mpg123", {"-q", "-w", "OUT", "IN"}, "/usr/bin/mpg123", {"-t", "-n", "1", "IN"},
       "Title:   Lantern Circuit", false},
  };
  for (const Type& t : types) {
    // A missing tool counts as a failure, not a skip, and the loop goes on to the next type.
    if (!have(t.decoder) || !have(t.tags_program)) {
      ADD_FAILURE() << t.decoder << " is missing: tools/install-deps.sh installs it";
      continue;
    }
    const std::string file = dir / (std::string("song.") + t.ext);
    const std::string decoded = dir / (std::string(t.ext) + "-decoded.wav");
    // The output's type is chosen here by the file's extension.
    Proc r = run_qev({"render", "--max-blocks", "24", song, file});
    ASSERT_EQ(r.code, 0) << t.ext << ": " << r.err;
    // The argument list is taken by value: IN becomes the encoded file, OUT the decoded WAV, and
    // every other word is kept.
    auto substitute = [&](std::vector<std::string> args) {
      for (std::string& a : args) a = a == "IN" ? file : a == "OUT" ? decoded : a;
      return args;
    };
    r = run_program(t.decoder, substitute(t.decode));
    ASSERT_EQ(r.code, 0) << t.ext << ": " << r.err;
    const std::vector<int16_t> got = wav_samples(decoded);
    // The decoders cut the encoders' delay and padding: the same length.
    EXPECT_EQ(got.size(), reference.size()) << t.ext;
    // The vectors are compared in full, so the length check above is repeated here.
    if (t.exact) {
      EXPECT_TRUE(got == reference) << t.ext;
    } else {
      EXPECT_GT(correlation(got, reference), 0.99) << t.ext;
    }
    r = run_program(t.tags_program, substitute(t.tags));
    // Both streams are searched, so the title is found whichever one the tool prints to.
    const std::string tags = r.out + r.err;
    EXPECT_NE(tags.find(t.title_line), std::string::npos) << t.ext << ": " << tags;
    // The other three types carry Vorbis-style comments, where an ENCODER field is expected. The
    // mp3 file is checked in its raw bytes instead.
    if (std::string(t.ext) != "mp3") {
      EXPECT_NE(tags.find("ENCODER=qev"), std::string::npos) << t.ext << ": " << tags;
    } else {
      // Only the first 200 bytes are looked at: they must begin with an ID3 tag.
      const Bytes b = slurp(file);
      const std::string head(b.begin(), b.begin() + 200);
      EXPECT_EQ(head.rfind("ID3", 0), 0u);
      // A TSSE frame: its id, a size of 4, two flag bytes, a zero text-encoding byte, then "qev"
      // (4 bytes of text). The length 14 is given because the string holds NULs.
      EXPECT_NE(head.find(std::string("TSSE\0\0\0\4\0\0\0qev", 14)), std::string::npos) << "encoder frame";
    }
  }
  // --type names the type whatever the name says; standard output too.
  Proc r = run_qev({"render", "--max-blocks", "2", "--type", "FLAC", song, dir / "typed.wav"});
  // The upper-case "FLAC" is accepted, and the ".wav" name does not override it. The written file
  // must start with the "fLaC" marker.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp_text(dir / "typed.wav").rfind("fLaC", 0), 0u);
}

// Each bad command line must exit with code 2, say what is wrong, and leave the directory as it
// was.
TEST(QevOutputs, MistakesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string song = dir / "song.qev";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      // A slip for the output name: no song.wav appears.
      {{"render", song, dir / "new.qev"}, "is not an existing song"},
      {{"render", song, dir / "out.xyz"}, "wav, flac, ogg, opus, mp3 or raw"},
      {{"render", song, dir / "out"}, "cannot tell the type"},
      {{"render", song, "-o", dir / "y.ogg", "--float"}, "--float goes with wav or raw"},
      {{"render", song, "--type", "aiff", "-o", dir / "y.aiff"}, "--type must be wav, flac, ogg, opus, mp3 or raw"},
  };
  for (const Case& c : cases) {
    Proc r = run_qev(c.args);
    EXPECT_EQ(r.code, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Only song.qev may remain, so no output file, whole or partial, was created.
    EXPECT_EQ(dir.entries().size(), 1u) << c.args.back();
  }

  // Audio is not written to a terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // A pseudo-terminal's slave path is given as standard output, so qev sees a terminal there.
  RunOptions to_terminal;
  to_terminal.stdout_path = ptsname(master);
  // Both ways of naming standard output, as the positional "-" and as "-o -", are refused alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", song, "-"}, std::vector<std::string>{"render", song, "-o", "-"}}) {
    Proc r = run_qev(args, to_terminal);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("not written to a terminal"), std::string::npos) << r.err;
  }
  close(master);

  // "-o DIR/" makes the directories it names.
  Proc r = run_qev({"render", "--max-blocks", "1", song, "-o", dir / "a/b/"});
  // A trailing slash marks a directory. The output takes the song's name with ".wav": song.qev
  // becomes a/b/song.wav.
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st{};
  EXPECT_EQ(stat((dir / "a/b/song.wav").c_str(), &st), 0);
}

// Three generated songs, listed in the order 3, 1, 2, plus one file that does not exist.
TEST(QevCollections, InfoTableOneLinePerSongSortedAndFromStandardInput) {
  TempDir dir;
  std::vector<std::string> args = {"info", "--table", "--sort", "time"};
  for (int seed : {3, 1, 2}) {
    const std::string song = dir / ("s" + std::to_string(seed) + ".qev");
    ASSERT_EQ(run_program(kSonggen, {std::to_string(seed), song}).code, 0);
    args.push_back(song);
  }
  args.push_back(dir / "missing.qev");
  Proc t = run_qev(args);
  // The missing file makes the exit code 1, but the songs that exist are still listed.
  EXPECT_EQ(t.code, 1);
  EXPECT_EQ(t.err, "qev: " + dir / "missing.qev" + ": cannot open: No such file or directory\n");
  // The header plus one line for each of the three songs; the missing file adds no line.
  ASSERT_EQ(count_lines(t.out), 4u) << t.out;
  EXPECT_EQ(t.out.rfind("FILE", 0), 0u);
  // Each line: the file, its title, channels, rows, exact time, loop,
  // version and warnings; shortest first.
  std::vector<std::string> times;
  for (size_t at = t.out.find('\n') + 1; at < t.out.size(); at = t.out.find('\n', at) + 1) {
    std::istringstream line(t.out.substr(at, t.out.find('\n', at) - at));
    // The title "generated song N" splits into three words, so the word read as number is the
    // seed, which gives the expected file name.
    std::string file, generated, song, number, channels, rows, time, loop, version, warnings;
    line >> file >> generated >> song >> number >> channels >> rows >> time >> loop >> version >> warnings;
    EXPECT_EQ(file, dir / ("s" + number + ".qev"));
    EXPECT_EQ(version + warnings, "270");
    // Times are right-aligned to nine characters, so comparing strings orders shorter times before
    // longer ones.
    times.push_back(std::string(9 - time.size(), ' ') + time);
  }
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << t.out;

  // A song on standard input, for info, render and the table alike.
  RunOptions piped;
  piped.stdin_path = dir / "s1.qev";
  Proc from_stdin = run_qev({"info", "-t", "-"}, piped);
  EXPECT_EQ(from_stdin.code, 0) << from_stdin.err;
  // A song read from standard input is shown as "-" in the table.
  EXPECT_NE(from_stdin.out.find("\n-     generated song 1"), std::string::npos) << from_stdin.out;
  ASSERT_EQ(run_qev({"render", "--max-blocks", "2", dir / "s1.qev", dir / "file.wav"}).code, 0);
  // /dev/stdin works as an ordinary path, and its render must match the render from the file byte
  // for byte.
  Proc r = run_qev({"render", "--max-blocks", "2", "/dev/stdin", dir / "piped.wav"}, piped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir / "piped.wav"), slurp(dir / "file.wav"));
}

TEST(QevCollections, PlayFoldersPlaylistsStandardInputAndTheBuiltInSong) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "songs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  for (int seed : {2, 1}) {
    ASSERT_EQ(run_program(kSonggen, {std::to_string(seed), dir / ("songs/s" + std::to_string(seed) + ".qev")}).code, 0);
  }
  spit(dir / "songs/notes.txt", {'x'});
  // The playlist mixes CRLF and LF endings, a blank line, a line with leading spaces, two comment
  // lines, an entry that does not exist and an absolute folder. Relative entries resolve against
  // the playlist's own directory.
  const std::string list = "# a playlist\r\n\n  ../songs/s2.qev\r\n#../songs/s1.qev\nmissing.qev\n" + dir / "songs\n";
  spit(dir / "lists/mix.m3u8", Bytes(list.begin(), list.end()));
  // Play goes to an ALSA device configured as "type null", so nothing is heard.
  const RunOptions device = with_alsa_device(dir, "type null", "/dev/null");

  Proc r = run_qev({"play", dir / "songs", dir / "lists/mix.m3u8"}, device);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qev: " + dir / "lists/missing.qev" + ": cannot open: No such file or directory\n");
  std::vector<std::string> played;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The path lies between "Playing " (8 characters) and the first " (".
    if (line.rfind("Playing ", 0) == 0) played.push_back(line.substr(8, line.find(" (") - 8));
  }
  // The folder gives its songs sorted by name, with notes.txt left out. The playlist then gives
  // its s2 as written, reports the missing entry on standard error, and expands the folder again.
  const std::vector<std::string> expected = {dir / "songs/s1.qev", dir / "songs/s2.qev",
                                             dir / "lists/../songs/s2.qev", dir / "songs/s1.qev",
                                             dir / "songs/s2.qev"};
  EXPECT_EQ(played, expected) << r.out;

  // Nothing named: the built-in song. A song on standard input.
  r = run_qev({"play", "--start-row", "900"}, device);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Playing (built-in song) (Lantern Circuit).", 0), 0u) << r.out;
  RunOptions piped = device;
  piped.stdin_path = dir / "songs/s1.qev";
  // "-" reads the song from standard input and names it "-".
  r = run_qev({"play", "-"}, piped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Playing - (generated song 1).", 0), 0u) << r.out;

  // A device by name: one that does not exist is reported by its name.
  r = run_qev({"play", "--device", "nosuchdevice", dir / "songs/s1.qev"}, device);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("qev: cannot open the audio device \"nosuchdevice\"", 0), 0u) << r.err;
  r = run_qev({"play", "--list-devices"}, device);
  EXPECT_EQ(r.code, 0) << r.err;
}

// What used to differ between play and render, row by row.
TEST(QevCollections, PlayAndRenderAgree) {
  // Play and render must refuse the same out-of-range row with the same message and exit code, and
  // must both accept the last row.
  TempDir dir;
  const std::string song = dir / "s1.qev";  // 59 rows
  ASSERT_EQ(run_program(kSonggen, {"1", song}).code, 0);
  const RunOptions device = with_alsa_device(dir, "type null", "/dev/null");
  const std::string beyond = "qev: " + song + ": cannot start at row 500: the song has 59 rows (0 to 58)\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"play", "--start-row", "500", song}, 1, beyond},
      {{"render", "--start-row", "500", song, dir / "a.wav"}, 1, beyond},
      {{"play", "--start-row", "58", song}, 0, ""},
      {{"render", "--quiet", "--start-row", "58", song, dir / "last.wav"}, 0, ""},
      {{"render", "--quiet", "--blocks", "--start-row", "58", song, dir / "last-block.wav"}, 0, ""},
  };
  for (const Case& c : cases) {
    Proc r = run_qev(c.args, device);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[2];
  }
  // Started at the last row, a render plays that row (by the block rule,
  // its block).
  EXPECT_GT(slurp(dir / "last.wav").size(), 44u);
  // With --blocks the render is one whole block: 44 + 8192 frames × 4 bytes (two 16-bit channels)
  // = 32,812 bytes.
  EXPECT_EQ(slurp(dir / "last-block.wav").size(), 44u + 8192 * 4);
}

// The songs of a playlist follow one another without a gap: from its first
// sound on, what the device was given is sample for sample the songs'
// renders one after the other, then silence only. With repeats (each song
// plays its passes first), from a later row, and past a song that cannot
// be loaded.
TEST(QevCollections, PlaylistSongsFollowWithoutAGap) {
  TempDir dir;
  ASSERT_EQ(run_program(kSonggen, {"1", dir / "a.qev"}).code, 0);  // loops; 3 channels
  ASSERT_EQ(run_program(kSonggen, {"2", dir / "b.qev"}).code, 0);  // loops; 7 channels
  const std::string list = "a.qev\nmissing.qev\nb.qev\n";
  spit(dir / "list.m3u", Bytes(list.begin(), list.end()));
  const std::string capture = dir / "capture.raw";
  // ALSA's file plugin over a null slave writes everything play sends to capture.raw as raw bytes.
  const RunOptions device = with_alsa_device(
      dir, "type file\nslave.pcm { type null }\nfile \"" + capture + "\"\nformat \"raw\"", "/dev/null");
  // Frames of silence at the start are the device's before the first song
  // (and the song's own, in the renders alike).
  auto from_first_sound = [](const Bytes& b) {
    // Leading frames whose four bytes are all zero are skipped, and a trailing partial frame is
    // dropped. For 10 bytes with the first four zero, bytes 4 to 7 are kept.
    size_t i = 0;
    while (i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 0) i += 4;
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 4 * 4));
  };
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--repeat", "1"}, {"--start-row", "8"}}) {
    const std::string name = options.empty() ? "plain" : options[0];
    Bytes expected;
    // The expected audio is each song rendered alone with the same options, one after the other.
    // The missing entry adds nothing.
    for (const char* song : {"a", "b"}) {
      std::vector<std::string> args = {"render", "--quiet", dir / (std::string(song) + ".qev"), dir / "song.raw"};
      args.insert(args.end(), options.begin(), options.end());
      ASSERT_EQ(run_qev(args).code, 0) << name;
      const Bytes one = slurp(dir / "song.raw");
      expected.insert(expected.end(), one.begin(), one.end());
    }
    expected = from_first_sound(expected);
    // Removing the capture first means only this run's audio is compared.
    std::remove(capture.c_str());
    std::vector<std::string> args = {"play", dir / "list.m3u"};
    args.insert(args.end(), options.begin(), options.end());
    Proc r = run_qev(args, device);
    // Exit code 1 comes from the missing entry, yet both songs that exist still play.
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.err, "qev: " + dir / "missing.qev" + ": cannot open: No such file or directory\n") << name;
    EXPECT_EQ(r.out,
              "Playing " + dir / "a.qev" + " (generated song 1).\nPlaying " + dir / "b.qev" + " (generated song 2).\n")
        << name;
    const Bytes played = from_first_sound(slurp(capture));
    // The device may be given more than the songs, as trailing silence, so the capture only has to
    // be at least as long.
    ASSERT_GE(played.size(), expected.size()) << name;
    const auto end = played.begin() + static_cast<std::ptrdiff_t>(expected.size());
    // Where the two differ, in frames, for the message.
    const auto differ = std::mismatch(expected.begin(), expected.end(), played.begin());
    EXPECT_TRUE(differ.first == expected.end())
        << name << ": the device got other audio from frame " << (differ.first - expected.begin()) / 4 << " of "
        << expected.size() / 4;
    // Everything after the songs' audio must be zero bytes.
    EXPECT_TRUE(std::all_of(end, played.end(), [](uint8_t v) { return v == 0; })) << name << ": sound after the end";
  }
}
