// QevPlayer: plays songs into an AudioContext through the audio worklet, and
// tells the page what happens as JavaScript events.
//
//   const player = await QevPlayer.create();        // after a click: browsers start audio only then
//   player.addEventListener('row', (e) => flash(e.detail.row));
//   await player.load(bytes);                       // plays; a QevError when the bytes are no song
//   player.pause(); player.play(); player.seek(42.5);
//
// The worklet renders with an instance of the library of its own and owns
// the player's state (state.mjs); this side mirrors what it reports and keeps
// a copy of the playing song for what the page shows of it (title, patterns,
// exact timing). A load that fails leaves the song that plays, and this
// object, exactly as they were.
import { compileQev, instantiateQev, LOAD_LENIENT, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, QevError } from './qev.mjs';
import { can } from './state.mjs';

export { STATES, can } from './state.mjs';

const REPORT_TYPES = new Set(['row', 'pass', 'end', 'note']);

function copyBytes(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes.slice(0);
  if (ArrayBuffer.isView(bytes)) return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  throw new TypeError('a song is an ArrayBuffer or a typed array of its bytes');
}

export class QevPlayer extends EventTarget {
  // Compiles the library (once per module URL), makes or takes an audio
  // context, starts the worklet and resolves once it is ready.
  //   wasm         URL, bytes or compiled module of qev.wasm (default beside this file)
  //   worklet      URL of worklet.mjs (default beside this file)
  //   context      an AudioContext to play in (default: a new one)
  //   destination  the node to connect to (default: the context's destination)
  //   channelStates  false: leave channel states out of the reports
  static async create(options = {}) {
    const module = await compileQev(options.wasm ?? new URL('./qev.wasm', import.meta.url).href);
    let context = options.context;
    if (!context) {
      context = new AudioContext({ latencyHint: 'playback' });
      // The engine renders at 8,000 to 65,535 Hz; a device outside that
      // range gets a context at a rate the engine has.
      if (context.sampleRate < MIN_SAMPLE_RATE || context.sampleRate > MAX_SAMPLE_RATE) {
        await context.close();
        context = new AudioContext({ latencyHint: 'playback', sampleRate: 48000 });
      }
    }
    await context.audioWorklet.addModule(options.worklet ?? new URL('./worklet.mjs', import.meta.url).href);
    const node = new AudioWorkletNode(context, 'qev-player', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { module, channelStates: options.channelStates !== false },
    });
    await new Promise((resolve, reject) => {
      node.port.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'ready') resolve();
        else if (m.type === 'error') reject(new Error(m.message));
      };
    });
    node.connect(options.destination ?? context.destination);
    return new QevPlayer(module, context, node);
  }

  constructor(module, context, node) {
    super();
    this.module = module;
    this.qev = instantiateQev(module);  // this thread's library, for reading songs
    this.context = context;
    this.node = node;
    this.sampleRate = context.sampleRate;
    this.state = 'idle';
    this.song = null;          // this thread's copy of the playing song (a QevSong)
    this.info = null;          // what it is: { title, channels, ..., name, warnings }
    this.passFrames = -1;      // exact frames of one pass at sampleRate, -1 when it never ends
    this.loopStartFrame = -1;
    this.status = null;        // the last report: { row, tick, frame, time, levels, ... }
    this.peak = 0;             // the loudest sample heard since the song started
    this.muted = 0;            // channels muted, bit c for channel c
    this.soloed = 0;
    this._repeat = false;
    this._volume = 128;
    this.generation = 0;       // counts loads asked for
    this.songGeneration = 0;   // the load the playing song came from
    this.pending = new Map();  // generation or request id -> { resolve, reject, ... }
    this.nextId = 1;
    node.port.onmessage = (event) => this.fromWorklet(event.data);
  }

  // Plays bytes (an ArrayBuffer or typed array, copied) from the top once
  // the worklet has loaded them, and resolves with the song's info. Bytes
  // that are no song reject with a QevError and fire 'loaderror'; the song
  // that played plays on. A song cut short loads with its warnings (in
  // info.warnings) unless flags say otherwise.
  //   name   what the song is called where the page shows it
  //   flags  load flags of the library (default LOAD_LENIENT)
  load(bytes, options = {}) {
    const data = copyBytes(bytes);
    const keep = data.slice(0);
    const generation = ++this.generation;
    const flags = options.flags ?? LOAD_LENIENT;
    this.resume();
    return new Promise((resolve, reject) => {
      this.pending.set(`load-${generation}`, { resolve, reject, keep, flags, name: options.name ?? '' });
      this.node.port.postMessage({ type: 'load', bytes: data, generation, flags, repeat: this._repeat }, [data]);
    });
  }

  // The playing song changed: plays it on from the frame it stands at,
  // paused or playing as it was. Without bytes, this.song was edited in
  // place (QevSong.setCell); with bytes (a .qev file of the same song, as an
  // undo gives it), they replace this.song. Returns the song's bytes.
  update(bytes) {
    if (!this.song) throw new QevError(-12, 'no song is playing');
    let data;
    if (bytes) {
      data = new Uint8Array(copyBytes(bytes));
      const song = this.qev.loadSong(data, LOAD_LENIENT);
      const info = song.info();
      this.song.free();
      this.song = song;
      this.info = { ...info, name: this.info.name, warnings: [] };
    } else {
      data = this.song.write();
    }
    try {
      const t = this.song.timing(this.sampleRate);
      this.passFrames = t.passFrames;
      this.loopStartFrame = t.loopStartFrame;
    } catch {
      this.passFrames = -1;
      this.loopStartFrame = -1;
    }
    const sent = data.slice(0).buffer;
    this.node.port.postMessage({ type: 'update', bytes: sent, generation: this.songGeneration }, [sent]);
    return data;
  }

  // Plays on from a pause, or from the top once the song is over.
  play() {
    this.resume();
    this.node.port.postMessage({ type: 'play' });
  }

  pause() { this.node.port.postMessage({ type: 'pause' }); }

  // Back to the top of the song, holding there.
  stop() { this.node.port.postMessage({ type: 'stop' }); }

  // Goes to seconds on the song clock (from row 0, under the repeat
  // setting), exactly where a play from the top stands then; past the end
  // the song is over.
  seek(seconds) {
    const frame = Math.max(0, Math.floor(seconds * this.sampleRate));
    this.node.port.postMessage({ type: 'seek', frame });
  }

  // Goes to the frame where row first starts (a row the first pass jumps
  // over is left alone); returns that frame or -1.
  seekRow(row) {
    if (!this.song) return -1;
    const frame = this.song.rowFrame(this.sampleRate, row);
    if (frame >= 0) this.node.port.postMessage({ type: 'seek', frame });
    return frame;
  }

  // The song clock in seconds at the last report.
  get currentTime() { return this.status ? this.status.time : 0; }
  // One pass in seconds, Infinity for a song that never reaches its end.
  get duration() { return this.passFrames < 0 ? Infinity : this.passFrames / this.sampleRate; }

  // Output volume, 0 to 255, 128 as the song is rendered.
  get volume() { return this._volume; }
  set volume(v) {
    this._volume = Math.max(0, Math.min(255, Math.round(v)));
    this.node.port.postMessage({ type: 'volume', volume: this._volume });
  }

  // Round the song's loop for ever (true) or play it once (false).
  get repeat() { return this._repeat; }
  set repeat(on) {
    this._repeat = !!on;
    this.node.port.postMessage({ type: 'repeat', on: this._repeat });
  }

  // Mute or solo channel (0 to 31); a new song starts with neither.
  setMute(channel, on) {
    this.muted = on ? this.muted | (1 << channel) : this.muted & ~(1 << channel);
    this.node.port.postMessage({ type: 'mute', channel, on: !!on });
  }
  setSolo(channel, on) {
    this.soloed = on ? this.soloed | (1 << channel) : this.soloed & ~(1 << channel);
    this.node.port.postMessage({ type: 'solo', channel, on: !!on });
  }
  isMuted(channel) { return (this.muted >>> channel & 1) !== 0; }
  isSoloed(channel) { return (this.soloed >>> channel & 1) !== 0; }
  // Whether the channel is heard, as the worklet last said.
  isAudible(channel) { return this.status ? (this.status.audible >>> channel & 1) !== 0 : true; }

  // The channel's state at the last report (see channelState in qev.d.ts),
  // or null.
  channelState(channel) {
    return this.status && this.status.channels ? this.status.channels[channel] ?? null : null;
  }

  // A live note of the song's instrument (0 to 119 as note, volume 0 to
  // 128) on channel, or on a free one when channel is -1; resolves with
  // the channel used.
  noteOn(instrument, note, volume = 128, channel = -1) {
    this.resume();
    return this.ask({ type: 'noteOn', instrument, note, volume, channel }).then((m) => m.channel);
  }
  noteOff(channel) { this.node.port.postMessage({ type: 'noteOff', channel }); }

  // A cell of this.song was changed in place (QevSong.setCell): the worklet
  // hears it the next time its row plays, without the song handed over and
  // a seek. The song's timing is not walked again, so a change of a command
  // that moves the song (a jump, a break, a speed) goes through update().
  setCell(pattern, row, cell) {
    const { note, instrument, volume, control, command } = cell;
    this.node.port.postMessage({ type: 'cell', pattern, row, cell: { note, instrument, volume, control, command },
      generation: this.songGeneration });
  }

  // this.song's instrument was changed in place (QevSong.setInstrumentField):
  // the worklet's song and player take the same value, heard from the next
  // note, without the reload and seek of update().
  setInstrumentField(instrument, field, value) {
    this.node.port.postMessage({ type: 'instrument', instrument, field, value, generation: this.songGeneration });
  }

  // Stops the worklet and the context this player made or was given.
  async close() {
    this.node.port.onmessage = null;
    this.node.disconnect();
    if (this.song) this.song.free();
    this.song = null;
    await this.context.close();
  }

  // Whether action means anything now (the page offers only those).
  can(action) { return can(this.state, action); }

  resume() {
    if (this.context.state === 'suspended') this.context.resume().catch(() => {});
  }

  ask(message) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.node.port.postMessage({ ...message, id });
    });
  }

  emit(type, detail) { this.dispatchEvent(new CustomEvent(type, { detail })); }

  setState(state) {
    if (state === this.state) return;
    this.state = state;
    this.emit('statechange', { state });
  }

  fromWorklet(m) {
    switch (m.type) {
      case 'state':
        this.setState(m.state);
        break;
      case 'loaded':
        this.loaded(m);
        break;
      case 'loadfailed': {
        const key = `load-${m.generation}`;
        const wait = this.pending.get(key);
        this.pending.delete(key);
        const error = new QevError(m.status, m.message);
        this.emit('loaderror', { message: m.message, status: m.status, name: wait ? wait.name : '' });
        if (wait) wait.reject(error);
        break;
      }
      case 'status':
        this.report(m);
        break;
      case 'reply': {
        const wait = this.pending.get(m.id);
        this.pending.delete(m.id);
        if (wait) wait.resolve(m);
        break;
      }
      case 'error': {
        const wait = m.id !== undefined ? this.pending.get(m.id) : null;
        if (wait) {
          this.pending.delete(m.id);
          wait.reject(new QevError(-1, m.message));
        } else {
          this.emit('error', { message: m.message });
        }
        break;
      }
    }
  }

  // The worklet plays the new song: this side takes its copy, at once (so
  // that the reports that follow find it).
  loaded(m) {
    const key = `load-${m.generation}`;
    const wait = this.pending.get(key);
    this.pending.delete(key);
    if (!wait) return;
    let song;
    let info;
    try {
      song = this.qev.loadSong(new Uint8Array(wait.keep), wait.flags);
      info = song.info();
    } catch (e) {
      if (song) song.free();
      wait.reject(e);
      return;
    }
    if (this.song) this.song.free();
    this.song = song;
    this.songGeneration = m.generation;
    info.name = wait.name;
    info.warnings = m.warnings;
    this.info = info;
    try {
      const t = song.timing(this.sampleRate);
      this.passFrames = t.passFrames;
      this.loopStartFrame = t.loopStartFrame;
    } catch {
      this.passFrames = -1;
      this.loopStartFrame = -1;
    }
    this.muted = 0;
    this.soloed = 0;
    this.peak = 0;
    this.status = null;
    this.emit('load', info);
    wait.resolve(info);
  }

  report(m) {
    // A report of a song this side does not show yet (or any more) waits.
    if (m.generation !== this.songGeneration || !this.song) return;
    if (m.peak > this.peak) this.peak = m.peak;
    const rate = this.sampleRate;
    this.status = {
      row: m.row, tick: m.tick, frame: m.frame, time: m.frame / rate, passes: m.passes,
      levels: m.levels, audible: m.audible, peak: m.peak, channels: m.channels, dropped: m.dropped,
    };
    this.setState(m.state);
    for (const e of m.events) {
      if (!REPORT_TYPES.has(e.type)) continue;
      e.time = e.frame / rate;
      e.contextTime = m.contextTime - (m.frame - e.frame) / rate;
      this.emit(e.type, e);
    }
    this.emit('status', this.status);
  }
}
