"""Tracker-music player: songs and players over the shared library libqev.

    song = qev.Song.from_file("tune.qev")
    player = qev.Player(sample_rate=44100)
    player.play(song)
    pcm = player.render(44100)   # one second, little-endian 16-bit stereo

Every failure raises QevError, which carries the library's status code and
its text.
"""

import ctypes
import ctypes.util
import os
import sys

__all__ = ["QevError", "Song", "Player", "probe", "ProbeInfo", "Cell", "command_text", "note_text", "Event", "ChannelState", "REPEAT_FOREVER", "version", "library_path",
           "EVENT_ROW", "EVENT_PASS", "EVENT_END", "EVENT_NOTE", "EVENT_SONG",
           "QUEUE_AT_END", "QUEUE_AT_PASS", "QUEUE_AT_ROW", "fields", "flags_text", "WaveInfo",
           "RECORD_INSTRUMENT", "RECORD_BUS"]

OK = 0
END_OF_SONG = 1
REPEAT_FOREVER = -1
MAX_CHANNELS = 32
LOAD_STRICT = 0x1
LOAD_LENIENT = 0x2
KIND_SONG = 1
KIND_INSTRUMENT = 2
KIND_FX_SETTINGS = 3

EVENT_ROW = 1
EVENT_PASS = 2
EVENT_END = 3
EVENT_NOTE = 4
EVENT_SONG = 5
QUEUE_AT_END = 0
QUEUE_AT_PASS = 1
QUEUE_AT_ROW = 2
EVENT_QUEUE = 4096

_status = ctypes.c_int32
_song_p = ctypes.c_void_p
_player_p = ctypes.c_void_p


def _candidates():
    explicit = os.environ.get("QEV_LIBRARY")
    if explicit:
        yield explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    names = {"win32": ["qev.dll", "libqev.dll"], "darwin": ["libqev.0.dylib", "libqev.dylib"]}.get(
        sys.platform, ["libqev.so.0", "libqev.so"])
    for name in names:
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    # An installed libqev: where pkg-config says (PKG_CONFIG_PATH names a
    # prefix's lib/pkgconfig), then the prefix the module itself was
    # installed under and Python's own.
    for folder in _installed_folders(here):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                yield path
    # The system's loader: its search path, LD_LIBRARY_PATH and the like.
    for name in names:
        yield name
    found = ctypes.util.find_library("qev")
    if found:
        yield found


def _installed_folders(here):
    folders = []
    try:
        import subprocess
        out = subprocess.run(["pkg-config", "--variable=libdir", "qev"], capture_output=True, text=True, timeout=10)
        if out.returncode == 0 and out.stdout.strip():
            folders.append(out.stdout.strip())
    except (OSError, subprocess.SubprocessError):
        pass
    # PREFIX/lib/pythonX.Y/site-packages/qev or PREFIX/lib/python3/dist-packages/qev.
    parts = here.split(os.sep)
    for k in range(len(parts) - 1, 0, -1):
        if parts[k].startswith("python") and k >= 2 and parts[k - 1] in ("lib", "lib64", "local"):
            prefix = os.sep.join(parts[: k - 1]) or os.sep
            folders += [os.path.join(prefix, d) for d in ("lib", "lib64")]
            break
    for prefix in (sys.prefix, "/usr/local"):
        folders += [os.path.join(prefix, d) for d in ("lib", "lib64")]
    seen = set()
    return [f for f in folders if not (f in seen or seen.add(f))]


def _load_library():
    errors = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as e:
            errors.append(str(e))
    raise ImportError("cannot find the qev library (set QEV_LIBRARY to its path): " + "; ".join(errors))


_lib, library_path = _load_library()


def _declare(name, restype, *argtypes):
    f = getattr(_lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


_P = ctypes.POINTER
_declare("qev_version", ctypes.c_uint32)
_declare("qev_version_string", ctypes.c_char_p)
_declare("qev_status_string", ctypes.c_char_p, _status)
_declare("qev_last_system_error", ctypes.c_int32)
_declare("qev_last_error_message", ctypes.c_char_p)
_declare("qev_song_load_memory", _status, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32, _P(_song_p))
_declare("qev_song_load_file", _status, ctypes.c_char_p, ctypes.c_uint32, _P(_song_p))
_declare("qev_song_free", None, _song_p)
_declare("qev_song_warning_count", _status, _song_p, _P(ctypes.c_uint32))
_declare("qev_song_warning", _status, _song_p, ctypes.c_uint32, _P(ctypes.c_char_p))
_declare("qev_song_title", _status, _song_p, _P(ctypes.c_char_p))
_declare("qev_song_channel_count", _status, _song_p, _P(ctypes.c_int32))
_declare("qev_song_instrument_count", _status, _song_p, _P(ctypes.c_int32))
_declare("qev_song_instrument_name", _status, _song_p, ctypes.c_int32, _P(ctypes.c_char_p))
_declare("qev_song_length", _status, _song_p, _P(ctypes.c_int32))
_declare("qev_song_loop_point", _status, _song_p, _P(ctypes.c_int32))
_declare("qev_song_play_time_ms", _status, _song_p, _P(ctypes.c_int64))
_declare("qev_player_create", _status, ctypes.c_uint32, _P(_player_p))
_declare("qev_player_free", None, _player_p)
_declare("qev_player_play", _status, _player_p, _song_p, ctypes.c_int32)
_declare("qev_player_seek", _status, _player_p, ctypes.c_int32)
_declare("qev_player_seek_frame", _status, _player_p, ctypes.c_uint64)
_declare("qev_player_frame", _status, _player_p, _P(ctypes.c_uint64))
_declare("qev_player_passes", _status, _player_p, _P(ctypes.c_int32))
_declare("qev_player_set_float_headroom", _status, _player_p, ctypes.c_int32)
_declare("qev_player_set_instrument_field", _status, _player_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_stop", _status, _player_p)
_declare("qev_player_pause", _status, _player_p, ctypes.c_int32)
_declare("qev_player_set_volume", _status, _player_p, ctypes.c_int32)
_declare("qev_player_set_oversample", _status, _player_p, ctypes.c_uint32)
_declare("qev_player_set_repeat", _status, _player_p, ctypes.c_int32)
_declare("qev_player_position", _status, _player_p, _P(ctypes.c_int32), _P(ctypes.c_int32))
_declare("qev_player_levels", _status, _player_p, _P(ctypes.c_int32), ctypes.c_uint32)
_declare("qev_player_channel_count", _status, _player_p, _P(ctypes.c_int32))
_declare("qev_render_s16", _status, _player_p, ctypes.c_void_p, ctypes.c_uint32, _P(ctypes.c_uint32))
_declare("qev_render_f32", _status, _player_p, ctypes.c_void_p, ctypes.c_uint32, _P(ctypes.c_uint32))
_declare("qev_song_timing", _status, _song_p, ctypes.c_uint32, _P(ctypes.c_uint64), _P(ctypes.c_uint64))
_declare("qev_song_length_frames", _status, _song_p, ctypes.c_uint32, ctypes.c_int32, _P(ctypes.c_uint64))
_declare("qev_player_set_mute", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_set_solo", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_audible", _status, _player_p, _P(ctypes.c_uint32))
_declare("qev_player_note_on", _status, _player_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
         _P(ctypes.c_int32))
_declare("qev_player_note_off", _status, _player_p, ctypes.c_int32)
_declare("qev_player_channel_free", _status, _player_p, ctypes.c_int32, _P(ctypes.c_int32))


class Event(ctypes.Structure):
    """One event: type (EVENT_ROW, EVENT_PASS, EVENT_END, EVENT_NOTE,
    EVENT_SONG), row, channel, note, instrument, volume (unused fields are
    -1) and frame."""

    _fields_ = [("type", ctypes.c_uint32), ("row", ctypes.c_int32), ("channel", ctypes.c_int32),
                ("note", ctypes.c_int32), ("instrument", ctypes.c_int32), ("volume", ctypes.c_int32),
                ("frame", ctypes.c_uint64)]

    def __repr__(self):
        names = {EVENT_ROW: "row", EVENT_PASS: "pass", EVENT_END: "end", EVENT_NOTE: "note", EVENT_SONG: "song"}
        return "Event(%s, row=%d, channel=%d, note=%d, instrument=%d, volume=%d, frame=%d)" % (
            names.get(self.type, self.type), self.row, self.channel, self.note, self.instrument, self.volume,
            self.frame)


class ChannelState(ctypes.Structure):
    """What one channel does now (see qev_channel_state in qev.h)."""

    _fields_ = [("size", ctypes.c_uint32), ("sounding", ctypes.c_int32), ("note", ctypes.c_int32),
                ("instrument", ctypes.c_int32), ("volume", ctypes.c_int32), ("channel_volume", ctypes.c_int32),
                ("level", ctypes.c_int32), ("pan", ctypes.c_int32), ("pitch", ctypes.c_int32),
                ("frequency", ctypes.c_double), ("envelope_stage", ctypes.c_int32),
                ("envelope_level", ctypes.c_int32), ("cutoff", ctypes.c_int32), ("fx_bus", ctypes.c_int32),
                ("muted", ctypes.c_int32), ("soloed", ctypes.c_int32), ("audible", ctypes.c_int32)]

    def as_dict(self):
        return {name: getattr(self, name) for name, _ in self._fields_ if name != "size"}


_declare("qev_player_events", _status, _player_p, _P(Event), ctypes.c_uint32, _P(ctypes.c_uint32))
_declare("qev_player_events_dropped", _status, _player_p, _P(ctypes.c_uint64))
_declare("qev_player_channel_state", _status, _player_p, ctypes.c_int32, _P(ChannelState))

MAX_RENDER_FRAMES = 16777216


class QevError(Exception):
    """A failed call: .status is the library's status code, .text its text."""

    def __init__(self, status, what=None, from_library=False):
        self.status = int(status)
        self.text = _lib.qev_status_string(self.status).decode("ascii")
        self.errno = int(_lib.qev_last_system_error()) if status in (-3, -4, -5) else 0
        # The library's own line says which argument and what it may be.
        detail = _text(_lib.qev_last_error_message() or b"") if from_library else ""
        self.detail = detail
        message = self.text if what is None else "%s: %s" % (what, self.text)
        if detail:
            message += ": " + detail
        elif self.errno:
            message += " (%s)" % os.strerror(self.errno)
        super().__init__(message)


def _check(status, what=None):
    if status < 0:
        raise QevError(status, what, from_library=True)
    return status


def version():
    """The library's version text, "major.minor.patch"."""
    return _lib.qev_version_string().decode("ascii")


def _text(raw):
    # Titles and names are stored as bytes: UTF-8 where they are, else Latin-1.
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _load_flags(strict, lenient):
    return (LOAD_STRICT if strict else 0) | (LOAD_LENIENT if lenient else 0)


class ProbeInfo(ctypes.Structure):
    """What a file holds from its header: kind (KIND_SONG, KIND_INSTRUMENT,
    KIND_FX_SETTINGS), version and, for a song, title, channels, rows,
    instruments, patterns and loop_point (-1 without loop)."""

    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int32), ("version", ctypes.c_int32),
                ("_title", ctypes.c_char * 65), ("channels", ctypes.c_int32), ("rows", ctypes.c_int32),
                ("instruments", ctypes.c_int32), ("patterns", ctypes.c_int32), ("loop_point", ctypes.c_int32)]

    @property
    def title(self):
        return _text(self._title)


_declare("qev_probe", _status, ctypes.c_void_p, ctypes.c_size_t, _P(ProbeInfo))
_declare("qev_instrument_load_memory", _status, ctypes.c_void_p, ctypes.c_size_t, _P(_song_p))
_declare("qev_player_set_voices", _status, _player_p, ctypes.c_int32, _P(ctypes.c_int32))
_declare("qev_player_sfx", _status, _player_p, _song_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
         _P(ctypes.c_int32))
_declare("qev_player_voice_pitch", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_voice_vibrato", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_set_channel_volume", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_set_channel_pan", _status, _player_p, ctypes.c_int32, ctypes.c_int32)
_declare("qev_player_fade", _status, _player_p, ctypes.c_uint32, ctypes.c_int32)


class Cell(ctypes.Structure):
    """One pattern cell as stored: note (254 release, 255 none), instrument
    (255 none), volume (255 none), control bits, command word and parameter."""

    _fields_ = [("note", ctypes.c_int32), ("instrument", ctypes.c_int32), ("volume", ctypes.c_int32),
                ("control", ctypes.c_int32), ("command", ctypes.c_int32), ("parameter", ctypes.c_int32)]


_declare("qev_song_sequence_length", _status, _song_p, ctypes.c_int32, _P(ctypes.c_int32))
_declare("qev_song_sequence_entry", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_int32),
         _P(ctypes.c_int32), _P(ctypes.c_int32))
_declare("qev_player_set_cell", _status, _player_p, ctypes.c_int32, ctypes.c_int32, _P(Cell))
_declare("qev_song_pattern_count", _status, _song_p, _P(ctypes.c_int32))
_declare("qev_song_pattern_rows", _status, _song_p, ctypes.c_int32, _P(ctypes.c_int32))
_declare("qev_song_pattern_cell", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(Cell))
_declare("qev_command_text", _status, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t)
_declare("qev_note_text", _status, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t)


def command_text(command):
    """A command word as the song text names it."""
    buf = ctypes.create_string_buffer(64)
    _check(_lib.qev_command_text(int(command), buf, 64))
    return buf.value.decode("ascii")


def note_text(note):
    """A note as the song text writes it ("C-4"; "off", "---")."""
    buf = ctypes.create_string_buffer(16)
    _check(_lib.qev_note_text(int(note), buf, 16))
    return buf.value.decode("ascii")
_declare("qev_player_stop_after_pass", _status, _player_p)
_declare("qev_player_queue", _status, _player_p, _song_p, ctypes.c_int32, ctypes.c_uint32)
_declare("qev_song_from_text", _status, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, _P(_song_p))
_declare("qev_song_to_text", _status, _song_p, _P(ctypes.c_void_p), _P(ctypes.c_size_t))
_declare("qev_song_write", _status, _song_p, _P(ctypes.c_void_p), _P(ctypes.c_size_t))
_declare("qev_song_create", _status, ctypes.c_int32, ctypes.c_int32, _P(_song_p))
_declare("qev_song_set_cell", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(Cell))
_declare("qev_song_set_instrument_field", _status, _song_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
_declare("qev_song_add_pattern", _status, _song_p, ctypes.c_int32, _P(ctypes.c_int32))


class SequenceEntry(ctypes.Structure):
    """One placement of a channel's sequence: from song position on, the
    channel plays pattern, transposed by transpose semitones."""

    _fields_ = [("position", ctypes.c_int32), ("pattern", ctypes.c_int32), ("transpose", ctypes.c_int32)]


_declare("qev_song_set_sequence", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(SequenceEntry))
_declare("qev_field_count", _status, ctypes.c_int32, _P(ctypes.c_int32))
_declare("qev_field_info", _status, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_char_p), _P(ctypes.c_int32),
         _P(ctypes.c_int32), _P(ctypes.c_int32), _P(ctypes.c_int32))
_declare("qev_flags_text", _status, ctypes.c_int32, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t)
_declare("qev_song_instrument_field", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_int32),
         ctypes.c_char_p, ctypes.c_size_t)
_declare("qev_song_instrument_program", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_int32),
         ctypes.c_char_p, ctypes.c_size_t)
_declare("qev_song_bus_field", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_int32),
         ctypes.c_char_p, ctypes.c_size_t)
_declare("qev_song_bus_name", _status, _song_p, ctypes.c_int32, _P(ctypes.c_char_p))
_declare("qev_song_bus_tap", _status, _song_p, ctypes.c_int32, ctypes.c_int32, _P(ctypes.c_int32), _P(ctypes.c_int32),
         _P(ctypes.c_int32), _P(ctypes.c_int32))


class WaveInfo(ctypes.Structure):
    """A wave entry (see qev_wave_info in qev.h)."""

    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("sample_rate", ctypes.c_uint32),
                ("length", ctypes.c_uint32), ("loop_begin", ctypes.c_uint32), ("loop_end", ctypes.c_uint32),
                ("base_note", ctypes.c_int32), ("name", ctypes.c_char_p)]


_declare("qev_song_wave", _status, _song_p, ctypes.c_int32, _P(WaveInfo))
_declare("qev_song_wave_samples", _status, _song_p, ctypes.c_int32, ctypes.c_uint32, _P(ctypes.c_int16),
         ctypes.c_uint32, _P(ctypes.c_uint32))

RECORD_INSTRUMENT = 0
RECORD_BUS = 1
FLAGS_SONG, FLAGS_INSTRUMENT, FLAGS_SYNTH, FLAGS_FM, FLAGS_BUS, FLAGS_WAVE = range(6)
FX_BUSES = 8
FX_TAPS = 16
PROGRAM_STEPS = 32
MAX_WAVES = 128


def fields(record=RECORD_INSTRUMENT):
    """The fields of an instrument (RECORD_INSTRUMENT) or an effect bus
    (RECORD_BUS) as the song text names them, in its order."""
    n = ctypes.c_int32()
    _check(_lib.qev_field_count(int(record), ctypes.byref(n)))
    names = []
    for f in range(n.value):
        name = ctypes.c_char_p()
        _check(_lib.qev_field_info(int(record), f, ctypes.byref(name), None, None, None, None))
        names.append(name.value.decode())
    return names


def flags_text(flag_set, value):
    """value's bits as the song text names them (flag_set: FLAGS_...)."""
    buf = ctypes.create_string_buffer(256)
    _check(_lib.qev_flags_text(int(flag_set), int(value) & 0xFFFFFFFF, buf, 256))
    return buf.value.decode()


def probe(data):
    """Tells what bytes hold from their header alone, without loading them;
    raises QevError for bytes of no known kind, a later version or a header
    cut short."""
    data = bytes(data)
    info = ProbeInfo()
    info.size = ctypes.sizeof(ProbeInfo)
    _check(_lib.qev_probe(data, len(data), ctypes.byref(info)))
    return info


class Song:
    """A loaded song; read-only, and playable by several players at once."""

    def __init__(self, handle):
        self._handle = handle

    @classmethod
    def from_bytes(cls, data, strict=False, lenient=False):
        """A song from its bytes. A song that ends early raises unless
        lenient (then it loads with warnings); strict refuses trailing bytes
        too."""
        data = bytes(data)
        handle = _song_p()
        _check(_lib.qev_song_load_memory(data, len(data), _load_flags(strict, lenient), ctypes.byref(handle)))
        return cls(handle)

    @classmethod
    def from_text(cls, text, strict=False):
        """A song from song text (str or UTF-8 bytes). Errors raise QevError
        with the first error's line ("text:LINE:COLUMN: message"); strict
        makes warnings errors."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        handle = _song_p()
        _check(_lib.qev_song_from_text(data, len(data), 1 if strict else 0, ctypes.byref(handle)))
        return cls(handle)

    def to_text(self):
        """The song as song text (str), which from_text reads back."""
        raw = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _check(_lib.qev_song_to_text(self._live(), ctypes.byref(raw), ctypes.byref(size)))
        try:
            return ctypes.string_at(raw.value, size.value).decode("utf-8", "replace")
        finally:
            _lib.qev_free(raw)

    @classmethod
    def create(cls, channels=4, rows=64):
        """A new empty song: channels (1 to 32), each playing a pattern of its
        own of rows empty rows (1 to 1024), and one instrument at its
        defaults."""
        handle = _song_p()
        _check(_lib.qev_song_create(int(channels), int(rows), ctypes.byref(handle)))
        return cls(handle)

    def set_cell(self, pattern, row, cell):
        """Sets a cell of a pattern (a Cell). A player already playing the song
        goes on with the song as it was."""
        _check(_lib.qev_song_set_cell(self._live(), int(pattern), int(row), ctypes.byref(cell)))

    def set_instrument_field(self, index, field, value):
        """Sets a field of instrument index: field by name ("attack") or
        number (see field_info), value the number instrument_fields gives."""
        if isinstance(field, str):
            names = fields(RECORD_INSTRUMENT)
            if field not in names:
                raise ValueError("no instrument field is called %r" % field)
            field = names.index(field)
        _check(_lib.qev_song_set_instrument_field(self._live(), int(index), int(field), int(value)))

    def add_pattern(self, rows=64):
        """Adds a pattern of rows empty rows; returns its index."""
        index = ctypes.c_int32()
        _check(_lib.qev_song_add_pattern(self._live(), int(rows), ctypes.byref(index)))
        return index.value

    def set_sequence(self, channel, entries):
        """Replaces channel's sequence with entries, (position, pattern,
        transpose) tuples with rising positions."""
        array = (SequenceEntry * max(1, len(entries)))(*[SequenceEntry(*map(int, e)) for e in entries])
        _check(_lib.qev_song_set_sequence(self._live(), int(channel), len(entries), array))

    def write(self):
        """The song as the bytes of a song file."""
        raw = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _check(_lib.qev_song_write(self._live(), ctypes.byref(raw), ctypes.byref(size)))
        try:
            return ctypes.string_at(raw.value, size.value)
        finally:
            _lib.qev_free(raw)

    @classmethod
    def from_file(cls, path, strict=False, lenient=False):
        handle = _song_p()
        _check(_lib.qev_song_load_file(os.fsencode(path), _load_flags(strict, lenient), ctypes.byref(handle)),
               os.fspath(path))
        return cls(handle)

    @classmethod
    def instrument(cls, data):
        """A "qev!inst" record as a song of one instrument and no rows, to
        lend instrument 0 to Player.sfx."""
        data = bytes(data)
        handle = _song_p()
        _check(_lib.qev_instrument_load_memory(data, len(data), ctypes.byref(handle)))
        return cls(handle)

    def close(self):
        if self._handle:
            _lib.qev_song_free(self._handle)
            self._handle = None

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if not self._handle:
            raise QevError(-1, "the song is closed")
        return self._handle

    def _int(self, fn):
        value = ctypes.c_int32()
        _check(fn(self._live(), ctypes.byref(value)))
        return value.value

    @property
    def title(self):
        raw = ctypes.c_char_p()
        _check(_lib.qev_song_title(self._live(), ctypes.byref(raw)))
        return _text(raw.value or b"")

    @property
    def length(self):
        """The song's length in rows."""
        return self._int(_lib.qev_song_length)

    @property
    def loop_point(self):
        """The row the song goes back to at its end, or None without a loop."""
        row = self._int(_lib.qev_song_loop_point)
        return None if row < 0 else row

    @property
    def channels(self):
        return self._int(_lib.qev_song_channel_count)

    @property
    def instruments(self):
        """The instruments' names."""
        names = []
        for i in range(self._int(_lib.qev_song_instrument_count)):
            raw = ctypes.c_char_p()
            _check(_lib.qev_song_instrument_name(self._live(), i, ctypes.byref(raw)))
            names.append(_text(raw.value or b""))
        return names

    @property
    def play_time_ms(self):
        """The estimated play time of the whole song in milliseconds."""
        value = ctypes.c_int64()
        _check(_lib.qev_song_play_time_ms(self._live(), ctypes.byref(value)))
        return value.value

    def timing(self, sample_rate=44100):
        """Exact timing without rendering: (frames of the first pass, frame
        at which the loop point's row first starts)."""
        passed, loop_start = ctypes.c_uint64(), ctypes.c_uint64()
        _check(_lib.qev_song_timing(self._live(), int(sample_rate), ctypes.byref(passed), ctypes.byref(loop_start)))
        return passed.value, loop_start.value

    def length_frames(self, sample_rate=44100, repeats=0):
        """The frames a render gives before the song is over, going round
        its loop `repeats` more times; the same as a render, to the frame."""
        frames = ctypes.c_uint64()
        _check(_lib.qev_song_length_frames(self._live(), int(sample_rate), int(repeats), ctypes.byref(frames)))
        return frames.value

    def sequence(self, channel):
        """The channel's order: a list of (position, pattern, transpose)."""
        n = ctypes.c_int32()
        _check(_lib.qev_song_sequence_length(self._live(), int(channel), ctypes.byref(n)))
        out = []
        for i in range(n.value):
            p, q, t = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
            _check(_lib.qev_song_sequence_entry(self._live(), int(channel), i, ctypes.byref(p), ctypes.byref(q),
                                                ctypes.byref(t)))
            out.append((p.value, q.value, t.value))
        return out

    @property
    def pattern_count(self):
        return self._int(_lib.qev_song_pattern_count)

    def pattern(self, index):
        """The rows of pattern index, each a Cell."""
        rows = ctypes.c_int32()
        _check(_lib.qev_song_pattern_rows(self._live(), int(index), ctypes.byref(rows)))
        cells = []
        for r in range(rows.value):
            cell = Cell()
            _check(_lib.qev_song_pattern_cell(self._live(), int(index), r, ctypes.byref(cell)))
            cells.append(cell)
        return cells

    def _fields(self, fn, record, index, text):
        out = {}
        buf = ctypes.create_string_buffer(256)
        value = ctypes.c_int32()
        for f, name in enumerate(fields(record)):
            _check(fn(self._live(), int(index), f, ctypes.byref(value), buf, 256))
            out[name] = buf.value.decode() if text else value.value
        return out

    def instrument_fields(self, index, text=False):
        """Instrument index as {field: value}, the fields named as the song
        text names them ("attack", "fm-harmonic", ...), with its "name" and
        "program" (the 32 stored steps). text=True gives each value as the
        song text writes it ("C-4", "lowpass", flag words, program steps)."""
        out = self._fields(_lib.qev_song_instrument_field, RECORD_INSTRUMENT, index, text)
        out["name"] = self.instruments[int(index)]
        buf = ctypes.create_string_buffer(256)
        word = ctypes.c_int32()
        program = []
        for step in range(PROGRAM_STEPS):
            _check(_lib.qev_song_instrument_program(self._live(), int(index), step, ctypes.byref(word), buf, 256))
            program.append(buf.value.decode() if text else word.value)
        out["program"] = program
        return out

    def bus(self, index, text=False):
        """Effect bus 0 to 7 as {field: value} (see instrument_fields), with its
        "name" and "taps": 16 dicts of delay_ms, gain, pan, flags."""
        out = self._fields(_lib.qev_song_bus_field, RECORD_BUS, index, text)
        name = ctypes.c_char_p()
        _check(_lib.qev_song_bus_name(self._live(), int(index), ctypes.byref(name)))
        out["name"] = _text(name.value or b"")
        taps = []
        for t in range(FX_TAPS):
            v = [ctypes.c_int32() for _ in range(4)]
            _check(_lib.qev_song_bus_tap(self._live(), int(index), t, *(ctypes.byref(x) for x in v)))
            taps.append(dict(zip(("delay_ms", "gain", "pan", "flags"), (x.value for x in v))))
        out["taps"] = taps
        return out

    def wave(self, index, samples=False):
        """Wave entry 0 to 127: flags (and their words), sample rate, length,
        loop begin and end, base note (8.8), name; with samples=True also
        "samples", a list of 16-bit values."""
        info = WaveInfo()
        info.size = ctypes.sizeof(WaveInfo)
        _check(_lib.qev_song_wave(self._live(), int(index), ctypes.byref(info)))
        out = {name: getattr(info, name) for name, _ in WaveInfo._fields_ if name not in ("size", "name")}
        out["flag_words"] = flags_text(FLAGS_WAVE, info.flags)
        out["name"] = _text(info.name or b"")
        if samples:
            buf = (ctypes.c_int16 * max(1, info.length))()
            got = ctypes.c_uint32()
            _check(_lib.qev_song_wave_samples(self._live(), int(index), 0, buf, info.length, ctypes.byref(got)))
            out["samples"] = list(buf[: got.value])
        return out

    @property
    def warnings(self):
        count = ctypes.c_uint32()
        _check(_lib.qev_song_warning_count(self._live(), ctypes.byref(count)))
        texts = []
        for i in range(count.value):
            raw = ctypes.c_char_p()
            _check(_lib.qev_song_warning(self._live(), i, ctypes.byref(raw)))
            texts.append(_text(raw.value or b""))
        return texts


class Player:
    """A player rendering one song at a time at sample_rate Hz."""

    def __init__(self, sample_rate=44100):
        self._handle = _player_p()
        _check(_lib.qev_player_create(int(sample_rate), ctypes.byref(self._handle)))
        self.sample_rate = int(sample_rate)
        self._repeat = 0
        self.ended = False

    def close(self):
        if getattr(self, "_handle", None):
            _lib.qev_player_free(self._handle)
            self._handle = None

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if not self._handle:
            raise QevError(-1, "the player is closed")
        return self._handle

    def play(self, song, row=0):
        """Plays song from row, as the first time."""
        _check(_lib.qev_player_play(self._live(), song._live(), int(row)))
        self.ended = False

    def seek(self, seconds):
        """Jumps to `seconds` into the song, exactly where a render from row
        0 (under the current repeat count) stands then: what follows is the
        same sound, to the sample. The nearest checkpoint at or before the
        time is restored and the music up to it rendered without output.
        Past the end, the song is over (then .ended is True)."""
        frame = int(round(float(seconds) * self.sample_rate))
        self.seek_frame(max(0, frame))

    def seek_frame(self, frame):
        """As seek, to a frame of the song's time."""
        status = _check(_lib.qev_player_seek_frame(self._live(), int(frame)))
        self.ended = status == END_OF_SONG

    def seek_row(self, row):
        """Starts row `row` as a play from that row starts it (the song's
        current speeds kept); .time then reads where that row starts in a
        render from row 0."""
        _check(_lib.qev_player_seek(self._live(), int(row)))
        self.ended = False

    @property
    def frame(self):
        """The song clock: frames since row 0 of a render from row 0, after
        any seek, pause excluded."""
        value = ctypes.c_uint64()
        _check(_lib.qev_player_frame(self._live(), ctypes.byref(value)))
        return value.value

    @property
    def time(self):
        """The song clock in seconds: the elapsed time of the song."""
        return self.frame / self.sample_rate

    @property
    def passes(self):
        """Times the song has gone round since the play: 0 in its first pass.
        Lowering .repeat below it lets the pass being played finish."""
        value = ctypes.c_int32()
        _check(_lib.qev_player_passes(self._live(), ctypes.byref(value)))
        return value.value

    def set_float_headroom(self, on=True):
        """float32 renders give the mix before its 16-bit saturation / 32768,
        values beyond -1.0 .. 1.0 kept, instead of the 16-bit samples / 32768."""
        _check(_lib.qev_player_set_float_headroom(self._live(), 1 if on else 0))

    def set_instrument_field(self, index, field, value):
        """Sets a field (name or number) of instrument index in the song
        playing, heard from its next note; the Song given to play keeps its
        value (set it there too for a later play)."""
        if isinstance(field, str):
            names = fields(RECORD_INSTRUMENT)
            if field not in names:
                raise ValueError("no instrument field is called %r" % field)
            field = names.index(field)
        _check(_lib.qev_player_set_instrument_field(self._live(), int(index), int(field), int(value)))

    def set_cell(self, pattern, row, cell):
        """Sets a cell (a Cell) of a pattern in the song playing, heard the
        next time its row plays; the Song given to play keeps its cell (set
        it there too for a later play)."""
        _check(_lib.qev_player_set_cell(self._live(), int(pattern), int(row), ctypes.byref(cell)))

    def stop(self):
        _check(_lib.qev_player_stop(self._live()))
        self.ended = False

    def pause(self, on=True):
        """Pauses (renders silence, the song holds) or resumes."""
        _check(_lib.qev_player_pause(self._live(), 1 if on else 0))

    @property
    def repeat(self):
        """Times round the loop after the first pass: 0 plays once,
        REPEAT_FOREVER never ends a looping song."""
        return self._repeat

    @repeat.setter
    def repeat(self, count):
        _check(_lib.qev_player_set_repeat(self._live(), int(count)))
        self._repeat = int(count)

    def set_volume(self, volume):
        """Master volume 0 to 255; 128 is full scale."""
        _check(_lib.qev_player_set_volume(self._live(), int(volume)))

    def set_oversample(self, shift):
        _check(_lib.qev_player_set_oversample(self._live(), int(shift)))

    @property
    def position(self):
        """(row, tick)."""
        row, tick = ctypes.c_int32(), ctypes.c_int32()
        _check(_lib.qev_player_position(self._live(), ctypes.byref(row), ctypes.byref(tick)))
        return row.value, tick.value

    @property
    def row(self):
        return self.position[0]

    @property
    def tick(self):
        return self.position[1]

    @property
    def channels(self):
        value = ctypes.c_int32()
        _check(_lib.qev_player_channel_count(self._live(), ctypes.byref(value)))
        return value.value

    @property
    def levels(self):
        """Levels 0 to 255, one per channel the player renders."""
        n = min(self.channels, MAX_CHANNELS)
        values = (ctypes.c_int32 * MAX_CHANNELS)()
        _check(_lib.qev_player_levels(self._live(), values, n))
        return list(values[:n])

    def mute(self, channel, on=True):
        """A muted channel runs on but adds nothing to the mix or the buses."""
        _check(_lib.qev_player_set_mute(self._live(), int(channel), 1 if on else 0))

    def solo(self, channel, on=True):
        """While any channel is soloed, only soloed (unmuted) ones are heard."""
        _check(_lib.qev_player_set_solo(self._live(), int(channel), 1 if on else 0))

    @property
    def audible(self):
        """The channels heard under the mute and solo settings, as a list."""
        mask = ctypes.c_uint32()
        _check(_lib.qev_player_audible(self._live(), ctypes.byref(mask)))
        return [c for c in range(MAX_CHANNELS) if mask.value >> c & 1]

    def note_on(self, instrument, note, volume=128, channel=-1):
        """Plays note (0 to 119) of the playing song's instrument at volume
        0 to 128 on channel, or a free one for -1; returns the channel used."""
        used = ctypes.c_int32()
        _check(_lib.qev_player_note_on(self._live(), int(channel), int(instrument), int(note), int(volume),
                                       ctypes.byref(used)))
        return used.value

    def note_off(self, channel):
        _check(_lib.qev_player_note_off(self._live(), int(channel)))

    def channel_free(self, channel):
        """Whether channel plays no note of the song or of the host."""
        value = ctypes.c_int32()
        _check(_lib.qev_player_channel_free(self._live(), int(channel), ctypes.byref(value)))
        return value.value == 1

    def fade(self, milliseconds, volume=0):
        """Ramps the output linearly to volume 0 to 128 over milliseconds."""
        _check(_lib.qev_player_fade(self._live(), int(milliseconds), int(volume)))

    def stop_after_pass(self):
        """Ends the song where the pass playing now is complete."""
        _check(_lib.qev_player_stop_after_pass(self._live()))

    def queue(self, song, row=0, when=QUEUE_AT_END):
        """Queues song to follow, gapless, from row: when QUEUE_AT_END (the
        song playing is over), QUEUE_AT_PASS (its pass is complete) or
        QUEUE_AT_ROW (its next row starts). At the switch an EVENT_SONG event
        comes and the song clock (.frame) starts again with the new song.
        None takes a queued song back."""
        _check(_lib.qev_player_queue(self._live(), song._live() if song is not None else None, int(row), int(when)))
        if song is not None:
            self.ended = False

    def set_voices(self, count):
        """Keeps count voices above the song's channels for sound effects;
        returns how many fit."""
        kept = ctypes.c_int32()
        _check(_lib.qev_player_set_voices(self._live(), int(count), ctypes.byref(kept)))
        return kept.value

    def sfx(self, source, instrument, note, volume=128, pan=64):
        """Plays instrument of source (a Song, or Song.instrument(record)) on
        a voice; returns the voice's channel."""
        voice = ctypes.c_int32()
        _check(_lib.qev_player_sfx(self._live(), source._live(), int(instrument), int(note), int(volume), int(pan),
                                   ctypes.byref(voice)))
        return voice.value

    def voice_pitch(self, voice, bend):
        """Bends the voice's note by bend 1/256 semitones."""
        _check(_lib.qev_player_voice_pitch(self._live(), int(voice), int(bend)))

    def voice_vibrato(self, voice, depth):
        """Vibrato on the voice at depth 0 to 255 (0 none), at its instrument's
        vibrato speed: a mod wheel."""
        _check(_lib.qev_player_voice_vibrato(self._live(), int(voice), int(depth)))

    def set_channel_volume(self, channel, volume):
        """The host's volume 0 to 128 of a channel, on top of the song's."""
        _check(_lib.qev_player_set_channel_volume(self._live(), int(channel), int(volume)))

    def set_channel_pan(self, channel, pan):
        """The host's pan offset -128 to 128 of a channel, on top of the song's."""
        _check(_lib.qev_player_set_channel_pan(self._live(), int(channel), int(pan)))

    def events(self):
        """The events of the frames rendered since the last call, oldest
        first, as a list of Event."""
        out = []
        buf = (Event * 256)()
        count = ctypes.c_uint32()
        while True:
            _check(_lib.qev_player_events(self._live(), buf, 256, ctypes.byref(count)))
            out.extend(Event.from_buffer_copy(buf[i]) for i in range(count.value))
            if count.value < 256:
                return out

    def events_dropped(self):
        """Events dropped because they were not collected in time, since the
        last call."""
        value = ctypes.c_uint64()
        _check(_lib.qev_player_events_dropped(self._live(), ctypes.byref(value)))
        return value.value

    def channel_state(self, channel):
        """What channel (0 to 31) does now, as a ChannelState."""
        state = ChannelState()
        state.size = ctypes.sizeof(ChannelState)
        _check(_lib.qev_player_channel_state(self._live(), int(channel), ctypes.byref(state)))
        return state

    def _render(self, fn, ctype, frames):
        frames = int(frames)
        if frames < 0 or frames > MAX_RENDER_FRAMES:
            raise QevError(-1, "frames must be 0 to %d" % MAX_RENDER_FRAMES)
        buf = (ctype * (2 * frames))()
        got = ctypes.c_uint32()
        status = _check(fn(self._live(), buf, frames, ctypes.byref(got)))
        self.ended = status == END_OF_SONG
        return buf, got.value

    def render(self, frames):
        """Up to frames frames as bytes of interleaved little-endian 16-bit
        stereo; fewer once the song is over (then .ended is True)."""
        buf, got = self._render(_lib.qev_render_s16, ctypes.c_int16, frames)
        data = bytes(memoryview(buf).cast("B")[: got * 4])
        if sys.byteorder == "big":
            import array
            samples = array.array("h", data)
            samples.byteswap()
            data = samples.tobytes()
        return data

    def render_array(self, frames, dtype="int16"):
        """Up to frames frames as a NumPy array of shape (rendered, 2), int16
        or float32 (the 16-bit value divided by 32768)."""
        import numpy
        if dtype in ("int16", numpy.int16):
            buf, got = self._render(_lib.qev_render_s16, ctypes.c_int16, frames)
            out = numpy.frombuffer(buf, dtype=numpy.int16)
        elif dtype in ("float32", numpy.float32):
            buf, got = self._render(_lib.qev_render_f32, ctypes.c_float, frames)
            out = numpy.frombuffer(buf, dtype=numpy.float32)
        else:
            raise ValueError("dtype must be int16 or float32")
        return out[: got * 2].reshape(got, 2).copy()
