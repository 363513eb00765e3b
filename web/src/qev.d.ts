// Types of the qev package: the library's JavaScript module (qev.mjs), the
// player that plays into an AudioContext (qev-player.mjs) and the player's
// states (state.mjs). Every export of index.mjs is here.

// ---- qev.mjs: the library ----

export const OK: 0;
export const END_OF_SONG: 1;
export const ERROR_INVALID_ARGUMENT: -1;
export const ERROR_OUT_OF_MEMORY: -2;
export const ERROR_NOT_A_SONG: -6;
export const ERROR_NO_SONG: -12;
export const MIN_SAMPLE_RATE: 8000;
export const MAX_SAMPLE_RATE: 65535;
export const MAX_CHANNELS: 32;
export const REPEAT_FOREVER: -1;
export const LOAD_STRICT: 1;
export const LOAD_LENIENT: 2;
export const KINDS: readonly string[];
export const EVENT_ROW: 1;
export const EVENT_PASS: 2;
export const EVENT_END: 3;
export const EVENT_NOTE: 4;
export const EVENT_SONG: 5;
export const EVENT_TYPES: readonly string[];
/** When a queued song takes over: the playing song is over, its pass is complete, its next row starts. */
export const QUEUE_AT_END: 0;
export const QUEUE_AT_PASS: 1;
export const QUEUE_AT_ROW: 2;
/** Records whose fields Qev.fields names. */
export const RECORD_INSTRUMENT: 0;
export const RECORD_BUS: 1;
/** Flag sets Qev.flagsText names. */
export const FLAGS_SONG: 0;
export const FLAGS_INSTRUMENT: 1;
export const FLAGS_SYNTH: 2;
export const FLAGS_FM: 3;
export const FLAGS_BUS: 4;
export const FLAGS_WAVE: 5;
export const PROGRAM_STEPS: 32;
/** How a field's value reads (FieldInfo.kind), by the library's number. */
export const FIELD_KINDS: readonly ['number', 'flags', 'note', 'filter-mode', 'source', 'wave'];
/** A field of an instrument or an effect bus: its song-text name, how it reads, its range and flag set (FLAGS_* or -1). */
export interface FieldInfo {
  name: string;
  kind: 'number' | 'flags' | 'note' | 'filter-mode' | 'source' | 'wave';
  low: number;
  high: number;
  flagSet: number;
}
export const FX_BUSES: 8;
export const FX_TAPS: 16;
export const MAX_WAVES: 128;
export const ENVELOPE_STAGES: readonly EnvelopeStage[];

export type Bytes = ArrayBuffer | ArrayBufferView;
export type EventType = 'row' | 'pass' | 'end' | 'note' | 'song';
export type EnvelopeStage = 'attack' | 'decay' | 'sustain' | 'release' | 'off' | 'buzz';

/** A status below zero from the library; detail is its line on what was wrong. */
export class QevError extends Error {
  constructor(status: number, message: string);
  readonly status: number;
  detail?: string;
}

/** Compiles qev.wasm from a URL, a path (Node), bytes, or passes a module through. */
export function compileQev(source: string | URL | Bytes | WebAssembly.Module): Promise<WebAssembly.Module>;
/** compileQev, then instantiateQev. */
export function loadQev(source: string | URL | Bytes | WebAssembly.Module): Promise<Qev>;
/** An instance of the library from a compiled module (synchronous). */
export function instantiateQev(module: WebAssembly.Module): Qev;
/** UTF-8 where the bytes are valid UTF-8, else Latin-1. */
export function decodeText(bytes: Uint8Array): string;
/** A string as UTF-8 bytes. */
export function encodeText(text: string): Uint8Array;

export interface ProbeInfo {
  kind: 'song' | 'instrument' | 'fx-settings' | 'unknown';
  version: number;
  title: string;
  channels: number;
  rows: number;
  instruments: number;
  patterns: number;
  loopPoint: number;
}

/** One instance of the library. */
export interface Qev {
  readonly version: string;
  statusText(status: number): string;
  /** What bytes hold, from their header alone; throws for bytes of no known kind. */
  probe(bytes: Bytes): ProbeInfo;
  /** A song from its bytes; flags 0, LOAD_LENIENT or LOAD_STRICT. Throws QevError. */
  loadSong(bytes: Bytes, flags?: number): QevSong;
  /** A "qev!inst" record as a song of one instrument, for QevRenderer.sfx. */
  loadInstrument(bytes: Bytes): QevSong;
  /** "C-4", "off" for a release (254), "---" for none (255). */
  noteText(note: number): string;
  /** A command word as the song text names it ("vibrato 34"). */
  commandText(command: number): string;
  /** The fields of an instrument (RECORD_INSTRUMENT) or an effect bus (RECORD_BUS) as the song text names them. */
  fields(record?: number): string[];
  /** The fields of a record with their kinds and ranges. */
  fieldInfo(record?: number): FieldInfo[];
  /** value's bits as the song text names them (flagSet: FLAGS_*). */
  flagsText(flagSet: number, value: number): string;
  /** A song from song text; throws QevError with "text:LINE:COLUMN: message". strict makes warnings errors. */
  songFromText(text: string, strict?: boolean): QevSong;
  /** A player at sampleRate rendering up to maxFrames frames a call. */
  createPlayer(sampleRate: number, maxFrames?: number): QevRenderer;
  /** A new empty song: channels 1 to 32, each with its own pattern of rows (1 to 1024) empty rows. */
  createSong(channels?: number, rows?: number): QevSong;
}

export interface SongInfo {
  title: string;
  channels: number;
  instruments: string[];
  /** Length in rows (song positions). */
  length: number;
  /** -1 for none. */
  loopPoint: number;
  playTimeMs: number;
}

export interface SequenceEntry {
  position: number;
  pattern: number;
  transpose: number;
}

export interface Cell {
  /** 0 to 119, 254 a release, 255 none. */
  note: number;
  /** 0 to 254, 255 none. */
  instrument: number;
  /** 0 to 128 a volume, 0xA0 to 0xEF pan and slide codes, 255 none. */
  volume: number;
  control: number;
  /** The 16-bit command word, 0 none. */
  command: number;
  parameter: number;
  /** The command as the song text names it, "" for none. */
  text: string;
}

export class QevSong {
  readonly handle: number;
  info(): SongInfo;
  /** Loading's warnings (a song cut short, bytes after it), one line each. */
  warnings(): string[];
  timing(sampleRate: number): { passFrames: number; loopStartFrame: number };
  lengthFrames(sampleRate: number, repeats?: number): number;
  /** -1 for a row the first pass jumps over. */
  rowFrame(sampleRate: number, row: number): number;
  sequence(channel: number): SequenceEntry[];
  pattern(index: number): Cell[];
  /** The song as song text. */
  toText(): string;
  /** Instrument fields by their song-text names (words with text = true), its name and program steps. */
  instrumentFields(index: number, text?: boolean): Record<string, any>;
  /** Effect bus 0 to 7: fields by name, its name and 16 taps. */
  bus(index: number, text?: boolean): Record<string, any>;
  /** Wave entry 0 to 127, its samples on request. */
  wave(index: number, samples?: boolean): WaveInfo;
  /** One cell of a pattern, as pattern() gives it. */
  cell(index: number, row: number): Cell;
  /** Sets a cell of a pattern; fields left out are none. */
  setCell(index: number, row: number, cell: Partial<Pick<Cell, 'note' | 'instrument' | 'volume' | 'control' | 'command'>>): void;
  /** Sets a field (index or song-text name) of an instrument; a refused value throws QevError and changes nothing. */
  setInstrumentField(index: number, field: number | string, value: number): void;
  /** The number of patterns. */
  patternCount(): number;
  /** Adds a pattern of rows (1 to 1024) empty rows; returns its index. */
  addPattern(rows?: number): number;
  /** Replaces a channel's order; positions rising, patterns that exist, transpose -128 to 127. */
  setSequence(channel: number, entries: Array<{ position: number; pattern: number; transpose?: number }>): void;
  /** The song as a .qev file, from the library's song writer. */
  write(): Uint8Array;
  free(): void;
}

export interface WaveInfo {
  flags: number;
  flagWords: string;
  sampleRate: number;
  length: number;
  loopBegin: number;
  loopEnd: number;
  /** 8.8 semitones. */
  baseNote: number;
  name: string;
  samples?: Int16Array;
}

export interface LibraryEvent {
  type: EventType;
  /** Song position, -1 where the type has none (as every field below). */
  row: number;
  channel: number;
  note: number;
  instrument: number;
  volume: number;
  /** Frame on the song clock (frames since row 0). */
  frame: number;
}

export interface ChannelState {
  sounding: boolean;
  note: number;
  instrument: number;
  volume: number;
  channelVolume: number;
  level: number;
  pan: number;
  /** 8.8 semitones. */
  pitch: number;
  frequency: number;
  envelopeStage: EnvelopeStage;
  envelopeLevel: number;
  cutoff: number;
  fxBus: number;
  muted: boolean;
  soloed: boolean;
  audible: boolean;
}

/** The library's player, rendering when asked (Node, workers, the worklet). */
export class QevRenderer {
  readonly maxFrames: number;
  /** END_OF_SONG once the song is over. */
  status: number;
  tick?: number;
  play(song: QevSong, startRow?: number): void;
  seek(row: number): void;
  seekFrame(frame: number): number;
  frame(): number;
  passes(): number;
  setFloatHeadroom(on: boolean): void;
  /** Sets a cell of a pattern of the playing song (fields left out are none), heard the next time its row plays, without a seek. */
  setCell(pattern: number, row: number, cell: Partial<Pick<Cell, 'note' | 'instrument' | 'volume' | 'control' | 'command'>>): void;
  /** Sets a field (index or name) of an instrument of the playing song, heard from its next note, without a seek. */
  setInstrumentField(instrument: number, field: number | string, value: number): void;
  stop(): void;
  pause(paused: boolean): void;
  setVolume(volume: number): void;
  setRepeat(repeats: number): void;
  setMute(channel: number, muted: boolean): void;
  setSolo(channel: number, solo: boolean): void;
  audible(): number;
  noteOn(channel: number, instrument: number, note: number, volume?: number): number;
  noteOff(channel: number): void;
  channelFree(channel: number): boolean;
  setVoices(count: number): number;
  sfx(source: QevSong, instrument: number, note: number, volume?: number, pan?: number): number;
  /** Queues song to start at startRow when the playing song ends (QUEUE_AT_END), its pass ends or its next row starts; gapless. */
  queue(song: QevSong | null, startRow?: number, when?: number): void;
  voicePitch(voice: number, bend: number): void;
  voiceVibrato(voice: number, depth: number): void;
  setChannelVolume(channel: number, volume: number): void;
  setChannelPan(channel: number, pan: number): void;
  fade(milliseconds: number, volume?: number): void;
  stopAfterPass(): void;
  position(): number;
  levels(count?: number): Int32Array;
  events(): LibraryEvent[];
  eventsDropped(): number;
  channelState(channel: number): ChannelState;
  renderS16(frames: number): number;
  renderF32(frames: number): number;
  samplesS16(): Int16Array;
  samplesF32(): Float32Array;
  free(): void;
}

// ---- state.mjs: the player's states ----

export type PlayerState = 'idle' | 'loading' | 'playing' | 'paused' | 'ended' | 'failed';
export type PlayerAction = 'load' | 'loaded' | 'rejected' | 'play' | 'pause' | 'stop' | 'seek' | 'end' | 'fail';
export const STATES: readonly PlayerState[];
/** Whether action means anything in state. */
export function can(state: PlayerState, action: PlayerAction): boolean;

// ---- qev-player.mjs: playing into an AudioContext ----

export interface PlayerOptions {
  /** URL, bytes or compiled module of qev.wasm (default: beside the module). */
  wasm?: string | URL | Bytes | WebAssembly.Module;
  /** URL of worklet.mjs (default: beside the module). */
  worklet?: string | URL;
  context?: AudioContext;
  destination?: AudioNode;
  /** false: reports carry no channel states. */
  channelStates?: boolean;
}

export interface LoadOptions {
  /** What the song is called where it shows. */
  name?: string;
  /** Load flags (default LOAD_LENIENT). */
  flags?: number;
}

export interface LoadedSong extends SongInfo {
  name: string;
  warnings: string[];
}

export interface PlayerStatus {
  row: number;
  tick: number;
  /** Song clock: frames since row 0. */
  frame: number;
  /** frame / sampleRate. */
  time: number;
  passes: number;
  /** 0 to 255 per channel, 0 for channels not heard. */
  levels: number[];
  /** Bit c: channel c heard. */
  audible: number;
  peak: number;
  channels: ChannelState[] | null;
  dropped: number;
}

export interface PlayerEvent extends LibraryEvent {
  /** frame / sampleRate. */
  time: number;
  /** The AudioContext's time at which it is rendered (add outputLatency for heard). */
  contextTime: number;
}

export interface QevPlayerEventMap {
  statechange: CustomEvent<{ state: PlayerState }>;
  load: CustomEvent<LoadedSong>;
  loaderror: CustomEvent<{ message: string; status: number; name: string }>;
  status: CustomEvent<PlayerStatus>;
  row: CustomEvent<PlayerEvent>;
  pass: CustomEvent<PlayerEvent>;
  end: CustomEvent<PlayerEvent>;
  note: CustomEvent<PlayerEvent>;
  error: CustomEvent<{ message: string }>;
}

export class QevPlayer extends EventTarget {
  static create(options?: PlayerOptions): Promise<QevPlayer>;
  readonly context: AudioContext;
  readonly node: AudioWorkletNode;
  readonly qev: Qev;
  readonly sampleRate: number;
  readonly state: PlayerState;
  /** This thread's copy of the playing song. */
  readonly song: QevSong | null;
  readonly info: LoadedSong | null;
  /** Exact frames of one pass at sampleRate, -1 when the song never ends. */
  readonly passFrames: number;
  readonly loopStartFrame: number;
  readonly status: PlayerStatus | null;
  readonly peak: number;
  readonly muted: number;
  readonly soloed: number;
  /** Seconds on the song clock at the last report. */
  readonly currentTime: number;
  /** One pass in seconds; Infinity when the song never ends. */
  readonly duration: number;
  /** 0 to 255; 128 as rendered. */
  volume: number;
  repeat: boolean;
  load(bytes: Bytes, options?: LoadOptions): Promise<LoadedSong>;
  /** The playing song was edited (song.setCell), or bytes of it replace it: it plays on from where it stands. Returns its bytes. */
  update(bytes?: Bytes): Uint8Array;
  play(): void;
  pause(): void;
  stop(): void;
  seek(seconds: number): void;
  seekRow(row: number): number;
  setMute(channel: number, on: boolean): void;
  setSolo(channel: number, on: boolean): void;
  isMuted(channel: number): boolean;
  isSoloed(channel: number): boolean;
  isAudible(channel: number): boolean;
  channelState(channel: number): ChannelState | null;
  noteOn(instrument: number, note: number, volume?: number, channel?: number): Promise<number>;
  noteOff(channel: number): void;
  /** A cell of the playing song changed (after song.setCell; cell as the song now holds it): the worklet hears it the next time its row plays, without a seek. The song's length and timing are not looked at again: call update() after a change of a command that moves the song (a jump, a break, a speed). */
  setCell(pattern: number, row: number, cell: Partial<Pick<Cell, 'note' | 'instrument' | 'volume' | 'control' | 'command'>>): void;
  /** The playing song's instrument changed (after song.setInstrumentField): the worklet plays it from the next note, without a seek. */
  setInstrumentField(instrument: number, field: number | string, value: number): void;
  can(action: PlayerAction): boolean;
  close(): Promise<void>;
  addEventListener<K extends keyof QevPlayerEventMap>(type: K, listener: (event: QevPlayerEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof QevPlayerEventMap>(type: K, listener: (event: QevPlayerEventMap[K]) => void,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions): void;
}
