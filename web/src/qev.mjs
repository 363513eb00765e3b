// The player library, built for WebAssembly, behind a small JavaScript face.
//
// One module serves Node, the page and the audio worklet, so it uses nothing
// that any of them lacks: no fetch, no TextDecoder, no timers. Instantiation
// is synchronous once the WebAssembly.Module is compiled, which lets the
// worklet build its own instance from a module the page compiled.
//
//   const qev = await loadQev(bytesOrUrl);          // or instantiateQev(module)
//   const song = qev.loadSong(bytes);               // throws QevError
//   const player = qev.createPlayer(44100, 8192);   // a QevRenderer
//   player.play(song); player.renderS16(8192) ...
//
// QevRenderer renders on demand, for Node and the audio worklet; the class
// that plays into an AudioContext is QevPlayer in qev-player.mjs.

export const OK = 0;
export const END_OF_SONG = 1;
export const ERROR_INVALID_ARGUMENT = -1;
export const ERROR_OUT_OF_MEMORY = -2;
export const ERROR_NOT_A_SONG = -6;
export const ERROR_NO_SONG = -12;
export const MIN_SAMPLE_RATE = 8000;
export const MAX_SAMPLE_RATE = 65535;
export const MAX_CHANNELS = 32;
export const REPEAT_FOREVER = -1;
export const LOAD_STRICT = 1;
export const LOAD_LENIENT = 2;
export const KINDS = ['', 'song', 'instrument', 'fx-settings'];
export const EVENT_ROW = 1;
export const EVENT_PASS = 2;
export const EVENT_END = 3;
export const EVENT_NOTE = 4;
export const EVENT_SONG = 5;
export const EVENT_TYPES = ['', 'row', 'pass', 'end', 'note', 'song'];
// When a queued song takes over: the song playing is over, its pass is
// complete, its next row starts.
export const QUEUE_AT_END = 0;
export const QUEUE_AT_PASS = 1;
export const QUEUE_AT_ROW = 2;
export const RECORD_INSTRUMENT = 0;
export const RECORD_BUS = 1;
export const FLAGS_SONG = 0;
export const FLAGS_INSTRUMENT = 1;
export const FLAGS_SYNTH = 2;
export const FLAGS_FM = 3;
export const FLAGS_BUS = 4;
export const FLAGS_WAVE = 5;
export const PROGRAM_STEPS = 32;
export const FX_BUSES = 8;
export const FX_TAPS = 16;
export const MAX_WAVES = 128;
const TEXT_BYTES = 256;
// How a field's value reads (Qev.fieldInfo's kind), by the library's number.
export const FIELD_KINDS = ['number', 'flags', 'note', 'filter-mode', 'source', 'wave'];
export const ENVELOPE_STAGES = ['attack', 'decay', 'sustain', 'release', 'off', 'buzz'];
// Sizes of the C records qev_event and qev_channel_state.
const EVENT_BYTES = 32;
const EVENT_SLOTS = 256;
const CHANNEL_STATE_BYTES = 80;

// A status below zero from the library, with its text.
export class QevError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'QevError';
    this.status = status;
  }
}

// Compiles the library from a URL, a file path (Node), bytes, or passes a
// compiled module through.
export async function compileQev(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof fetch === 'function' && !(typeof process === 'object' && process.versions && process.versions.node)) {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`cannot load ${source}: HTTP ${response.status}`);
    // Compiled while it downloads, and the browser keeps the compiled code
    // with the cached response; that needs the module served as
    // application/wasm, so any other type takes the slower way.
    if (typeof WebAssembly.compileStreaming === 'function' &&
        (response.headers.get('Content-Type') || '').split(';')[0].trim() === 'application/wasm') {
      return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
  }
  const { readFile } = await import('node:fs/promises');
  return WebAssembly.compile(await readFile(source));
}

export async function loadQev(source) {
  return instantiateQev(await compileQev(source));
}

// Text the library hands out: UTF-8 where the bytes are valid UTF-8, else
// Latin-1 (song titles and names are stored either way).
// A string as UTF-8 bytes (the module may run where TextEncoder is missing).
export function encodeText(text) {
  const out = [];
  for (const ch of String(text)) {
    const c = ch.codePointAt(0);
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xC0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return Uint8Array.from(out);
}

export function decodeText(bytes) {
  let out = '';
  let i = 0;
  let valid = true;
  const codes = [];
  while (i < bytes.length) {
    const b = bytes[i];
    let cp = -1;
    let n = 0;
    if (b < 0x80) { cp = b; n = 1; }
    else if (b >= 0xc2 && b < 0xe0) { cp = b & 0x1f; n = 2; }
    else if (b >= 0xe0 && b < 0xf0) { cp = b & 0x0f; n = 3; }
    else if (b >= 0xf0 && b < 0xf5) { cp = b & 0x07; n = 4; }
    if (cp < 0 || i + n > bytes.length) { valid = false; break; }
    for (let k = 1; k < n; k++) {
      const c = bytes[i + k];
      if ((c & 0xc0) !== 0x80) { valid = false; break; }
      cp = (cp << 6) | (c & 0x3f);
    }
    if (!valid) break;
    const least = [0, 0, 0x80, 0x800, 0x10000][n];
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) { valid = false; break; }
    codes.push(cp);
    i += n;
  }
  if (!valid) {
    codes.length = 0;
    for (const b of bytes) codes.push(b);
  }
  for (let k = 0; k < codes.length; k += 4096) out += String.fromCodePoint(...codes.slice(k, k + 4096));
  return out;
}

export function instantiateQev(module) {
  let instance = null;
  const imports = {};
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.kind !== 'function') continue;
    let fn;
    if (imp.name === 'emscripten_notify_memory_growth') {
      // Views are checked against the memory's buffer before every use.
      fn = () => {};
    } else if (imp.name === 'proc_exit') {
      fn = (code) => { throw new QevError(ERROR_INVALID_ARGUMENT, `the library stopped (exit ${code})`); };
    } else {
      fn = () => { throw new QevError(ERROR_INVALID_ARGUMENT, `the library called ${imp.module}.${imp.name}, which this host lacks`); };
    }
    (imports[imp.module] ??= {})[imp.name] = fn;
  }
  instance = new WebAssembly.Instance(module, imports);
  if (instance.exports._initialize) instance.exports._initialize();
  return new Qev(instance.exports);
}

class Qev {
  constructor(exports) {
    this.x = exports;
    this.memory = exports.memory;
    // Room for the out-values of the calls: 8-byte words and 32 levels.
    this.heapBuffer = null;
    this.scratch = exports.malloc(64 + 4 * MAX_CHANNELS);
    if (this.scratch === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
  }

  get version() { return this.string(this.x.qev_version_string()); }

  statusText(status) { return this.string(this.x.qev_status_string(status)); }

  // A status below zero throws, with the library's own line on what was
  // wrong ("sample_rate 96000 is outside 8000..65535") when it gave one.
  check(status, what) {
    if (status < 0) {
      const detail = this.string(this.x.qev_last_error_message());
      let message = what ? `${what}: ${this.statusText(status)}` : this.statusText(status);
      if (detail) message += `: ${detail}`;
      const error = new QevError(status, message);
      error.detail = detail;
      throw error;
    }
    return status;
  }

  // What bytes hold, from their header alone: { kind: 'song' | 'instrument'
  // | 'fx-settings', version, title, channels, rows, instruments, patterns,
  // loopPoint }. Throws a QevError for bytes of no known kind.
  probe(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
    const ptr = this.x.malloc(Math.max(1, data.length) + 104);
    if (ptr === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      const info = ptr;
      const at = ptr + 104;
      this.u8().set(data, at);
      this.heap().heapU32[info >>> 2] = 100;
      this.check(this.x.qev_probe(at, data.length, info), 'cannot probe');
      const heap = this.u8();
      let end = info + 12;
      while (end < info + 77 && heap[end] !== 0) end++;
      return {
        kind: KINDS[this.i32(info + 4)] ?? 'unknown', version: this.i32(info + 8),
        title: decodeText(heap.slice(info + 12, end)), channels: this.i32(info + 80), rows: this.i32(info + 84),
        instruments: this.i32(info + 88), patterns: this.i32(info + 92), loopPoint: this.i32(info + 96),
      };
    } finally {
      this.x.free(ptr);
    }
  }

  // Views on the memory, remade only when it has grown (which replaces its
  // buffer), so that calls in the render path make no garbage.
  heap() {
    const b = this.memory.buffer;
    if (this.heapBuffer !== b) {
      this.heapBuffer = b;
      this.heapU8 = new Uint8Array(b);
      this.heapI32 = new Int32Array(b);
      this.heapU32 = new Uint32Array(b);
    }
    return this;
  }
  u8() { return this.heap().heapU8; }
  i32(ptr) { return this.heap().heapI32[ptr >>> 2]; }
  u32(ptr) { return this.heap().heapU32[ptr >>> 2]; }
  // A 64-bit count of frames as a Number: exact below 2^53 frames, which is
  // over 5,000 years at the highest rate.
  u64(ptr) { const h = this.heap().heapU32; return h[ptr >>> 2] + h[(ptr >>> 2) + 1] * 4294967296; }
  ptrAt(ptr) { return this.heap().heapU32[ptr >>> 2]; }

  string(ptr) {
    if (ptr === 0) return '';
    const heap = this.u8();
    let end = ptr;
    while (heap[end] !== 0) end++;
    return decodeText(heap.subarray(ptr, end));
  }

  // The fields of an instrument (RECORD_INSTRUMENT) or an effect bus
  // (RECORD_BUS) as the song text names them, in its order.
  fields(record = RECORD_INSTRUMENT) {
    this.check(this.x.qev_field_count(record, this.scratch));
    const out = [];
    for (let f = 0, n = this.i32(this.scratch); f < n; f++) {
      this.check(this.x.qev_field_info(record, f, this.scratch, 0, 0, 0, 0));
      out.push(this.string(this.ptrAt(this.scratch)));
    }
    return out;
  }

  // The fields of a record with how they read: [{ name, kind, low, high,
  // flagSet }], kind one of FIELD_KINDS ('number', 'flags', 'note',
  // 'filter-mode', 'source', 'wave'), flagSet FLAGS_* or -1.
  fieldInfo(record = RECORD_INSTRUMENT) {
    this.check(this.x.qev_field_count(record, this.scratch));
    const out = [];
    const s = this.scratch;
    for (let f = 0, n = this.i32(s); f < n; f++) {
      this.check(this.x.qev_field_info(record, f, s, s + 4, s + 8, s + 12, s + 16));
      out.push({ name: this.string(this.ptrAt(s)), kind: FIELD_KINDS[this.i32(s + 4)] ?? 'number',
        low: this.i32(s + 8), high: this.i32(s + 12), flagSet: this.i32(s + 16) });
    }
    return out;
  }

  // value's bits as the song text names them (flagSet: FLAGS_*).
  flagsText(flagSet, value) {
    return this.withText((text) => this.check(this.x.qev_flags_text(flagSet, value >>> 0, text, TEXT_BYTES)));
  }

  // Runs fill(text) with a buffer for words and returns them.
  withText(fill) {
    const text = this.x.malloc(TEXT_BYTES);
    if (text === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      fill(text);
      return this.string(text);
    } finally {
      this.x.free(text);
    }
  }

  // A song from song text (a string): a QevError with the first error's
  // line ("text:LINE:COLUMN: message") when it has errors. strict makes
  // warnings errors. The page's editor reads its text through this.
  songFromText(text, strict = false) {
    const bytes = encodeText(text);
    const ptr = this.x.malloc(Math.max(1, bytes.length));
    if (ptr === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      this.u8().set(bytes, ptr);
      this.check(this.x.qev_song_from_text(ptr, bytes.length, strict ? 1 : 0, this.scratch), 'cannot read the song text');
      return new QevSong(this, this.ptrAt(this.scratch));
    } finally {
      this.x.free(ptr);
    }
  }

  // Loads a song from its bytes; a QevError tells why when they are not one.
  // flags: 0, LOAD_LENIENT (a song cut short loads with its missing parts
  // at their defaults) or LOAD_STRICT.
  loadSong(bytes, flags = 0) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
    const ptr = this.x.malloc(Math.max(1, data.length));
    if (ptr === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      this.u8().set(data, ptr);
      const out = this.scratch;
      const status = this.x.qev_song_load_memory(ptr, data.length, flags, out);
      this.check(status);
      return new QevSong(this, this.ptrAt(out));
    } finally {
      this.x.free(ptr);
    }
  }

  // A "qev!inst" record as a song of one instrument and no rows, to lend
  // instrument 0 to a player's sfx().
  loadInstrument(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
    const ptr = this.x.malloc(Math.max(1, data.length));
    if (ptr === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      this.u8().set(data, ptr);
      this.check(this.x.qev_instrument_load_memory(ptr, data.length, this.scratch));
      return new QevSong(this, this.ptrAt(this.scratch));
    } finally {
      this.x.free(ptr);
    }
  }

  // A note (0 to 255) as the song text writes it: "C-4", "off" for a
  // release, "---" for none.
  noteText(note) {
    this.check(this.x.qev_note_text(note, this.scratch, 40));
    return this.string(this.scratch);
  }

  // A command word (0 to 0xFFFF) as the song text names it ("vibrato 34").
  commandText(command) {
    this.check(this.x.qev_command_text(command, this.scratch, 40));
    return this.string(this.scratch);
  }

  // A new song with nothing in it: `channels` channels (1 to 32), each
  // playing its own pattern of `rows` empty rows (1 to 1024), and one
  // instrument at its defaults; what the song compiler makes of that text.
  createSong(channels = 4, rows = 64) {
    this.check(this.x.qev_song_create(channels, rows, this.scratch), 'cannot make a song');
    return new QevSong(this, this.ptrAt(this.scratch));
  }

  // A player at sampleRate that renders up to maxFrames frames per call into
  // a buffer of its own, made here once.
  createPlayer(sampleRate, maxFrames = 8192) {
    const status = this.x.qev_player_create(sampleRate, this.scratch);
    this.check(status, `cannot create a player at ${sampleRate} Hz`);
    return new QevRenderer(this, this.ptrAt(this.scratch), maxFrames);
  }
}

export class QevSong {
  constructor(qev, handle) {
    this.qev = qev;
    this.handle = handle;
  }

  int(fn) {
    const q = this.qev;
    q.check(fn(this.handle, q.scratch));
    return q.i32(q.scratch);
  }

  // Title, channel and instrument counts and names, length in rows, loop
  // point (-1 for none) and the estimated play time of one pass.
  info() {
    const q = this.qev;
    const x = q.x;
    q.check(x.qev_song_title(this.handle, q.scratch));
    const title = q.string(q.ptrAt(q.scratch));
    const instruments = [];
    const count = this.int(x.qev_song_instrument_count);
    for (let i = 0; i < count; i++) {
      q.check(x.qev_song_instrument_name(this.handle, i, q.scratch));
      instruments.push(q.string(q.ptrAt(q.scratch)));
    }
    q.check(x.qev_song_play_time_ms(this.handle, q.scratch));
    const playTimeMs = Number(new BigInt64Array(q.memory.buffer, q.scratch, 1)[0]);
    return {
      title,
      channels: this.int(x.qev_song_channel_count),
      instruments,
      length: this.int(x.qev_song_length),
      loopPoint: this.int(x.qev_song_loop_point),
      playTimeMs,
    };
  }

  // What loading had to say of the bytes (a song cut short, bytes after
  // it), one line each.
  warnings() {
    const q = this.qev;
    const out = [];
    q.check(q.x.qev_song_warning_count(this.handle, q.scratch));
    for (let i = 0, n = q.u32(q.scratch); i < n; i++) {
      q.check(q.x.qev_song_warning(this.handle, i, q.scratch + 8));
      out.push(q.string(q.ptrAt(q.scratch + 8)));
    }
    return out;
  }

  // Exact timing at sampleRate, walked without rendering: passFrames, the
  // frames of one pass from row 0; loopStartFrame, where the loop point's row
  // first starts (passFrames for a song without loop).
  timing(sampleRate) {
    const q = this.qev;
    q.check(q.x.qev_song_timing(this.handle, sampleRate, q.scratch, q.scratch + 8), 'cannot time the song');
    return { passFrames: q.u64(q.scratch), loopStartFrame: q.u64(q.scratch + 8) };
  }

  // Frames a render from row 0 gives with `repeats` trips round the loop.
  lengthFrames(sampleRate, repeats = 0) {
    const q = this.qev;
    q.check(q.x.qev_song_length_frames(this.handle, sampleRate, repeats, q.scratch), 'cannot time the song');
    return q.u64(q.scratch);
  }

  // The frame at which row first starts in a render from row 0, or -1 for a
  // row the first pass jumps over.
  rowFrame(sampleRate, row) {
    const q = this.qev;
    const status = q.x.qev_song_row_frame(this.handle, sampleRate, row, q.scratch);
    if (status === ERROR_INVALID_ARGUMENT) return -1;
    q.check(status, 'cannot time the song');
    return q.u64(q.scratch);
  }

  // The channel's order: [{ position, pattern, transpose }].
  sequence(channel) {
    const q = this.qev;
    q.check(q.x.qev_song_sequence_length(this.handle, channel, q.scratch));
    const out = [];
    for (let i = 0, n = q.i32(q.scratch); i < n; i++) {
      q.check(q.x.qev_song_sequence_entry(this.handle, channel, i, q.scratch, q.scratch + 4, q.scratch + 8));
      out.push({ position: q.i32(q.scratch), pattern: q.i32(q.scratch + 4), transpose: q.i32(q.scratch + 8) });
    }
    return out;
  }

  // The rows of a pattern: [{ note, instrument, volume, control, command,
  // parameter, text }] with the command named as the song text names it.
  pattern(index) {
    const q = this.qev;
    q.check(q.x.qev_song_pattern_rows(this.handle, index, q.scratch));
    const rows = q.i32(q.scratch);
    const out = [];
    for (let r = 0; r < rows; r++) out.push(this.cell(index, r));
    return out;
  }

  // One cell of a pattern, as pattern() gives it.
  cell(index, row) {
    const q = this.qev;
    q.check(q.x.qev_song_pattern_cell(this.handle, index, row, q.scratch));
    const cell = {
      note: q.i32(q.scratch), instrument: q.i32(q.scratch + 4), volume: q.i32(q.scratch + 8),
      control: q.i32(q.scratch + 12), command: q.i32(q.scratch + 16), parameter: q.i32(q.scratch + 20),
    };
    if (cell.command) q.check(q.x.qev_command_text(cell.command, q.scratch + 24, 40));
    cell.text = cell.command ? q.string(q.scratch + 24) : '';
    return cell;
  }

  // The song as song text (a string), which songFromText reads back.
  toText() {
    const q = this.qev;
    q.check(q.x.qev_song_to_text(this.handle, q.scratch, q.scratch + 4), 'cannot write the song text');
    const ptr = q.ptrAt(q.scratch);
    try {
      return decodeText(q.u8().subarray(ptr, ptr + q.u32(q.scratch + 4)));
    } finally {
      q.x.qev_free(ptr);
    }
  }

  // Instrument index as { field: value } with the fields the song text
  // names ('attack', 'fm-harmonic', ...), its name and its 32 program
  // steps; text = true gives each value as the song text writes it.
  instrumentFields(index, text = false) {
    const q = this.qev;
    const out = this.fieldsOf(q.x.qev_song_instrument_field, RECORD_INSTRUMENT, index, text);
    q.check(q.x.qev_song_instrument_name(this.handle, index, q.scratch));
    out.name = q.string(q.ptrAt(q.scratch));
    out.program = [];
    for (let step = 0; step < PROGRAM_STEPS; step++) {
      const words = q.withText((t) => q.check(q.x.qev_song_instrument_program(this.handle, index, step, q.scratch, t, TEXT_BYTES)));
      out.program.push(text ? words : q.i32(q.scratch));
    }
    return out;
  }

  // Effect bus 0 to 7 as { field: value } (see instrumentFields), its name and
  // taps: 16 of { delayMs, gain, pan, flags }.
  bus(index, text = false) {
    const q = this.qev;
    const out = this.fieldsOf(q.x.qev_song_bus_field, RECORD_BUS, index, text);
    q.check(q.x.qev_song_bus_name(this.handle, index, q.scratch));
    out.name = q.string(q.ptrAt(q.scratch));
    out.taps = [];
    for (let t = 0; t < FX_TAPS; t++) {
      q.check(q.x.qev_song_bus_tap(this.handle, index, t, q.scratch, q.scratch + 4, q.scratch + 8, q.scratch + 12));
      out.taps.push({ delayMs: q.i32(q.scratch), gain: q.i32(q.scratch + 4), pan: q.i32(q.scratch + 8), flags: q.i32(q.scratch + 12) });
    }
    return out;
  }

  fieldsOf(fn, record, index, text) {
    const q = this.qev;
    const out = {};
    q.fields(record).forEach((name, f) => {
      const words = q.withText((t) => q.check(fn(this.handle, index, f, q.scratch, t, TEXT_BYTES)));
      out[name] = text ? words : q.i32(q.scratch);
    });
    return out;
  }

  // Wave entry 0 to 127: { flags, flagWords, sampleRate, length, loopBegin,
  // loopEnd, baseNote (8.8), name }, and samples (an Int16Array) on request.
  wave(index, samples = false) {
    const q = this.qev;
    const p = q.x.malloc(32);
    if (p === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      q.heap().heapU32[p >>> 2] = 32;
      q.check(q.x.qev_song_wave(this.handle, index, p));
      const out = {
        flags: q.u32(p + 4), sampleRate: q.u32(p + 8), length: q.u32(p + 12), loopBegin: q.u32(p + 16),
        loopEnd: q.u32(p + 20), baseNote: q.i32(p + 24), name: q.string(q.ptrAt(p + 28)),
      };
      out.flagWords = q.flagsText(FLAGS_WAVE, out.flags);
      if (samples) {
        const buf = q.x.malloc(Math.max(2, 2 * out.length));
        if (buf === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
        try {
          q.check(q.x.qev_song_wave_samples(this.handle, index, 0, buf, out.length, q.scratch));
          out.samples = new Int16Array(q.memory.buffer.slice(buf, buf + 2 * q.u32(q.scratch)));
        } finally {
          q.x.free(buf);
        }
      }
      return out;
    } finally {
      q.x.free(p);
    }
  }

  // Sets the cell at row of pattern: { note, instrument, volume, control,
  // command } as pattern() gives them (a field left out is none: note and
  // instrument and volume 255, control and command 0).
  setCell(index, row, cell) {
    const q = this.qev;
    const words = [cell.note ?? 255, cell.instrument ?? 255, cell.volume ?? 255, cell.control ?? 0, cell.command ?? 0, 0];
    const heap = q.heap().heapI32;
    for (let i = 0; i < words.length; i++) heap[(q.scratch >>> 2) + i] = words[i];
    q.check(q.x.qev_song_set_cell(this.handle, index, row, q.scratch), 'cannot change the cell');
  }

  // Sets field (its index in fieldInfo(), or its name) of instrument index
  // to value, the number instrumentFields() gives; a QevError says why a
  // value is refused, and the song stays as it was.
  setInstrumentField(index, field, value) {
    const q = this.qev;
    const f = typeof field === 'string' ? q.fields(RECORD_INSTRUMENT).indexOf(field) : field;
    if (f < 0) throw new QevError(ERROR_INVALID_ARGUMENT, `no instrument field is called “${field}”`);
    q.check(q.x.qev_song_set_instrument_field(this.handle, index, f, value | 0), 'cannot change the instrument');
  }

  // The number of patterns.
  patternCount() {
    const q = this.qev;
    q.check(q.x.qev_song_pattern_count(this.handle, q.scratch));
    return q.i32(q.scratch);
  }

  // Adds a pattern of rows empty rows after the others; returns its index.
  addPattern(rows = 64) {
    const q = this.qev;
    q.check(q.x.qev_song_add_pattern(this.handle, rows, q.scratch), 'cannot add a pattern');
    return q.i32(q.scratch);
  }

  // Replaces channel's order with entries [{ position, pattern, transpose }],
  // positions rising.
  setSequence(channel, entries) {
    const q = this.qev;
    const ptr = q.x.malloc(Math.max(1, entries.length) * 12);
    if (ptr === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    try {
      const heap = q.heap().heapI32;
      entries.forEach((e, i) => {
        heap[(ptr >>> 2) + 3 * i] = e.position;
        heap[(ptr >>> 2) + 3 * i + 1] = e.pattern;
        heap[(ptr >>> 2) + 3 * i + 2] = e.transpose ?? 0;
      });
      q.check(q.x.qev_song_set_sequence(this.handle, channel, entries.length, ptr), 'cannot change the order');
    } finally {
      q.x.free(ptr);
    }
  }

  // The song as a .qev file (the library's song writer), a Uint8Array.
  write() {
    const q = this.qev;
    q.check(q.x.qev_song_write(this.handle, q.scratch, q.scratch + 4), 'cannot write the song');
    const ptr = q.ptrAt(q.scratch);
    const size = q.u32(q.scratch + 4);
    const bytes = q.u8().slice(ptr, ptr + size);
    q.x.qev_free(ptr);
    return bytes;
  }

  free() {
    if (this.handle) this.qev.x.qev_song_free(this.handle);
    this.handle = 0;
  }
}

// A player of the library, rendering when asked: what Node and the audio
// worklet drive.
export class QevRenderer {
  constructor(qev, handle, maxFrames) {
    this.qev = qev;
    this.handle = handle;
    this.maxFrames = maxFrames;
    this.status = OK;
    // Four bytes a frame is enough for 16-bit stereo; float takes eight.
    this.buffer = qev.x.malloc(8 * maxFrames);
    this.levelsPtr = qev.scratch + 64;
    if (this.buffer === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
    this.views = { memory: null, s16: null, f32: null, levels: null };
    // Room for a batch of events and one channel state record.
    this.records = qev.x.malloc(EVENT_BYTES * EVENT_SLOTS + CHANNEL_STATE_BYTES);
    if (this.records === 0) throw new QevError(ERROR_OUT_OF_MEMORY, 'out of memory');
  }

  // Views on the render buffer and the levels, remade only when the memory
  // has grown.
  refresh() {
    const b = this.qev.memory.buffer;
    const v = this.views;
    if (v.memory !== b) {
      v.memory = b;
      v.s16 = new Int16Array(b, this.buffer, 2 * this.maxFrames);
      v.f32 = new Float32Array(b, this.buffer, 2 * this.maxFrames);
      v.levels = new Int32Array(b, this.levelsPtr, MAX_CHANNELS);
    }
    return v;
  }

  call(status, what) { return this.qev.check(status, what); }

  play(song, startRow = 0) { this.status = OK; this.call(this.qev.x.qev_player_play(this.handle, song.handle, startRow), 'cannot play'); }
  // Starts row `row` as a play from that row starts it (the song's current
  // speeds kept); frame() then reads where that row starts in a render from
  // row 0.
  seek(row) { this.status = OK; this.call(this.qev.x.qev_player_seek(this.handle, row), 'cannot seek'); }
  // Puts the player exactly where a render from row 0 (under the repeat
  // count) stands after `frame` frames: what follows is the same sound, to
  // the sample. status becomes END_OF_SONG when the song is over by then.
  seekFrame(frame) {
    const f = BigInt(Math.max(0, Math.floor(frame)));
    this.status = this.call(this.qev.x.qev_player_seek_frame(this.handle, f), 'cannot seek');
    return this.status;
  }
  // The song clock: frames since row 0 of a render from row 0, after any
  // seek, pause excluded; divided by the sample rate, the elapsed time.
  frame() {
    const q = this.qev;
    this.call(q.x.qev_player_frame(this.handle, q.scratch));
    return q.u64(q.scratch);
  }
  // Times the song has gone round since the play (0 in its first pass).
  // Lowering the repeat count below it lets the pass being played finish.
  passes() {
    const q = this.qev;
    this.call(q.x.qev_player_passes(this.handle, q.scratch));
    return q.i32(q.scratch);
  }
  // renderF32 gives the mix before its 16-bit saturation / 32768, values
  // beyond -1 .. 1 kept, instead of the 16-bit samples / 32768.
  // Sets a field (index or name) of an instrument of the playing song, heard
  // from its next note, without a seek (see qev_player_set_instrument_field).
  setInstrumentField(instrument, field, value) {
    const q = this.qev;
    const f = typeof field === 'string' ? q.fields(RECORD_INSTRUMENT).indexOf(field) : field;
    if (f < 0) throw new QevError(ERROR_INVALID_ARGUMENT, `no instrument field is called “${field}”`);
    this.call(q.x.qev_player_set_instrument_field(this.handle, instrument, f, value | 0), 'cannot change the instrument');
  }
  // Sets the cell at row of pattern in the playing song (fields as
  // QevSong.setCell takes them), heard the next time the row plays, without
  // a seek (see qev_player_set_cell).
  setCell(pattern, row, cell) {
    const q = this.qev;
    const words = [cell.note ?? 255, cell.instrument ?? 255, cell.volume ?? 255, cell.control ?? 0, cell.command ?? 0, 0];
    const heap = q.heap().heapI32;
    for (let i = 0; i < words.length; i++) heap[(q.scratch >>> 2) + i] = words[i];
    this.call(q.x.qev_player_set_cell(this.handle, pattern, row, q.scratch), 'cannot change the cell');
  }
  setFloatHeadroom(on) { this.call(this.qev.x.qev_player_set_float_headroom(this.handle, on ? 1 : 0)); }
  stop() { this.call(this.qev.x.qev_player_stop(this.handle)); }
  pause(paused) { this.call(this.qev.x.qev_player_pause(this.handle, paused ? 1 : 0)); }
  setVolume(volume) { this.call(this.qev.x.qev_player_set_volume(this.handle, volume)); }
  setRepeat(repeats) { this.call(this.qev.x.qev_player_set_repeat(this.handle, repeats)); }

  // Mute and solo by channel (0 to 31); audible() is the mask of the
  // channels heard under both.
  setMute(channel, muted) { this.call(this.qev.x.qev_player_set_mute(this.handle, channel, muted ? 1 : 0), 'cannot mute'); }
  setSolo(channel, solo) { this.call(this.qev.x.qev_player_set_solo(this.handle, channel, solo ? 1 : 0), 'cannot solo'); }
  audible() {
    const q = this.qev;
    this.call(q.x.qev_player_audible(this.handle, q.scratch));
    return q.u32(q.scratch);
  }

  // Live notes: note (0 to 119) of the song's instrument at volume 0 to 128
  // on channel, or on a free one the player picks when channel is -1;
  // returns the channel used.
  noteOn(channel, instrument, note, volume = 128) {
    const q = this.qev;
    this.call(q.x.qev_player_note_on(this.handle, channel, instrument, note, volume, q.scratch), 'cannot play the note');
    return q.i32(q.scratch);
  }
  // Sound effects: keep count voices above the song's channels (returns
  // how many fit), play instrument of any song on one (returns its channel),
  // bend its pitch in 1/256 semitones.
  setVoices(count) {
    const q = this.qev;
    this.call(q.x.qev_player_set_voices(this.handle, count, q.scratch), 'cannot keep voices');
    return q.i32(q.scratch);
  }
  sfx(source, instrument, note, volume = 128, pan = 64) {
    const q = this.qev;
    this.call(q.x.qev_player_sfx(this.handle, source.handle, instrument, note, volume, pan, q.scratch), 'cannot play the effect');
    return q.i32(q.scratch);
  }
  voicePitch(voice, bend) { this.call(this.qev.x.qev_player_voice_pitch(this.handle, voice, bend), 'cannot bend the voice'); }
  voiceVibrato(voice, depth) { this.call(this.qev.x.qev_player_voice_vibrato(this.handle, voice, depth), 'cannot set the vibrato of the voice'); }
  // The host's volume (0 to 128) and pan offset (-128 to 128) of a channel,
  // on top of the song's.
  setChannelVolume(channel, volume) { this.call(this.qev.x.qev_player_set_channel_volume(this.handle, channel, volume), 'cannot set the volume'); }
  setChannelPan(channel, pan) { this.call(this.qev.x.qev_player_set_channel_pan(this.handle, channel, pan), 'cannot set the pan'); }

  // Ramps the output linearly to volume (0 to 128) over milliseconds.
  fade(milliseconds, volume = 0) { this.call(this.qev.x.qev_player_fade(this.handle, milliseconds, volume), 'cannot fade'); }
  // Ends the song where the pass playing now is complete.
  stopAfterPass() { this.call(this.qev.x.qev_player_stop_after_pass(this.handle), 'cannot stop after the pass'); }
  // Queues song to follow gaplessly from startRow, at QUEUE_AT_END,
  // QUEUE_AT_PASS or QUEUE_AT_ROW; null takes it back. At the switch a 'song'
  // event comes and frame() starts again with the new song's clock.
  queue(song, startRow = 0, when = QUEUE_AT_END) {
    this.call(this.qev.x.qev_player_queue(this.handle, song ? song.handle : 0, startRow, when), 'cannot queue the song');
    if (song) this.status = OK;
  }

  noteOff(channel) { this.call(this.qev.x.qev_player_note_off(this.handle, channel), 'cannot release the note'); }
  channelFree(channel) {
    const q = this.qev;
    this.call(q.x.qev_player_channel_free(this.handle, channel, q.scratch));
    return q.i32(q.scratch) !== 0;
  }

  // The row playing now (tick in this.tick).
  position() {
    const q = this.qev;
    this.call(q.x.qev_player_position(this.handle, q.scratch, q.scratch + 8));
    this.tick = q.i32(q.scratch + 8);
    return q.i32(q.scratch);
  }

  // Levels 0 to 255 of the first count channels, into the player's own
  // Int32Array (returned; valid until the next call).
  levels(count = MAX_CHANNELS) {
    this.call(this.qev.x.qev_player_levels(this.handle, this.levelsPtr, count));
    return this.refresh().levels;
  }

  // The events of the frames rendered since the last call, oldest first:
  // { type: 'row' | 'pass' | 'end' | 'note' | 'song', row, channel, note, instrument,
  // volume, frame } (fields a type does not use are -1).
  events() {
    const q = this.qev;
    const out = [];
    for (;;) {
      this.call(q.x.qev_player_events(this.handle, this.records, EVENT_SLOTS, q.scratch + 24));
      const count = q.u32(q.scratch + 24);
      for (let i = 0; i < count; i++) {
        const p = this.records + i * EVENT_BYTES;
        out.push({
          type: EVENT_TYPES[q.u32(p)] ?? String(q.u32(p)),
          row: q.i32(p + 4), channel: q.i32(p + 8), note: q.i32(p + 12),
          instrument: q.i32(p + 16), volume: q.i32(p + 20), frame: q.u64(p + 24),
        });
      }
      if (count < EVENT_SLOTS) return out;
    }
  }

  // Events dropped since the last call because they were not collected.
  eventsDropped() {
    const q = this.qev;
    this.call(q.x.qev_player_events_dropped(this.handle, q.scratch + 24));
    return q.u64(q.scratch + 24);
  }

  // What channel (0 to 31) does now; see qev_channel_state in qev.h.
  channelState(channel) {
    const q = this.qev;
    const p = this.records + EVENT_BYTES * EVENT_SLOTS;
    q.heap().heapU32[p >>> 2] = CHANNEL_STATE_BYTES;
    this.call(q.x.qev_player_channel_state(this.handle, channel, p), 'cannot read the channel');
    const i = (k) => q.i32(p + k);
    return {
      sounding: i(4) !== 0, note: i(8), instrument: i(12), volume: i(16), channelVolume: i(20), level: i(24),
      pan: i(28), pitch: i(32), frequency: new Float64Array(q.memory.buffer, p + 40, 1)[0],
      envelopeStage: ENVELOPE_STAGES[i(48)] ?? 'off', envelopeLevel: i(52), cutoff: i(56), fxBus: i(60),
      muted: i(64) !== 0, soloed: i(68) !== 0, audible: i(72) !== 0,
    };
  }

  // Renders up to frames frames (at most maxFrames) and returns how many;
  // this.status is END_OF_SONG once the song is over. The samples are in
  // samplesS16() / samplesF32(), interleaved left and right.
  renderS16(frames) { return this.render(this.qev.x.qev_render_s16, frames); }
  renderF32(frames) { return this.render(this.qev.x.qev_render_f32, frames); }
  samplesS16() { return this.refresh().s16; }
  samplesF32() { return this.refresh().f32; }

  render(fn, frames) {
    const q = this.qev;
    const n = Math.min(frames, this.maxFrames);
    const status = fn(this.handle, this.buffer, n, q.scratch + 16);
    this.status = this.call(status, 'cannot render');
    return q.ptrAt(q.scratch + 16);
  }

  free() {
    if (this.handle) {
      this.qev.x.qev_player_free(this.handle);
      this.qev.x.free(this.buffer);
      this.qev.x.free(this.records);
    }
    this.handle = 0;
  }
}
