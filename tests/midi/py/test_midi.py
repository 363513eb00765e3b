"""MIDI files out and in, read and written with mido.

Run by tests/stages/52-bridge.sh with QEV_BUILD set to a build folder that
holds qev, tools/songgen and tests/midi/note_frames."""
import collections
import os
import subprocess

import mido
import pytest

from midi_notes import note_starts

BUILD = os.environ.get("QEV_BUILD", "build")
QEV = os.path.join(BUILD, "qev")
SONGGEN = os.path.join(BUILD, "tools", "songgen")
NOTE_FRAMES = os.path.join(BUILD, "tests", "midi", "note_frames")


def run(*args, ok=True):
    p = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if ok:
        assert p.returncode == 0, p.stderr
    return p


def song_file(tmp_path, which):
    path = tmp_path / f"{which}.qev"
    if which == "builtin":
        run(QEV, "export-builtin", path)
    else:
        run(SONGGEN, which, path)
    return path


def render_notes(song):
    """The notes a render starts, by song channel: (frame, note, kind)."""
    by_channel = collections.defaultdict(list)
    end = None
    for line in run(NOTE_FRAMES, song).stdout.splitlines():
        w = line.split()
        if w[0] == "end":
            end = int(w[1])
        else:
            by_channel[int(w[1])].append((int(w[0]), int(w[2]), w[3]))
    return by_channel, end


@pytest.mark.parametrize("which", ["builtin"] + [str(s) for s in range(1, 11)])
def test_export_puts_every_note_at_its_render_frame(tmp_path, which):
    song = song_file(tmp_path, which)
    mid = tmp_path / "out.mid"
    run(QEV, "export-midi", song, mid)
    heard, end = render_notes(song)
    matched = set()
    for frame, track, key, _velocity, _program in note_starts(mid):
        channel = track - 1  # track 0 holds the tempo map
        near = [e for e in heard[channel] if abs(e[0] - frame) <= 1]
        # A trigger's pitch is the note's; a legato note's target pitch can
        # already have been moved by its instrument's program in that tick.
        fits = [e for e in near if e[2] == "legato" or e[1] in (-1, key - 12)]
        assert fits, f"channel {channel}: key {key} at frame {frame:.2f}, render has {near}"
        matched.add((channel, fits[0][0]))
    triggers = [(c, e[0]) for c, events in heard.items() for e in events if e[2] == "on"]
    missed = [t for t in triggers if t not in matched]
    # Only retrigger commands start notes that no row holds.
    assert len(missed) <= len(triggers) // 100, missed[:5]
    length = mido.MidiFile(mid)
    # The tracks end where the render is over.
    assert abs(length.length * 44100 - end) <= 1


def test_song_to_midi_to_song_keeps_notes_instruments_and_times(tmp_path):
    song = song_file(tmp_path, "builtin")
    first, back, again = tmp_path / "a.mid", tmp_path / "back.qev", tmp_path / "b.mid"
    run(QEV, "export-midi", song, first)
    out = run(QEV, "import", first, back, "--instruments", song).stdout
    assert "exact" in out and "moved" not in out
    run(QEV, "export-midi", back, again)
    a = collections.Counter((round(f), k, v, p) for f, _t, k, v, p in note_starts(first))
    b = collections.Counter((round(f), k, v, p) for f, _t, k, v, p in note_starts(again))
    assert a == b


def rows_of(mid_path, rows_per_beat):
    """(row, key, velocity) of every note, the row counted in the file's beats."""
    mid = mido.MidiFile(mid_path)
    notes = collections.Counter()
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                notes[(tick * rows_per_beat / mid.ticks_per_beat, msg.note, msg.velocity)] += 1
    return notes


def write_type1(path, ticks_per_beat=96):
    """Chords on channel 0, a melody on channel 1 under program 2, and a tempo
    change from 120 to 90 beats per minute at beat 4."""
    mid = mido.MidiFile(type=1, ticks_per_beat=ticks_per_beat)
    meta = mido.MidiTrack([mido.MetaMessage("track_name", name="Imported", time=0),
                           mido.MetaMessage("set_tempo", tempo=500000, time=0),
                           mido.MetaMessage("set_tempo", tempo=666667, time=4 * ticks_per_beat)])
    chords = mido.MidiTrack()
    events = []
    for beat, root in enumerate([48, 53, 55, 48]):
        for key in (root, root + 4, root + 7):
            events.append((beat * 2 * ticks_per_beat, mido.Message("note_on", note=key, velocity=100)))
            events.append(((beat * 2 + 1) * ticks_per_beat, mido.Message("note_off", note=key)))
    melody = mido.MidiTrack([mido.Message("program_change", channel=1, program=2, time=0)])
    for i, key in enumerate([72, 74, 76, 77, 79, 77, 76, 74]):
        velocity = 40 + 10 * i
        events.append((i * ticks_per_beat // 2, mido.Message("note_on", channel=1, note=key, velocity=velocity)))
        events.append(((i + 1) * ticks_per_beat // 2, mido.Message("note_on", channel=1, note=key, velocity=0)))
    for track, channel in ((chords, 0), (melody, 1)):
        tick = 0
        for at, msg in sorted((e for e in events if e[1].channel == channel), key=lambda e: e[0]):
            track.append(msg.copy(time=at - tick))
            tick = at
    mid.tracks += [meta, chords, melody]
    mid.save(path)


def test_import_type1_chords_programs_velocities_and_tempo(tmp_path):
    mid, song, check = tmp_path / "in.mid", tmp_path / "song.qev", tmp_path / "check.mid"
    write_type1(mid)
    out = run(QEV, "import", mid, song, "--rows-per-beat", "4").stdout
    assert "on 4 channels" in out  # three for the chords, one for the melody
    assert "row 0: 120.000 beats per minute" in out and "exact" in out
    assert "row 16: 90.000 beats per minute" in out
    run(QEV, "export-midi", song, check)
    assert rows_of(check, 4) == rows_of(mid, 4)
    # The melody plays the instrument of program 2, the chords that of channel 0.
    programs = {p for _f, _t, k, _v, p in note_starts(check) if k >= 72}
    assert programs == {2}
    # The tempo change follows: the second half of the song is slower.
    starts = sorted({round(f) for f, _t, _k, _v, _p in note_starts(check)})
    original = sorted({round(f) for f, _t, _k, _v, _p in note_starts(mid)})
    for got, want in zip(starts, original):
        assert abs(got - want) <= want * 0.005 + 2


def running_status_type0():
    """A type 0 file written by hand with running status: note on C, E, G
    (the status byte only once), then their note offs as note ons at
    velocity 0, at 96 ticks per beat."""
    body = bytes([0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  # 120 beats per minute
                  0x00, 0x90, 60, 90, 0x00, 64, 90, 0x00, 67, 90,
                  0x60, 60, 0, 0x00, 64, 0, 0x00, 67, 0,
                  0x18, 72, 127, 0x18, 72, 0,
                  0x00, 0xFF, 0x2F, 0x00])
    return b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 0, 96]) + b"MTrk" + \
        len(body).to_bytes(4, "big") + body


def test_import_type0_running_status_and_off_grid_notes(tmp_path):
    mid, song, check = tmp_path / "in.mid", tmp_path / "song.qevt", tmp_path / "check.mid"
    mid.write_bytes(running_status_type0())
    out = run(QEV, "import", mid, song, "--rows-per-beat", "4").stdout
    assert "4 notes on 3 channels" in out
    # Key 72 starts 24 ticks after beat 1, on a row; a grid of 2 rows per
    # beat moves it.
    assert "moved" not in out
    assert "1 notes between rows moved" in run(QEV, "import", mid, tmp_path / "s2.qev", "--rows-per-beat", "2").stdout
    compiled = tmp_path / "song.qev"
    run(QEV, "compile", song, compiled)
    run(QEV, "export-midi", compiled, check)
    assert rows_of(check, 4) == rows_of(mid, 4)


def test_import_takes_instruments_from_a_song_or_its_text(tmp_path):
    mid = tmp_path / "in.mid"
    write_type1(mid)
    lender = song_file(tmp_path, "builtin")
    text = tmp_path / "lender.qevt"
    run(QEV, "decompile", lender, text)
    names = []
    for source in (lender, text):
        song = tmp_path / "with.qev"
        run(QEV, "import", mid, song, "--instruments", source)
        names.append(run(QEV, "info", song).stdout.split("instruments:")[1])
    assert names[0] == names[1]
    assert "kick" in names[0]


@pytest.mark.parametrize("damage", ["truncated", "no header", "type 2", "frames", "status"])
def test_broken_files_are_refused(tmp_path, damage):
    good = running_status_type0()
    bad = {
        "truncated": good[:-12],
        "no header": b"RIFF" + good[4:],
        "type 2": good[:8] + bytes([0, 2]) + good[10:],
        "frames": good[:12] + bytes([0xE7, 0x28]) + good[14:],
        "status": good[:22] + bytes([0x00, 60, 90]) + good[25:],  # a data byte before any status
    }[damage]
    mid, song = tmp_path / "bad.mid", tmp_path / "song.qev"
    mid.write_bytes(bad)
    p = run(QEV, "import", mid, song, ok=False)
    assert p.returncode == 1 and "bad.mid" in p.stderr, p.stderr
    assert not song.exists()


def test_import_turns_pitch_bends_into_slides(tmp_path):
    """One note of four beats bent a semitone up after a beat and back after
    two; a bend on a channel without notes changes nothing. The slides go on
    the rows of the bends, as near as the song's slide steps reach."""
    mid, text = tmp_path / "bend.mid", tmp_path / "bend.qevt"
    f = mido.MidiFile(type=0, ticks_per_beat=96)
    t = mido.MidiTrack()
    t.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    t.append(mido.Message("note_on", channel=0, note=60, velocity=100, time=0))
    t.append(mido.Message("pitchwheel", channel=0, pitch=4096, time=96))
    t.append(mido.Message("pitchwheel", channel=3, pitch=-8192, time=0))
    t.append(mido.Message("pitchwheel", channel=0, pitch=0, time=96))
    t.append(mido.Message("note_off", channel=0, note=60, velocity=0, time=192))
    f.tracks.append(t)
    f.save(mid)
    out = run(QEV, "import", mid, text, "--rows-per-beat", "4").stdout
    assert "2 slides written for pitch bends" in out
    rows = {}
    for line in text.read_text().splitlines():
        w = line.split()
        if len(w) > 1 and w[0].isdigit() and ("SLIDE_UP" in w or "SLIDE_DOWN" in w):
            rows[int(w[0])] = w[-2:]
    assert set(rows) == {4, 8}, text.read_text()
    assert rows[4][0] == "SLIDE_UP" and rows[8][0] == "SLIDE_DOWN"
    # A semitone (256/256) in the steps of the song's speed: 4 x xx per tick.
    assert rows[4][1] == rows[8][1]
    speed = int(next(l.split()[1] for l in text.read_text().splitlines() if l.startswith("speed ")))
    assert abs(int(rows[4][1], 16) * 4 * speed - 256) <= 2 * speed
