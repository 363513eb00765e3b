"""python3 -m qev render SONG OUT.wav: the same file as "qev render"."""

import struct
import sys

import qev

RATE = 44100
BLOCK_FRAMES = 8192

USAGE = "usage: python3 -m qev render SONG OUT.wav\n       python3 -m qev info SONG\n"


def render(song_path, out_path):
    song = qev.Song.from_file(song_path)
    player = qev.Player(RATE)
    # The player plays the song once (repeat 0) and ends it at its exact end.
    length = song.length
    if length > 0:
        player.play(song)
    print("Writing %s..." % out_path, flush=True)
    data_bytes = 0
    with open(out_path, "wb") as out:
        out.write(wav_header(0))
        while length > 0:
            block = player.render(BLOCK_FRAMES)
            out.write(block)
            data_bytes += len(block)
            if len(block) < BLOCK_FRAMES * 4 or player.ended:
                break
        out.seek(0)
        out.write(wav_header(data_bytes))


def wav_header(data_bytes):
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", data_bytes))


def info(song_path):
    song = qev.Song.from_file(song_path)
    loop = song.loop_point
    print("title:       %s" % song.title)
    print("channels:    %d" % song.channels)
    print("length:      %d rows, loop %s" % (song.length, "none" if loop is None else "to row %d" % loop))
    print("play time:   %.1f s (estimated)" % (song.play_time_ms / 1000.0))
    print("instruments: %s" % ", ".join(song.instruments))


def main(argv):
    if len(argv) == 3 and argv[0] == "render":
        render(argv[1], argv[2])
    elif len(argv) == 2 and argv[0] == "info":
        info(argv[1])
    else:
        sys.stderr.write(USAGE)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except qev.QevError as e:
        sys.stderr.write("qev: %s\n" % e)
        sys.exit(1)
