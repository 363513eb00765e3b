// The audio worklet: renders the song on the audio thread, at the context's
// own rate, with an instance of the library of its own built from the module
// the page compiled. It owns the player's state (state.mjs) and tells the
// page every change, and every sixtieth of a second where the song stands:
// row, tick, song clock, levels, channel states and the events of the frames
// rendered since.
//
// Everything the render needs is made when a song is loaded: process() only
// calls into the library and copies samples into the output, and never
// waits.
import { instantiateQev, END_OF_SONG, LOAD_LENIENT, MAX_CHANNELS, REPEAT_FOREVER } from './qev.mjs';
import { PlayerMachine, can } from './state.mjs';

const MAX_QUANTUM = 2048;

class QevProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions || {};
    this.qev = null;
    this.player = null;
    this.song = null;
    this.channels = 0;
    this.machine = new PlayerMachine();
    this.generation = 0;    // the load the song playing came from
    this.peak = 0;          // largest sample value since the last report
    this.lastRow = -1;      // the row the last row event started
    this.reportEvery = Math.max(128, Math.round(sampleRate / 60));
    this.sinceReport = 0;
    this.watchChannels = o.channelStates !== false;
    this.port.onmessage = (event) => this.command(event.data);
    try {
      this.qev = instantiateQev(o.module);
      this.player = this.qev.createPlayer(sampleRate, MAX_QUANTUM);
      // The browser takes float samples: the mix before its 16-bit
      // saturation, for the output stage to handle.
      this.player.setFloatHeadroom(true);
      this.port.postMessage({ type: 'ready', sampleRate, state: this.machine.state });
    } catch (e) {
      this.machine.apply('fail');
      this.port.postMessage({ type: 'error', message: `the player cannot start: ${e.message}`, state: 'failed' });
    }
  }

  // Moves the machine and tells the page when the state changed.
  act(action) {
    if (this.machine.apply(action)) {
      this.port.postMessage({ type: 'state', state: this.machine.state, generation: this.generation });
    }
  }

  command(m) {
    if (!this.player) return;
    const p = this.player;
    const state = this.machine.state;
    try {
      switch (m.type) {
        case 'load': this.load(m); break;
        case 'update': this.update(m); break;
        case 'play':
          if (state === 'paused') {
            p.pause(false);
          } else if (state === 'ended') {
            p.play(this.song, 0);
            p.pause(false);
          }
          this.act('play');
          break;
        case 'pause':
          if (state === 'playing') {
            p.pause(true);
            this.act('pause');
            this.report();
          }
          break;
        case 'stop':
          // Back to the top, holding there.
          if (this.song && can(state, 'stop')) {
            p.play(this.song, 0);
            p.pause(true);
            this.act('stop');
            this.report();
          }
          break;
        case 'seek':
          // Exactly where a play from the top stands at that frame.
          if (this.song && state !== 'loading' && state !== 'idle' && state !== 'failed') {
            if (state === 'ended') p.pause(false);
            p.seekFrame(m.frame);
            this.lastRow = p.position();
            this.act(p.status === END_OF_SONG ? 'end' : 'seek');
            this.report();
          }
          break;
        case 'volume': p.setVolume(m.volume); break;
        case 'mute': p.setMute(m.channel, m.on); break;
        case 'solo': p.setSolo(m.channel, m.on); break;
        case 'repeat': p.setRepeat(m.on ? REPEAT_FOREVER : 0); break;
        case 'noteOn': {
          const channel = p.noteOn(m.channel, m.instrument, m.note, m.volume);
          this.port.postMessage({ type: 'reply', id: m.id, channel });
          break;
        }
        case 'noteOff': p.noteOff(m.channel); break;
        case 'instrument':
          // The song handle keeps it for a later play; the player hears it
          // from the next note.
          if (this.song && m.generation === this.generation) {
            this.song.setInstrumentField(m.instrument, m.field, m.value);
            p.setInstrumentField(m.instrument, m.field, m.value);
          }
          break;
        case 'cell':
          // As an instrument field: the handle for a later play, the player
          // from the next time the row plays.
          if (this.song && m.generation === this.generation) {
            this.song.setCell(m.pattern, m.row, m.cell);
            p.setCell(m.pattern, m.row, m.cell);
          }
          break;
        case 'status': this.report(); break;
      }
    } catch (e) {
      this.port.postMessage({ type: 'error', message: e.message, id: m.id });
    }
  }

  load(m) {
    this.act('load');
    let song = null;
    let info;
    try {
      // Damaged songs play as the command-line programs play them, with
      // their warnings.
      song = this.qev.loadSong(new Uint8Array(m.bytes), m.flags ?? LOAD_LENIENT);
      info = song.info();
      if (info.length <= 0) throw new Error('the song has no rows to play');
      this.player.setRepeat(m.repeat ? REPEAT_FOREVER : 0);
      this.player.play(song, 0);
    } catch (e) {
      if (song) song.free();
      // What played before plays on, and the state goes back to it.
      this.act('rejected');
      this.port.postMessage({ type: 'loadfailed', generation: m.generation, message: e.message, status: e.status ?? -1 });
      return;
    }
    // A new song starts with every channel heard.
    for (let c = 0; c < MAX_CHANNELS; c++) {
      this.player.setMute(c, false);
      this.player.setSolo(c, false);
    }
    this.player.pause(false);
    if (this.song) this.song.free();
    this.song = song;
    this.channels = info.channels;
    this.generation = m.generation;
    this.peak = 0;
    this.player.events();  // what the old song left
    this.lastRow = -1;
    this.port.postMessage({ type: 'loaded', generation: m.generation, warnings: song.warnings() });
    this.act('loaded');
    this.report();
  }

  // The same song, edited: it plays on from the frame it stood at, paused
  // or playing as it was, with its channels muted and soloed as they were.
  update(m) {
    const state = this.machine.state;
    if (!this.song || m.generation !== this.generation ||
        (state !== 'playing' && state !== 'paused' && state !== 'ended')) return;
    const p = this.player;
    const song = this.qev.loadSong(new Uint8Array(m.bytes), LOAD_LENIENT);
    const frame = p.frame();
    p.play(song, 0);
    if (state === 'ended') {
      p.pause(true);
    } else {
      p.seekFrame(frame);
      p.pause(state === 'paused');
    }
    this.song.free();
    this.song = song;
    p.events();  // the rows the seek walked through
    this.report();
  }

  report() {
    this.sinceReport = 0;
    if (!this.song) return;
    const p = this.player;
    const events = p.events();
    for (let i = events.length - 1; i >= 0; i--) {
      if (events[i].type === 'row') {
        this.lastRow = events[i].row;
        break;
      }
    }
    // A song that is over stands at its loop point again: the row shown
    // is the last one it played.
    let row = p.position();
    if (this.machine.state === 'ended' && this.lastRow >= 0) row = this.lastRow;
    const levels = p.levels(MAX_CHANNELS);
    // The meters show what is heard: a channel muted (or left out by a solo)
    // still runs, but reads 0.
    const audible = p.audible();
    for (let c = 0; c < MAX_CHANNELS; c++) if (!(audible & (1 << c))) levels[c] = 0;
    let channels = null;
    if (this.watchChannels) {
      channels = [];
      for (let c = 0; c < this.channels; c++) channels.push(p.channelState(c));
    }
    this.port.postMessage({
      type: 'status',
      generation: this.generation,
      state: this.machine.state,
      row,
      tick: p.tick,
      frame: p.frame(),
      passes: p.passes(),
      levels: Array.prototype.slice.call(levels, 0, this.channels),
      audible,
      peak: this.peak,
      events,
      dropped: p.eventsDropped(),
      channels,
      // The context's time at the end of what is rendered, for placing
      // the events: an event at song frame f sounds at contextTime - (frame
      // - f) / sampleRate plus the output's latency.
      contextTime: currentTime + 128 / sampleRate,
    });
    this.peak = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!out || out.length === 0) return true;
    const state = this.machine.state;
    // While a song loads, what played before goes on.
    if (!this.song || (state !== 'playing' && state !== 'paused' && state !== 'loading')) return true;
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = Math.min(left.length, MAX_QUANTUM);
    const p = this.player;
    let got;
    try {
      got = p.renderF32(n);
    } catch (e) {
      this.act('fail');
      this.port.postMessage({ type: 'error', message: e.message });
      return true;
    }
    const s = p.samplesF32();
    let peak = this.peak;
    for (let i = 0; i < got; i++) {
      const l = s[2 * i];
      const r = s[2 * i + 1];
      if (right) {
        left[i] = l;
        right[i] = r;
      } else {
        left[i] = 0.5 * (l + r);
      }
      const a = l < 0 ? -l : l;
      const b = r < 0 ? -r : r;
      if (a > peak) peak = a;
      if (b > peak) peak = b;
    }
    this.peak = peak;
    if (p.status === END_OF_SONG) {
      this.act('end');
      this.report();
    } else if (state === 'playing') {
      this.sinceReport += got;
      if (this.sinceReport >= this.reportEvery) this.report();
    }
    return true;
  }
}

registerProcessor('qev-player', QevProcessor);
