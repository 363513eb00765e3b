"""Reading the notes of a MIDI file with mido, each at its frame."""
import mido


def note_starts(path, sample_rate=44100):
    """(frame as a float, track index, key, velocity, program) of every note
    on, times following the file's tempo map (which lies in track 0 or
    anywhere in a type 0 file)."""
    mid = mido.MidiFile(path)
    tempos = []  # (tick, tempo)
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "set_tempo":
                tempos.append((tick, msg.tempo))
    tempos.sort(key=lambda t: t[0])
    if not tempos or tempos[0][0] != 0:
        tempos.insert(0, (0, 500000))

    def seconds(tick):
        # Exact sums of the tempo segments, in microseconds times ticks per beat.
        total = 0
        for i, (start, tempo) in enumerate(tempos):
            end = tempos[i + 1][0] if i + 1 < len(tempos) else None
            if tick <= start:
                break
            span = (min(tick, end) if end is not None else tick) - start
            total += span * tempo
        return total / mid.ticks_per_beat / 1e6

    notes = []
    for index, track in enumerate(mid.tracks):
        tick = 0
        program = {}
        for msg in track:
            tick += msg.time
            if msg.type == "program_change":
                program[msg.channel] = msg.program
            elif msg.type == "note_on" and msg.velocity > 0:
                notes.append((seconds(tick) * sample_rate, index, msg.note, msg.velocity,
                              program.get(msg.channel, -1)))
    return notes
