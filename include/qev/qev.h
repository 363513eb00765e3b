/*
 * qev: a tracker-music player library.
 *
 * The public C interface. It compiles as C99 and as C++; every name starts
 * with qev_ or QEV_; handles are opaque; no exception crosses it. Every
 * function takes NULL handles, NULL buffers and out-of-range values and
 * answers them with a status instead of crashing.
 *
 * A typical host:
 *
 *   qev_song* song; qev_player* player;
 *   if (qev_song_load_file("tune.qev", 0, &song) != QEV_OK) ...
 *   qev_player_create(44100, &player);
 *   qev_player_play(player, song, 0);
 *   int16_t buf[2 * 1024]; uint32_t got;
 *   while (qev_render_s16(player, buf, 1024, &got) == QEV_OK) consume(buf, got);
 *   consume(buf, got);                      (the last, shorter chunk)
 *   qev_player_free(player); qev_song_free(song);
 *
 * Thread contract. A player is rendered by one thread at a time (the audio
 * thread: qev_render_s16 / qev_render_f32). Every other function that takes
 * a player (position, levels, pause, volume, oversampling, repeat, seek,
 * mute, solo, live notes, play and stop) may be called from any other thread
 * while it renders: each takes the player's lock for its short work, and a
 * render holds it only over runs of at most 256 frames. qev_player_free must
 * not race with anything on the same player. Songs are read-only once
 * loaded: the functions that take a const qev_song* may be called from any
 * thread, and one song may be played by several players at once, because
 * qev_player_play gives the player its own copy of what playback changes.
 * Different players share nothing and may run on different threads.
 *
 * End of song. A song is over at the moment its sequencer, having played
 * every tick of the song's last row (row song length - 1), would go back to
 * the loop point, or, for a song without loop, would end. With a repeat
 * count of N, the song is over the (N + 1)-th time that happens; with
 * QEV_REPEAT_FOREVER never (a song without loop still ends). A jump command
 * that moves the position backwards does not count. A render that reaches
 * the end returns the frames before that moment and QEV_END_OF_SONG; later
 * renders return 0 frames and QEV_END_OF_SONG until the next play or seek.
 */
#ifndef QEV_QEV_H
#define QEV_QEV_H

#include <stddef.h>
#include <stdint.h>

#define QEV_VERSION_MAJOR 0
#define QEV_VERSION_MINOR 2
#define QEV_VERSION_PATCH 0

#if defined(_WIN32) && defined(QEV_SHARED)
#if defined(QEV_BUILDING)
#define QEV_API __declspec(dllexport)
#else
#define QEV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(QEV_BUILDING)
#define QEV_API __attribute__((visibility("default")))
#else
#define QEV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A player: one synthesizer and music routine, rendering one song. */
typedef struct qev_player qev_player;
/* A loaded song. */
typedef struct qev_song qev_song;

/* Results. QEV_OK and QEV_END_OF_SONG are successes; errors are negative. */
typedef int32_t qev_status;
#define QEV_OK 0
#define QEV_END_OF_SONG 1
#define QEV_ERROR_INVALID_ARGUMENT (-1)
#define QEV_ERROR_OUT_OF_MEMORY (-2)
#define QEV_ERROR_CANNOT_OPEN (-3)
#define QEV_ERROR_CANNOT_READ (-4)
#define QEV_ERROR_CANNOT_WRITE (-5)
#define QEV_ERROR_NOT_A_SONG (-6)
#define QEV_ERROR_UNSUPPORTED_VERSION (-7)
#define QEV_ERROR_DAMAGED (-8)
#define QEV_ERROR_TRUNCATED (-9)
#define QEV_ERROR_TOO_LARGE (-10)
#define QEV_ERROR_DEVICE (-11)
#define QEV_ERROR_NO_SONG (-12)
#define QEV_ERROR_TEXT (-13) /* the song text has errors: qev_last_error_message says where */

/* Sample rates a player accepts, in Hz. */
#define QEV_MIN_SAMPLE_RATE 8000
#define QEV_MAX_SAMPLE_RATE 65535
/* Most frames one render call takes. */
#define QEV_MAX_RENDER_FRAMES 16777216u
/* Most channels a song or player has. */
#define QEV_MAX_CHANNELS 32
/* Repeat setting: go round the loop for ever. */
#define QEV_REPEAT_FOREVER (-1)

/* Load flags. By default a song that ends before its last part fails with
 * QEV_ERROR_TRUNCATED (qev_last_error_message says where it ends), and bytes
 * after the song load with a warning. QEV_LOAD_LENIENT: a song that ends
 * early loads too, the missing parts at their defaults, with a warning.
 * QEV_LOAD_STRICT: bytes after the song fail as well, with
 * QEV_ERROR_DAMAGED. The two do not go together. */
#define QEV_LOAD_STRICT 0x1u
#define QEV_LOAD_LENIENT 0x2u

/* Size of the buffer behind qev_last_error_message, terminator included. */
#define QEV_ERROR_MESSAGE_SIZE 256

/* ---- Version and status ---- */

/* The library's version as (major << 16) | (minor << 8) | patch. */
QEV_API uint32_t qev_version(void);
/* The library's version as text, "major.minor.patch". */
QEV_API const char* qev_version_string(void);
/* A short English text for a status; unknown values give "unknown status". */
QEV_API const char* qev_status_string(qev_status status);
/* The system error number (errno) behind the last QEV_ERROR_CANNOT_OPEN,
 * _READ or _WRITE of this thread, or 0. */
QEV_API int32_t qev_last_system_error(void);

/* One line of English on the last call of this thread that failed: which
 * argument was wrong and its valid range ("sample_rate 96000 is outside
 * 8000..65535"), or what was wrong with a file. "" before any failure. The
 * text stays until the next failure on this thread; a call that succeeds
 * leaves it. Valid until then; never NULL; allocates nothing. */
QEV_API const char* qev_last_error_message(void);

/* ---- Probing a file ---- */

/* What a file holds, as qev_probe finds it. */
#define QEV_KIND_SONG 1        /* "qev!song" */
#define QEV_KIND_INSTRUMENT 2  /* "qev!inst" */
#define QEV_KIND_FX_SETTINGS 3 /* "qev!efex" */

typedef struct qev_probe_info {
  uint32_t size;      /* in: sizeof(qev_probe_info); out: bytes filled */
  int32_t kind;       /* QEV_KIND_ */
  int32_t version;    /* format version 0 to 27 */
  char title[65];     /* a song's title (UTF-8 or Latin-1 as stored), "" for other kinds */
  int32_t channels;   /* a song's channels 1 to 32 (stored counts above 32 read as 32), else 0 */
  int32_t rows;       /* a song's length in rows, else 0 */
  int32_t instruments; /* a song's instrument count, else 0 */
  int32_t patterns;   /* a song's pattern count, else 0 */
  int32_t loop_point; /* a song's loop row, -1 without loop or for other kinds */
} qev_probe_info;

/* Tells what size bytes at data hold from their header alone, without
 * reading instruments, patterns or samples. QEV_ERROR_NOT_A_SONG for bytes
 * of no known kind, QEV_ERROR_UNSUPPORTED_VERSION for a later version,
 * QEV_ERROR_TRUNCATED when the header itself is cut short. info->size must
 * be at least 12. Any thread; allocates nothing. */
QEV_API qev_status qev_probe(const void* data, size_t size, qev_probe_info* info);

/* ---- Songs ---- */

/* Loads a song ("qev!song", versions 0 to 27) from size bytes at data.
 * flags: 0, QEV_LOAD_LENIENT or QEV_LOAD_STRICT. On success *song is a new song to free with
 * qev_song_free; on failure *song is NULL and the status says why. */
QEV_API qev_status qev_song_load_memory(const void* data, size_t size, uint32_t flags, qev_song** song);
/* As qev_song_load_memory, from the file at path. */
QEV_API qev_status qev_song_load_file(const char* path, uint32_t flags, qev_song** song);
/* Frees a song. Players that play it keep their own copy. NULL is allowed. */
QEV_API void qev_song_free(qev_song* song);
/* The number of warnings loading gave (a file that ends early or holds
 * trailing bytes loads with the missing fields at their defaults). */
QEV_API qev_status qev_song_warning_count(const qev_song* song, uint32_t* count);
/* Warning index as one line of English text, valid while the song lives. */
QEV_API qev_status qev_song_warning(const qev_song* song, uint32_t index, const char** text);
/* The song's title (UTF-8 or Latin-1 as stored), valid while the song lives. */
QEV_API qev_status qev_song_title(const qev_song* song, const char** title);
/* The number of channels the song plays on (1 to 32). */
QEV_API qev_status qev_song_channel_count(const qev_song* song, int32_t* count);
/* The number of instruments. */
QEV_API qev_status qev_song_instrument_count(const qev_song* song, int32_t* count);
/* The name of instrument index, valid while the song lives. */
QEV_API qev_status qev_song_instrument_name(const qev_song* song, int32_t index, const char** name);
/* The song's length in rows. */
QEV_API qev_status qev_song_length(const qev_song* song, int32_t* rows);
/* The row the song goes back to at its end, or -1 for a song without loop. */
QEV_API qev_status qev_song_loop_point(const qev_song* song, int32_t* row);
/* The estimated play time of the whole song in milliseconds, following only
 * the commands that change the pace. */
QEV_API qev_status qev_song_play_time_ms(const qev_song* song, int64_t* ms);
/* Exact timing at sample_rate, found by running the sequencer without
 * rendering: *pass_frames, the frames a render from row 0 gives before the
 * song is first over (see End of song); *loop_start_frame, the frame at which
 * the loop point's row first starts to play (equal to *pass_frames for a
 * song without loop). Either pointer may be NULL. */
QEV_API qev_status qev_song_timing(const qev_song* song, uint32_t sample_rate, uint64_t* pass_frames,
                                   uint64_t* loop_start_frame);
/* The frames one more time round the loop adds at sample_rate: the
 * length with repeat count 1 less the length with 0 (0 for a song without
 * loop). The pass ends in the tick that runs off the last row, so the loop
 * point's row starts one tick later: *loop_start_frame of qev_song_timing is
 * no measure of the loop's length (a first pass that jumps over the loop row
 * even puts it after the pass's end). A song whose trips round the loop do
 * not all last alike gets its exact length for any repeat count from
 * qev_song_length_frames. */
QEV_API qev_status qev_song_loop_frames(const qev_song* song, uint32_t sample_rate, uint64_t* frames);
/* The frames a render from row 0 at sample_rate gives with repeat count
 * repeats (0 or more) before the song is over. A song that never reaches
 * its end (a jump command that loops for ever) gives QEV_ERROR_TOO_LARGE. */
QEV_API qev_status qev_song_length_frames(const qev_song* song, uint32_t sample_rate, int32_t repeats,
                                          uint64_t* frames);
/* The frame at which row (0 to length - 1) first starts to play in a render
 * from row 0 at sample_rate, as qev_song_timing finds it: where a host that
 * seeks there stands in the song's time. A row the first pass never plays
 * (jumped over) gives QEV_ERROR_INVALID_ARGUMENT; a song that never reaches
 * its end, QEV_ERROR_TOO_LARGE. */
QEV_API qev_status qev_song_row_frame(const qev_song* song, uint32_t sample_rate, int32_t row, uint64_t* frame);
/* Writes the song as a version-27 file image into a buffer that the caller
 * frees with qev_free. */
QEV_API qev_status qev_song_write(const qev_song* song, void** data, size_t* size);
/* Text flags: QEV_TEXT_STRICT makes the song text's warnings errors. */
#define QEV_TEXT_STRICT 0x1u
/* Builds a song from size bytes of song text (UTF-8, docs/song-text.md; no
 * terminator needed). A text with errors fails with QEV_ERROR_TEXT and
 * qev_last_error_message gives the first as "text:LINE:COLUMN: message",
 * with the count of the others after it. Warnings (values the engine reads
 * only in part, references that point nowhere) become the song's warnings
 * (qev_song_warning), or errors with QEV_TEXT_STRICT. A text names no
 * files here: a wave's "file" and "include" lines are errors. On success
 * *song is a new song to free with qev_song_free. Any thread; allocates. */
QEV_API qev_status qev_song_from_text(const char* text, size_t size, uint32_t flags, qev_song** song);
/* Writes the song as song text (the full form: every field that differs
 * from its default, samples included), which qev_song_from_text reads back
 * to the same song. *text is a terminated buffer of *size bytes (the
 * terminator not counted) that the caller frees with qev_free. */
QEV_API qev_status qev_song_to_text(const qev_song* song, char** text, size_t* size);
/* Frees memory that the library handed to the caller. NULL is allowed. */
QEV_API void qev_free(void* memory);

/* ---- Players ---- */

/* Creates a player rendering at sample_rate Hz (QEV_MIN_SAMPLE_RATE to
 * QEV_MAX_SAMPLE_RATE). */
QEV_API qev_status qev_player_create(uint32_t sample_rate, qev_player** player);
/* Stops and frees a player. NULL is allowed. */
QEV_API void qev_player_free(qev_player* player);
/* Plays song from row start_row (0 to length - 1), as the first time: the
 * player takes its own copy of the song's playback state, so the song may be
 * freed or played elsewhere meanwhile. Clears pause and the end of song. */
QEV_API qev_status qev_player_play(qev_player* player, const qev_song* song, int32_t start_row);
/* Jumps to row (0 to length - 1) of the song being played: the row starts
 * as qev_player_play from that row starts it, with the speeds and tick rate
 * the song has reached, and the pass count kept. The song clock
 * (qev_player_frame) then reads where that row starts in the current pass
 * of a straight render from row 0; on a song whose pace changes along the
 * way what follows is not that render's sound, nor does it take as long.
 * For an exact jump in the song's time, use qev_player_seek_frame. */
QEV_API qev_status qev_player_seek(qev_player* player, int32_t row);
/* Puts the player where a render from row 0 (the last qev_player_play of
 * this song, under the player's repeat count and settings) stands after
 * frame frames, so that the samples that follow are byte-identical to those
 * of that uninterrupted render; forwards and backwards alike. Returns
 * QEV_END_OF_SONG when the song is over at or before frame (renders then
 * give nothing, the clock stands at the end). Cost: the player keeps
 * checkpoints of its whole state about every two seconds of music that a
 * seek has walked through, within 16 MB (beyond it every other one goes,
 * and they are kept half as often); a seek restores the nearest one at or
 * before frame and renders on from there without output, so a seek to where
 * no seek has gone yet renders the music up to it once (about 10 ms per
 * minute of a typical song on one core), and a seek back within ground
 * covered renders at most two seconds of music (a few milliseconds). A
 * change of volume, oversampling, mute or solo, or a live note, drops the
 * checkpoints after the start, whose state would no longer be that of a
 * render under the new settings. */
QEV_API qev_status qev_player_seek_frame(qev_player* player, uint64_t frame);
/* Sets field (see qev_field_info) of instrument in the song the player plays,
 * with the values qev_song_set_instrument_field takes: an editor's change
 * heard at once, from the next note on (and at once where the engine reads
 * the field as the note goes), without handing the song over again and
 * seeking. The player's own copy of the song changes, not the song handle
 * it was given: set the handle too (qev_song_set_instrument_field) so that a
 * later play has the change. QEV_ERROR_NO_SONG when nothing plays. Takes the
 * render lock briefly; allocates nothing; any thread. */
QEV_API qev_status qev_player_set_instrument_field(qev_player* player, int32_t instrument, int32_t field,
                                                   int32_t value);
/* The song clock: frames since row 0 in the straight render from row 0
 * that the player is on, after any seek (pause excluded; a play from row r
 * or a row seek starts it where that row starts, see qev_player_seek). Read
 * it for the elapsed time: frame / sample rate. */
QEV_API qev_status qev_player_frame(qev_player* player, uint64_t* frame);
/* How many times the song has gone round since the play: 0 during its first
 * pass, 1 once the sequencer has run off the last row back to the loop
 * point, and so on (see End of song). */
QEV_API qev_status qev_player_passes(qev_player* player, int32_t* passes);
/* Stops the song; renders then give silence (and what the effect buses still
 * hold). */
QEV_API qev_status qev_player_stop(qev_player* player);
/* Pauses (paused nonzero) or resumes. A paused player renders silence and
 * its song does not move. */
QEV_API qev_status qev_player_pause(qev_player* player, int32_t paused);
/* Master volume, 0 to 255; 128 is full scale. */
QEV_API qev_status qev_player_set_volume(qev_player* player, int32_t volume);
/* Oscillator passes per sample = 2^shift, shift 0 to 8. */
QEV_API qev_status qev_player_set_oversample(qev_player* player, uint32_t shift);
/* How many more times the song goes round its loop: 0 plays it once (the
 * default), QEV_REPEAT_FOREVER never ends a looping song. The count is
 * looked at when a pass ends: lowered while a later pass plays (below
 * qev_player_passes), it lets that pass finish, and the song is over at its
 * end, never in the middle of a row. */
QEV_API qev_status qev_player_set_repeat(qev_player* player, int32_t repeats);
/* The current row and the tick within it. Either pointer may be NULL. */
QEV_API qev_status qev_player_position(qev_player* player, int32_t* row, int32_t* tick);
/* Levels 0 to 255 of channels 0 .. count - 1 (count at most 32); channels
 * the player does not have give 0. */
QEV_API qev_status qev_player_levels(qev_player* player, int32_t* levels, uint32_t count);
/* The number of channels the player renders. */
QEV_API qev_status qev_player_channel_count(qev_player* player, int32_t* count);

/* Renders up to frames frames of interleaved 16-bit stereo into out (2 x
 * frames values) and stores the frames rendered in *rendered. Returns
 * QEV_OK when all were rendered, QEV_END_OF_SONG when the song is over
 * (then *rendered may be below frames). Chunks of any size give the same
 * samples. */
QEV_API qev_status qev_render_s16(qev_player* player, int16_t* out, uint32_t frames, uint32_t* rendered);
/* on nonzero: qev_render_f32 gives the mix before the 16-bit saturation,
 * divided by 32768, so that what would clip at 16 bits goes beyond 1.0
 * instead and a host can lower it without loss. Default off: the exact
 * 16-bit samples / 32768. qev_render_s16 is the same either way. */
QEV_API qev_status qev_player_set_float_headroom(qev_player* player, int32_t on);
/* As qev_render_s16, as 32-bit float: each sample is exactly the 16-bit
 * sample divided by 32768, or with float headroom (see
 * qev_player_set_float_headroom) the mix before its 16-bit saturation
 * divided by 32768, values beyond -1.0 .. 1.0 kept. */
QEV_API qev_status qev_render_f32(qev_player* player, float* out, uint32_t frames, uint32_t* rendered);

/* ---- Channels: mute, solo and live notes ---- */

/* Mutes (muted nonzero) or unmutes channel 0 to 31. A muted channel still
 * runs (its commands act, it still serves as a sync or ring source) but adds
 * nothing to the mix or the effect buses. */
QEV_API qev_status qev_player_set_mute(qev_player* player, int32_t channel, int32_t muted);
/* Solos or unsolos a channel. While any channel is soloed, only the soloed
 * channels are heard. */
QEV_API qev_status qev_player_set_solo(qev_player* player, int32_t channel, int32_t solo);
/* Bit c set: channel c is heard under the current mute and solo settings. */
QEV_API qev_status qev_player_audible(qev_player* player, uint32_t* mask);
/* Plays note (a pattern note number, 0 to 119; 0 is the C of 16.35 Hz) of the playing song's instrument
 * at volume 0 to 128 on channel (0 to the player's channel count - 1), or
 * on a free channel the player chooses when channel is -1; *used (may be
 * NULL) tells which. Needs a song that is playing or paused. */
QEV_API qev_status qev_player_note_on(qev_player* player, int32_t channel, int32_t instrument, int32_t note,
                                      int32_t volume, int32_t* used);
/* Releases the note on channel. */
QEV_API qev_status qev_player_note_off(qev_player* player, int32_t channel);
/* *is_free is 1 when channel plays no note of the song or of the host. */
QEV_API qev_status qev_player_channel_free(qev_player* player, int32_t channel, int32_t* is_free);

/* ---- Events and channel state: following the music ---- */

/* Event types. */
#define QEV_EVENT_ROW 1  /* a row starts (its first tick); row is the song position */
#define QEV_EVENT_PASS 2 /* the sequencer ran off the song's last row and goes back to the loop point */
#define QEV_EVENT_END 3  /* the song is over (see End of song); nothing renders after it */
#define QEV_EVENT_NOTE 4 /* a note starts on channel: note, instrument, volume */
#define QEV_EVENT_SONG 5 /* a queued song takes over (qev_player_queue); row is its start row */

/* One event. Fields a type does not use are -1. row: the song position
 * (0 .. length - 1); for PASS and END the last row played. channel: 0 to
 * 31. note: the note 0 to 255 as the pattern names it, with the
 * sequence's transpose added (0 is the C of 16.35 Hz for an instrument of
 * base note 48). instrument: index in the song being
 * played, -1 for an instrument of another song or record. volume: the note
 * volume 0 to 255, 128 is unity. frame: the frame on the song clock at which
 * the event is heard (the first frame the change sounds in; for PASS and END
 * the frame where the pass is complete). Frames rise within one song; at a
 * QEV_EVENT_SONG the clock starts again with the queued song, and that
 * event's frame is where the new clock starts (see qev_player_queue). */
typedef struct qev_event {
  uint32_t type;
  int32_t row;
  int32_t channel;
  int32_t note;
  int32_t instrument;
  int32_t volume;
  uint64_t frame;
} qev_event;

/* How many events a player holds for its host; older ones give way. */
#define QEV_EVENT_QUEUE 4096

/* Hands over, oldest first, up to max events that the frames rendered since
 * the last call produced, and stores their number in *count. Call it again
 * while *count equals max. A player keeps at most QEV_EVENT_QUEUE events;
 * when the host does not collect them in time the oldest are dropped and
 * counted (qev_player_events_dropped). A play or seek starts with an empty
 * queue. Any thread; takes the player's lock
 * for the copy; allocates nothing. Rendering adds events without
 * allocating. */
QEV_API qev_status qev_player_events(qev_player* player, qev_event* events, uint32_t max, uint32_t* count);
/* The number of events dropped since the last call of this function, which
 * sets it back to 0. */
QEV_API qev_status qev_player_events_dropped(qev_player* player, uint64_t* dropped);

/* Envelope stages of qev_channel_state. */
#define QEV_ENVELOPE_ATTACK 0
#define QEV_ENVELOPE_DECAY 1
#define QEV_ENVELOPE_SUSTAIN 2
#define QEV_ENVELOPE_RELEASE 3
#define QEV_ENVELOPE_OFF 4
#define QEV_ENVELOPE_BUZZ 5 /* the channel runs a buzz sweep instead of an envelope */

/* What one channel does now, for meters and visualisers. The caller sets
 * size to sizeof(qev_channel_state); later versions add fields at the end
 * and fill only the first size bytes, so an older host keeps working. */
typedef struct qev_channel_state {
  uint32_t size;           /* in: bytes the caller provides; out: bytes filled */
  int32_t sounding;        /* 1 from a note's start to the end of its release */
  int32_t note;            /* pattern note 0 to 255 of the last note, -1 before any */
  int32_t instrument;      /* index in the song being played, -1 for none or another's */
  int32_t volume;          /* note volume 0 to 255, 128 is unity */
  int32_t channel_volume;  /* the song's channel volume 0 to 255, 128 is unity */
  int32_t level;           /* present output level 0 to 255, as qev_player_levels */
  int32_t pan;             /* 0 left, 64 centre, 128 right */
  int32_t pitch;           /* pitch now, 8.8 semitones (0x3000 is the C of 261.6 Hz) */
  double frequency;        /* that pitch in Hz */
  int32_t envelope_stage;  /* QEV_ENVELOPE_ */
  int32_t envelope_level;  /* 0 to 255 */
  int32_t cutoff;          /* filter cutoff 0 to 2047, -1 while the filter is off */
  int32_t fx_bus;          /* effect bus 0 to 7 the channel feeds, -1 for the dry mix */
  int32_t muted;           /* host settings: 1 or 0 */
  int32_t soloed;
  int32_t audible;         /* heard under the mute and solo settings */
} qev_channel_state;

/* Fills *state for channel 0 to 31 (channels the player does not render
 * read as silent). state->size must be at least 8. Any thread; takes the
 * player's lock; allocates nothing. */
QEV_API qev_status qev_player_channel_state(qev_player* player, int32_t channel, qev_channel_state* state);

/* ---- Sound effects and the host's mix ---- */

/* Keeps count (0 to 31) voices above the song's channels for sounds of the
 * host's own, the song's channels and the voices 32 at most; *kept (may be
 * NULL) tells how many fit. The song never touches a voice, and the song's
 * channels render exactly as without voices (a voice that is muted leaves
 * the render byte for byte as it was). Voice k is channel song channels + k:
 * mute, solo, levels, channel state and the host's volume and pan apply to
 * it. Takes effect at once and holds across plays. Any thread; takes the
 * player's lock; allocates nothing. */
QEV_API qev_status qev_player_set_voices(qev_player* player, int32_t count, int32_t* kept);
/* Plays instrument (0 to its count - 1) of source, any loaded song or an
 * instrument record from qev_instrument_load_memory, with its program and
 * envelope, at note 0 to 119 (0 is the C of 16.35 Hz for base note 48),
 * volume 0 to 128 and pan 0 to 128, on a free voice, or on the voice whose
 * note started longest ago when all sound. *voice (may be NULL) is its
 * channel. The player keeps source alive while the voice may sound; the
 * host may free its handle. QEV_ERROR_NO_SONG when the player keeps no
 * voices. A note event reports it. Any thread; takes the player's lock. */
QEV_API qev_status qev_player_sfx(qev_player* player, const qev_song* source, int32_t instrument, int32_t note,
                                  int32_t volume, int32_t pan, int32_t* voice);
/* Bends the note on voice (a channel qev_player_sfx gave) by bend 1/256
 * semitones (-24576 to 24576) from its pitch as played; 0 takes the bend
 * back. The instrument's program and vibrato go on from the bent pitch. */
QEV_API qev_status qev_player_voice_pitch(qev_player* player, int32_t voice, int32_t bend);
/* Vibrato on voice (a channel qev_player_sfx gave) at depth 0 to 255 in the
 * units of an instrument's vibrato depth (the swing is the LFO x depth / 64
 * in 1/256 semitones; the vibrato command's depths run 4 to 60), at the
 * instrument's vibrato speed, or 24 where it has none: a mod wheel. 0 takes
 * it away; the next note on the voice starts without. Any thread; takes the
 * player's lock; allocates nothing. */
QEV_API qev_status qev_player_voice_vibrato(qev_player* player, int32_t voice, int32_t depth);
/* Loads a "qev!inst" record as a song of one instrument and no rows: it
 * cannot be played, only lend instrument 0 to qev_player_sfx. Free it with
 * qev_song_free. A record that ends early fails with QEV_ERROR_TRUNCATED. */
QEV_API qev_status qev_instrument_load_memory(const void* data, size_t size, qev_song** instrument);
/* The host's volume of channel 0 to 31, 0 to 128 (128, the default, leaves
 * the song's volumes as they are), applied on top of the song's: a mixer
 * fader per channel. Holds across plays. Any thread; takes the lock. */
QEV_API qev_status qev_player_set_channel_volume(qev_player* player, int32_t channel, int32_t volume);
/* The host's pan offset of channel 0 to 31, -128 to 128 (0, the default,
 * leaves the song's pan): added to the song's pan, the sum held to 0..128. */
QEV_API qev_status qev_player_set_channel_pan(qev_player* player, int32_t channel, int32_t pan);

/* ---- Transitions ---- */

/* Longest fade, in milliseconds. */
#define QEV_MAX_FADE_MS 600000u

/* Ramps the player's output gain linearly, frame by frame, from where it
 * stands to volume (0 to 128; 128 is the output as rendered, the default)
 * over milliseconds (0 to QEV_MAX_FADE_MS; 0 sets it at once). The song
 * plays on underneath; the gain holds after the ramp (a fade to 0 stays
 * silent until the next fade) and across plays. It scales the rendered
 * frames, so qev_player_set_volume and the song's own volumes are left as
 * they are. Any thread; takes the player's lock; allocates nothing. */
QEV_API qev_status qev_player_fade(qev_player* player, uint32_t milliseconds, int32_t volume);
/* Ends the song at the end of the pass it plays now, as if the repeat count
 * had been set to the passes played so far: the render ends where that pass
 * is complete, with QEV_END_OF_SONG. qev_player_set_repeat undoes it. */
QEV_API qev_status qev_player_stop_after_pass(qev_player* player);

/* When a queued song takes over (qev_player_queue). */
#define QEV_QUEUE_AT_END 0  /* where the song is over (see End of song) */
#define QEV_QUEUE_AT_PASS 1 /* where the pass playing is complete (or the song is over) */
#define QEV_QUEUE_AT_ROW 2  /* where the next row starts (or the song is over) */

/* Queues song to follow the one playing, gapless: at the frame when says,
 * the player puts itself back as new (effect buses emptied, channels
 * silent, as qev_player_play does) and plays song from start_row (0 to its
 * length - 1). The output is then byte for byte the first song's render up
 * to that frame followed by a fresh render of song from start_row, and the
 * render call goes on with the new song in the same call. When nothing
 * plays, or the song playing is over, song starts with the next frame
 * rendered.
 *
 * The song clock, events and passes follow the song that plays: up to the
 * switch qev_player_frame counts the first song's frames and its events
 * come as in its own render (with its QEV_EVENT_END when it ends there,
 * QEV_EVENT_PASS at a pass's end); then a QEV_EVENT_SONG event (row: the
 * start row) marks the switch, and the clock starts again as a play of song
 * from start_row starts it (0 for row 0), so that its frame and those of
 * the events after it are on the new song's clock; qev_player_passes starts
 * again at 0, and seeks move within the new song only. The repeat count,
 * volume, mute, solo, fade and voices hold across the switch.
 *
 * A later call replaces a song still queued; song NULL takes it back.
 * qev_player_play and qev_player_stop take it back too; seeks keep it (it
 * takes over when the song seeked in reaches the moment, and never during
 * the seek). The player takes its own copy of song's record, so song may be
 * freed at once. Allocates (the copy, the new song's effect buses, its
 * first checkpoint) before it takes the player's lock for a short swap, so
 * that the render, which does the switch, allocates nothing; what the song
 * that played before held is freed by the next queue, play or stop. Any
 * thread. */
QEV_API qev_status qev_player_queue(qev_player* player, const qev_song* song, int32_t start_row, uint32_t when);

/* ---- Song data for pattern views ---- */

/* One pattern cell as stored. note: 0 to 119 (0 is C-0), 254 a release
 * (key off), 255 none. instrument: 0 to 254, 255 none (the channel keeps
 * its instrument). volume: 0 to 128 a volume, 0xA0 to 0xEF pan and slide
 * codes, 255 none. control: the step's control bits (slide, legato,
 * vibrato). command: the whole 16-bit command word (0 none); parameter: its
 * parameter bits, as the command's name in qev_command_text takes them. */
typedef struct qev_cell {
  int32_t note;
  int32_t instrument;
  int32_t volume;
  int32_t control;
  int32_t command;
  int32_t parameter;
} qev_cell;

/* Sets the cell at row of pattern in the song the player plays, with the
 * values qev_song_set_cell takes (note, instrument, volume and control 0 to
 * 255, command 0 to 0xFFFF; parameter ignored): an editor's change heard from
 * the next time the sequencer starts that row, without handing the song over
 * again and seeking. The player's own copy of the song changes, not the song
 * handle it was given: set the handle too (qev_song_set_cell) so that a later
 * play has the change. A cell whose command changes the song's course (a
 * jump, a break, a speed) changes it from then on, but not the length and
 * timing already taken from the song (qev_song_timing of the edited handle
 * gives the new ones). The seek checkpoints after the start are dropped (a
 * later seek by frame renders from the start). QEV_ERROR_NO_SONG when
 * nothing plays; a pattern or row outside the song, or a value outside its
 * range, gives QEV_ERROR_INVALID_ARGUMENT and changes nothing. Takes the
 * render lock briefly; allocates nothing (frees the dropped checkpoints);
 * any thread. */
QEV_API qev_status qev_player_set_cell(qev_player* player, int32_t pattern, int32_t row, const qev_cell* cell);

/* The number of entries in channel's sequence (channel 0 to channels - 1). */
QEV_API qev_status qev_song_sequence_length(const qev_song* song, int32_t channel, int32_t* entries);
/* Entry index of channel's sequence: from song position *position on, the
 * channel plays *pattern, transposed by *transpose semitones (-128 to 127),
 * until its next entry. Any pointer may be NULL. */
QEV_API qev_status qev_song_sequence_entry(const qev_song* song, int32_t channel, int32_t index, int32_t* position,
                                           int32_t* pattern, int32_t* transpose);
/* The number of patterns, and the rows of pattern (0 to count - 1). */
QEV_API qev_status qev_song_pattern_count(const qev_song* song, int32_t* count);
QEV_API qev_status qev_song_pattern_rows(const qev_song* song, int32_t pattern, int32_t* rows);
/* The cell at row of pattern. */
QEV_API qev_status qev_song_pattern_cell(const qev_song* song, int32_t pattern, int32_t row, qev_cell* cell);
/* A command word (0 to 0xFFFF) as the song text writes it ("vibrato 34",
 * or "$XXXX" for a word no command takes), into text (size bytes, cut and
 * always terminated). The song text and views share these names. */
QEV_API qev_status qev_command_text(uint32_t command, char* text, size_t size);
/* A note (0 to 255) as the song text writes it ("C-4", "C#4"), "off" for a
 * release and "---" for none. */
QEV_API qev_status qev_note_text(uint32_t note, char* text, size_t size);

/* ---- Instruments, effect buses and waves for editors ---- */

/* The records whose fields qev_field_info lists. */
#define QEV_RECORD_INSTRUMENT 0
#define QEV_RECORD_BUS 1
/* How a field's value reads (qev_field_info's kind). */
#define QEV_FIELD_NUMBER 0      /* a number in low..high */
#define QEV_FIELD_FLAGS 1       /* bits; qev_flags_text names them */
#define QEV_FIELD_NOTE 2        /* a note 0..255 ("C-4" is 48) */
#define QEV_FIELD_FILTER_MODE 3 /* 0 lowpass, 1 highpass, 2 bandpass */
#define QEV_FIELD_SOURCE 4      /* a channel 0..254, or 255 "self" */
#define QEV_FIELD_WAVE 5        /* a wave entry 0..127 (qev_song_wave) */
/* Flag sets for qev_flags_text. */
#define QEV_FLAGS_SONG 0
#define QEV_FLAGS_INSTRUMENT 1
#define QEV_FLAGS_SYNTH 2
#define QEV_FLAGS_FM 3
#define QEV_FLAGS_BUS 4
#define QEV_FLAGS_WAVE 5
/* Steps of an instrument program, effect buses, taps of a bus, wave entries. */
#define QEV_PROGRAM_STEPS 32
#define QEV_FX_BUSES 8
#define QEV_FX_TAPS 16
#define QEV_MAX_WAVES 128

/* The number of fields of a record (QEV_RECORD_INSTRUMENT or _BUS). */
QEV_API qev_status qev_field_count(int32_t record, int32_t* count);
/* Field (0 to count - 1) of a record: its name as the song text writes it
 * ("attack", "fm-harmonic", "chorus-rate"; docs/song-text.md says what each
 * means), its kind QEV_FIELD_, the range low..high a QEV_FIELD_NUMBER
 * takes, and for QEV_FIELD_FLAGS the flag set (QEV_FLAGS_, else -1). The
 * name is static. Any pointer may be NULL. The fields come in the order the
 * song text writes them; the list grows only at its end. */
QEV_API qev_status qev_field_info(int32_t record, int32_t field, const char** name, int32_t* kind, int32_t* low,
                                  int32_t* high, int32_t* flag_set);
/* value's bits as the song text names them ("pulse filter", "none"; bits
 * without a name as one hexadecimal number) into text (size bytes, cut and
 * always terminated). */
QEV_API qev_status qev_flags_text(int32_t flag_set, uint32_t value, char* text, size_t size);
/* Field (see qev_field_info) of instrument (0 to its count - 1): *value the
 * number, text (may be NULL; size bytes, cut and terminated) the value as
 * the song text writes it ("C-4", "lowpass", "self", flag words; a wave as
 * its number). */
QEV_API qev_status qev_song_instrument_field(const qev_song* song, int32_t instrument, int32_t field, int32_t* value,
                                             char* text, size_t size);
/* Program step 0 to QEV_PROGRAM_STEPS - 1 of instrument: *word the stored
 * step, text as the song text writes it ("NOP" for an empty step, "END",
 * "JUMP 3", a command's words, " +" after a step that runs with the next). */
QEV_API qev_status qev_song_instrument_program(const qev_song* song, int32_t instrument, int32_t step, int32_t* word,
                                               char* text, size_t size);
/* Field (see qev_field_info with QEV_RECORD_BUS) of effect bus 0 to 7. */
QEV_API qev_status qev_song_bus_field(const qev_song* song, int32_t bus, int32_t field, int32_t* value, char* text,
                                      size_t size);
/* The name of effect bus 0 to 7, valid while the song lives. */
QEV_API qev_status qev_song_bus_name(const qev_song* song, int32_t bus, const char** name);
/* Echo tap 0 to 15 of effect bus 0 to 7: delay in ms, gain, pan 0..128 and
 * flags (1: on). Any pointer may be NULL. */
QEV_API qev_status qev_song_bus_tap(const qev_song* song, int32_t bus, int32_t tap, int32_t* delay_ms, int32_t* gain,
                                    int32_t* pan, int32_t* flags);

/* A wave entry as qev_song_wave gives it. The caller sets size to
 * sizeof(qev_wave_info); later versions add fields at the end. */
typedef struct qev_wave_info {
  uint32_t size;        /* in: bytes the caller provides; out: bytes filled */
  uint32_t flags;       /* QEV_FLAGS_WAVE bits: loop, pingpong, no-interp, ... */
  uint32_t sample_rate; /* Hz the samples play at at the base note */
  uint32_t length;      /* samples (16-bit mono); 0 for an empty entry */
  uint32_t loop_begin;  /* first sample of the loop */
  uint32_t loop_end;    /* sample after the loop, at most length */
  int32_t base_note;    /* 8.8: note (as the song text names notes) and fine */
  const char* name;     /* its name, "" for none; valid while the song lives */
} qev_wave_info;

/* Fills *info for wave entry 0 to QEV_MAX_WAVES - 1 (info->size at least 8). */
QEV_API qev_status qev_song_wave(const qev_song* song, int32_t wave, qev_wave_info* info);
/* Copies up to max samples of wave from sample first (0 to its length) into
 * samples and stores how many in *count. */
QEV_API qev_status qev_song_wave_samples(const qev_song* song, int32_t wave, uint32_t first, int16_t* samples,
                                         uint32_t max, uint32_t* count);

/* Editing a song ------------------------------------------------------------
 * A song handle may be changed in place by the functions below; they take the
 * song without const and must not run while another thread uses the same
 * handle. A player that plays the song keeps the song as it was when played
 * (the edit copies what the player shares), so a host hands an edited song to
 * its player again (qev_player_play, then qev_player_seek_frame) to hear it.
 * None of them takes the render lock. */

/* A new song with nothing in it, as the song text gives it for
 * `channels CHANNELS`, `length ROWS`, one instrument (0, every field at its
 * default), and on every channel c one placement at position 0 of pattern c,
 * of ROWS empty rows. channels 1 to 32, rows 1 to 1024. Allocates; free it
 * with qev_song_free. */
QEV_API qev_status qev_song_create(int32_t channels, int32_t rows, qev_song** song);
/* Sets the cell at row of pattern (as qev_song_pattern_cell reads it):
 * note, instrument, volume and control are bytes (0 to 255; note 254 a
 * release, 255 none; instrument and volume 255 none), command the whole
 * 16-bit word (0 none); parameter is ignored. May allocate (a copy of the
 * song when a player shares it). */
QEV_API qev_status qev_song_set_cell(qev_song* song, int32_t pattern, int32_t row, const qev_cell* cell);
/* Sets field (see qev_field_info, QEV_RECORD_INSTRUMENT) of instrument (0 to
 * its count - 1) to value, the number qev_song_instrument_field gives: a
 * field's low..high (a note 0..255, a filter mode, a source 255 for "self",
 * a wave entry), or for a QEV_FIELD_FLAGS field any bits 0 to 0x7FFFFFFF
 * its member holds. The units are the song text's (docs/song-text.md). A value
 * outside gives QEV_ERROR_INVALID_ARGUMENT and changes nothing. May allocate
 * (a copy of the song when a player shares it). */
QEV_API qev_status qev_song_set_instrument_field(qev_song* song, int32_t instrument, int32_t field, int32_t value);
/* Adds a pattern of rows empty rows (1 to 1024; no note, no instrument, no
 * volume, no command) after the song's patterns; *pattern its index. At most
 * 65535 patterns. Allocates. */
QEV_API qev_status qev_song_add_pattern(qev_song* song, int32_t rows, int32_t* pattern);
/* One placement of a channel's sequence, as qev_song_sequence_entry reads it:
 * from song position position (0 to 65535) on, the channel plays pattern (0
 * to the pattern count - 1), transposed by transpose semitones (-128 to
 * 127), until the next placement. */
typedef struct qev_sequence_entry {
  int32_t position;
  int32_t pattern;
  int32_t transpose;
} qev_sequence_entry;
/* Replaces channel's sequence (channel 0 to channels - 1) with entries
 * placements of list (0 to 65535; list may be NULL for none), their
 * positions strictly rising. Anything out of range gives
 * QEV_ERROR_INVALID_ARGUMENT and changes nothing. Allocates. */
QEV_API qev_status qev_song_set_sequence(qev_song* song, int32_t channel, int32_t entries,
                                         const qev_sequence_entry* list);

#ifdef __cplusplus
}
#endif

#endif /* QEV_QEV_H */
