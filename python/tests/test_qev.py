"""The Python module over the shared library. QEV_TEST_SONG names a song file
that loops (the stage passes the built-in song); the library is found as the
module finds it (QEV_LIBRARY, beside the module, or the system's loader)."""

import errno
import os

import pytest

import qev

SONG = os.environ.get("QEV_TEST_SONG")
pytestmark = pytest.mark.skipif(not SONG, reason="QEV_TEST_SONG names no song file")


@pytest.fixture
def song():
    return qev.Song.from_file(SONG)


@pytest.fixture
def player(song):
    p = qev.Player(sample_rate=44100)
    p.play(song)
    return p


def test_song_information(song):
    with open(SONG, "rb") as f:
        same = qev.Song.from_bytes(f.read())
    for s in (song, same):
        assert s.title
        assert s.length > 1
        assert s.loop_point is not None and 0 <= s.loop_point < s.length
        assert len(s.instruments) > 0 and all(isinstance(n, str) for n in s.instruments)
        assert s.play_time_ms > 0
        assert s.warnings == []
    assert same.title == song.title and same.instruments == song.instruments


@pytest.mark.parametrize("call, status, text", [
    (lambda: qev.Song.from_bytes(b"RIFF0000WAVE"), -6, "not a song"),
    (lambda: qev.Song.from_bytes(b"qev!song" + bytes([99])), -7, "unsupported song version"),
    (lambda: qev.Song.from_bytes(b"qev!"), -9, "song data ends early"),
    (lambda: qev.Player(sample_rate=1000), -1, "invalid argument"),
    (lambda: qev.Player().seek(0), -12, "no song is playing"),
])
def test_errors_carry_status_and_text(call, status, text):
    with pytest.raises(qev.QevError) as e:
        call()
    assert e.value.status == status
    assert e.value.text == text


def test_missing_file_keeps_the_system_error():
    with pytest.raises(qev.QevError) as e:
        qev.Song.from_file("/nonexistent/song.qev")
    assert e.value.status == -3
    assert e.value.errno == errno.ENOENT


def test_chunks_and_formats_render_alike(song, player):
    whole = player.render(20000)
    assert len(whole) == 20000 * 4 and any(whole)
    player.play(song)
    pieces = b"".join(player.render(n) for n in [1, 7, 1000, 8192, 10800])
    assert pieces == whole

    np = pytest.importorskip("numpy")
    player.play(song)
    ints = player.render_array(20000, dtype="int16")
    assert ints.shape == (20000, 2) and ints.dtype == np.int16
    assert ints.tobytes() == whole  # little-endian hosts
    player.play(song)
    floats = player.render_array(20000, dtype="float32")
    assert floats.dtype == np.float32
    assert np.array_equal(floats, ints.astype(np.float32) / np.float32(32768))


def test_the_song_ends_after_its_repeats(song, player):
    # From the second last row, the song is over after two rows, or after
    # once more round the loop with a repeat.
    lengths = {}
    for repeat in (0, 1):
        player.repeat = repeat
        player.play(song, song.length - 2)
        total = 0
        while not player.ended:
            total += len(player.render(1 << 16)) // 4
        lengths[repeat] = total
        assert player.render(100) == b""
    assert 0 < lengths[0] < 44100 * 5 < lengths[1]
    player.seek(0)
    assert len(player.render(10)) == 40 and not player.ended


def test_pause_seek_and_levels(song, player):
    player.render(30000)
    levels = player.levels
    assert len(levels) == player.channels == song.channels
    assert all(0 <= v <= 255 for v in levels) and any(levels)
    before = player.position
    player.pause(True)
    assert player.render(5000) == bytes(5000 * 4)
    assert player.position == before
    player.pause(False)
    player.seek_row(5)
    assert player.row == 5


def test_seek_by_time_lands_on_the_straight_render(song, player):
    rate = player.sample_rate
    straight = player.render(6 * rate)
    for seconds in (4.5, 1.25, 5.0, 0.0):
        player.seek(seconds)
        frame = int(round(seconds * rate))
        assert player.frame == frame and abs(player.time - seconds) < 1e-9
        assert player.render(rate // 2) == straight[4 * frame:4 * (frame + rate // 2)]
    assert player.passes == 0
    player.seek(10 ** 6)  # far past the end: the song is over
    assert player.ended and player.render(10) == b""


def test_exact_length_is_where_the_render_ends(song, player):
    passed, loop_start = song.timing(44100)
    assert 0 < loop_start < passed == song.length_frames(44100)
    for repeat in (0, 1):
        player.repeat = repeat
        player.play(song)
        total = 0
        while not player.ended:
            total += len(player.render(1 << 18)) // 4
        assert total == song.length_frames(44100, repeats=repeat)


def test_mute_solo_and_live_notes(song, player):
    everyone = list(range(player.channels))
    assert player.audible == everyone
    for c in everyone:
        player.mute(c)
    assert player.audible == [] and player.render(20000) == bytes(20000 * 4)
    player.solo(0)
    player.mute(0, False)
    assert player.audible == [0]
    for c in everyone:
        player.mute(c, False)
    assert player.audible == [0]
    player.solo(0, False)
    assert player.audible == everyone

    used = player.note_on(instrument=0, note=48, volume=100, channel=0)
    assert used == 0 and not player.channel_free(0)
    player.note_off(0)
    with pytest.raises(qev.QevError) as e:
        player.note_on(instrument=len(song.instruments), note=48)
    assert e.value.status == -1
    player.stop()
    with pytest.raises(qev.QevError) as e:
        player.note_on(instrument=0, note=48)
    assert e.value.status == -12


def test_events_and_channel_state(song, player):
    player.render(44100)
    events = player.events()
    rows = [e for e in events if e.type == qev.EVENT_ROW]
    notes = [e for e in events if e.type == qev.EVENT_NOTE]
    assert rows and rows[0].frame == 0 and rows[0].row == 0
    assert notes and all(0 <= e.channel < player.channels and e.row >= 0 for e in notes)
    assert [e.frame for e in events] == sorted(e.frame for e in events)
    assert player.events() == [] and player.events_dropped() == 0
    states = [player.channel_state(c) for c in range(player.channels)]
    assert any(s.sounding for s in states)
    assert all(0 <= s.pan <= 128 and s.audible == 1 for s in states)
    with pytest.raises(qev.QevError):
        player.channel_state(32)


def test_errors_say_which_argument_and_probe_and_lenient_loading():
    with pytest.raises(qev.QevError) as e:
        qev.Player(sample_rate=96000)
    assert e.value.detail == "sample_rate 96000 is outside 8000..65535"
    assert "sample_rate 96000" in str(e.value)
    with open(SONG, "rb") as f:
        data = f.read()
    info = qev.probe(data)
    song = qev.Song.from_bytes(data)
    assert (info.kind, info.title, info.rows, info.channels) == (qev.KIND_SONG, song.title, song.length, song.channels)
    cut = data[: len(data) // 2]
    with pytest.raises(qev.QevError) as e:
        qev.Song.from_bytes(cut)
    assert e.value.status == -9 and "LENIENT" in e.value.detail
    assert qev.Song.from_bytes(cut, lenient=True).warnings
    with pytest.raises(qev.QevError):
        qev.probe(b"qev!song")


def test_sound_effects_on_muted_voices_leave_the_song(song):
    plain, fx = qev.Player(), qev.Player()
    plain.play(song)
    kept = fx.set_voices(2)
    fx.play(song)
    first = fx.channels - kept
    for v in range(kept):
        fx.mute(first + v)
    a = plain.render(20000)
    voice = fx.sfx(song, 0, 60, volume=100, pan=30)
    assert first <= voice < fx.channels
    fx.voice_pitch(voice, 128)
    fx.voice_vibrato(voice, 40)
    assert fx.channel_state(voice).sounding
    with pytest.raises(qev.QevError):
        fx.voice_vibrato(voice, 256)
    b = fx.render(20000)
    assert a == b
    fx.set_channel_volume(0, 64)
    fx.set_channel_pan(0, -20)
    with pytest.raises(qev.QevError):
        fx.set_channel_volume(0, 200)


def test_fade_and_stop_after_pass(song):
    player = qev.Player()
    player.repeat = qev.REPEAT_FOREVER
    player.play(song)
    player.render(1000)
    player.fade(0, 0)
    assert player.render(1000) == bytes(4000)
    player.fade(10, 128)
    player.stop_after_pass()
    total = 1000 + 1000
    while not player.ended:
        total += len(player.render(65536)) // 4
    assert total == song.length_frames(44100, 0)


def test_pattern_data(song):
    order = song.sequence(0)
    assert order and all(0 <= pattern < song.pattern_count for _, pattern, _ in order)
    cells = song.pattern(order[0][1])
    assert cells and all(0 <= c.note <= 255 for c in cells)
    named = [qev.command_text(c.command) for c in cells if c.command]
    assert all(n and not n.startswith("$") for n in named)
    assert qev.note_text(48) == "C-4" and qev.note_text(255) == "---"


def test_queue_follows_gaplessly(song):
    alone, fresh, queued = qev.Player(), qev.Player(), qev.Player()
    alone.play(song)
    first = alone.render(song.length_frames(44100, 0) + 1000)
    fresh.play(song, 1)
    second = fresh.render(song.length_frames(44100, 0))
    queued.play(song)
    out = queued.render(1000)
    queued.queue(song, 1, qev.QUEUE_AT_END)
    while not queued.ended:
        out += queued.render(65536)
    assert out == first + second
    events = queued.events()
    switch = [e for e in events if e.type == qev.EVENT_SONG]
    assert len(switch) == 1 and switch[0].row == 1
    assert queued.frame == fresh.frame
    with pytest.raises(qev.QevError, match="when 7"):
        queued.queue(song, 0, 7)
    queued.queue(None)


def test_instruments_buses_and_waves_in_the_song_texts_words(song):
    names = qev.fields(qev.RECORD_INSTRUMENT)
    assert names[:3] == ["flags", "synth", "volume"] and "fm-attack-start" in names
    inst = song.instrument_fields(0)
    words = song.instrument_fields(0, text=True)
    assert set(names) <= set(inst) and len(inst["program"]) == qev.PROGRAM_STEPS
    assert words["base-note"][0] in "CDEFGAB" and inst["name"] == song.instruments[0]
    assert words["filter-mode"] in ("lowpass", "highpass", "bandpass") or words["filter-mode"].isdigit()
    bus = song.bus(0)
    assert "chorus-rate" in bus and len(bus["taps"]) == qev.FX_TAPS
    assert qev.flags_text(qev.FLAGS_BUS, 1) == "reverb"
    waves = [song.wave(w) for w in range(qev.MAX_WAVES)]
    used = [w for w in range(qev.MAX_WAVES) if waves[w]["length"]]
    for w in used[:2]:
        full = song.wave(w, samples=True)
        assert len(full["samples"]) == full["length"] and full["loop_end"] <= full["length"]
    with pytest.raises(qev.QevError, match="instrument"):
        song.instrument_fields(999)


def test_song_text_both_ways(song):
    text = song.to_text()
    assert text.startswith("qev-song-text 1")
    back = qev.Song.from_text(text)
    assert back.to_text() == text and back.length == song.length
    with pytest.raises(qev.QevError, match=r"text:3:"):
        qev.Song.from_text("qev-song-text 1\n\nchannels 99\n")


def test_song_edited_and_written():
    song = qev.Song.create(2, 8)
    empty = song.write()
    assert qev.Song.from_bytes(empty).length == 8
    song.set_cell(0, 3, qev.Cell(note=48, instrument=0, volume=255, control=0, command=0, parameter=0))
    assert song.pattern(0)[3].note == 48
    edited = song.write()
    assert edited != empty and qev.Song.from_bytes(edited).pattern(0)[3].note == 48
    with pytest.raises(qev.QevError):
        song.set_cell(0, 99, qev.Cell(note=48))
    with pytest.raises(qev.QevError):
        qev.Song.create(0, 8)
    song.set_instrument_field(0, "attack", 12)
    assert song.instrument_fields(0)["attack"] == 12
    with pytest.raises(qev.QevError):
        song.set_instrument_field(0, "attack", 256)
    added = song.add_pattern(4)
    song.set_sequence(1, [(0, 1, 0), (4, added, -12)])
    assert [tuple(e) for e in song.sequence(1)] == [(0, 1, 0), (4, added, -12)]
    with pytest.raises(qev.QevError):
        song.set_sequence(1, [(4, 1, 0), (0, 1, 0)])
    player = qev.Player(sample_rate=44100)
    player.play(song)
    player.set_instrument_field(0, "volume", 0)  # heard from the next note; the song keeps its own
    assert song.instrument_fields(0)["volume"] != 0
    with pytest.raises(qev.QevError):
        player.set_instrument_field(0, "volume", 256)
    player.set_cell(0, 5, qev.Cell(note=50, instrument=0, volume=255))  # heard when row 5 plays
    assert song.pattern(0)[5].note == 255
    with pytest.raises(qev.QevError):
        player.set_cell(0, 99, qev.Cell(note=48))
