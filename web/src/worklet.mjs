// The audio worklet: renders the song on the audio thread, at the context's
// own rate, with an instance of the library of its own built from the module
// the page compiled.
//
// Everything the render needs is made when a song is loaded: process() only
// calls into the library and copies samples into the output, so it allocates
// nothing and never waits.
import { instantiateQev, END_OF_SONG, MAX_CHANNELS, REPEAT_FOREVER } from './qev.mjs';

const MAX_QUANTUM = 2048;

class QevProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.qev = null;
    this.player = null;
    this.song = null;
    this.channels = 0;
    this.playing = false;
    this.paused = false;
    this.ended = false;
    this.frames = 0;        // frames rendered since the song started
    this.peak = 0;          // largest sample value since the last report
    this.generation = 0;    // counts loads, so late reports can be told apart
    this.port.onmessage = (event) => this.command(event.data);
    try {
      this.qev = instantiateQev(options.processorOptions.module);
      this.player = this.qev.createPlayer(sampleRate, MAX_QUANTUM);
      // The browser takes float samples: the mix before its 16-bit
      // saturation, for the output stage to handle.
      this.player.setFloatHeadroom(true);
      this.port.postMessage({ type: 'ready', sampleRate });
    } catch (e) {
      this.port.postMessage({ type: 'error', message: `the player cannot start: ${e.message}` });
    }
  }

  command(m) {
    if (!this.player) return;
    try {
      switch (m.type) {
        case 'load': this.load(m); break;
        case 'seek':
          if (this.song) {
            // A stopped player has no song to move in: it starts again there.
            if (this.playing || this.ended) {
              this.player.seek(m.row);
            } else {
              this.player.play(this.song, m.row);
              this.paused = false;
            }
            // Where the row first starts in the song's time, as the page
            // worked it out.
            if (typeof m.frames === 'number') this.frames = m.frames;
            this.ended = false;
            this.playing = true;
          }
          break;
        case 'seekFrame':
          // Exactly where a play from the top stands at that frame.
          if (this.song) {
            if (!this.playing && !this.ended) this.player.play(this.song, 0);
            this.player.seekFrame(m.frame);
            this.frames = this.player.frame();
            this.ended = this.player.status === END_OF_SONG;
            this.playing = true;
            this.paused = false;
            this.player.pause(false);
          }
          break;
        case 'pause':
          this.paused = !!m.paused;
          this.player.pause(this.paused);
          break;
        case 'stop':
          this.player.stop();
          this.playing = false;
          this.paused = false;
          break;
        case 'restart':
          if (this.song) {
            this.player.play(this.song, 0);
            this.frames = 0;
            this.playing = true;
            this.paused = false;
            this.ended = false;
          }
          break;
        case 'volume': this.player.setVolume(m.volume); break;
        case 'mute': this.player.setMute(m.channel, m.on); break;
        case 'solo': this.player.setSolo(m.channel, m.on); break;
        case 'repeat': this.player.setRepeat(m.on ? REPEAT_FOREVER : 0); break;
        case 'status': this.report(); break;
      }
    } catch (e) {
      this.port.postMessage({ type: 'error', message: e.message });
    }
  }

  load(m) {
    // The page has checked the bytes already; a failure here still leaves
    // what was playing alone.
    const song = this.qev.loadSong(new Uint8Array(m.bytes));
    const info = song.info();
    this.player.setRepeat(m.repeat ? REPEAT_FOREVER : 0);
    this.player.play(song, 0);
    // A new song starts with every channel heard.
    for (let c = 0; c < MAX_CHANNELS; c++) {
      this.player.setMute(c, false);
      this.player.setSolo(c, false);
    }
    if (this.song) this.song.free();
    this.song = song;
    this.channels = info.channels;
    this.frames = 0;
    this.playing = true;
    this.paused = false;
    this.ended = false;
    this.generation = m.generation;
    this.player.pause(false);
    this.port.postMessage({ type: 'loaded', generation: m.generation });
  }

  report() {
    const p = this.player;
    const row = p.position();
    const levels = p.levels(MAX_CHANNELS);
    // The meters show what is heard: a channel muted (or left out by a solo)
    // still runs, but reads 0.
    const audible = p.audible();
    for (let c = 0; c < MAX_CHANNELS; c++) if (!(audible & (1 << c))) levels[c] = 0;
    this.port.postMessage({
      type: 'status',
      generation: this.generation,
      row,
      tick: p.tick,
      levels: Array.prototype.slice.call(levels, 0, this.channels),
      frames: this.frames,
      audible,
      playing: this.playing,
      paused: this.paused,
      ended: this.ended,
      peak: this.peak,
    });
    this.peak = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!out || out.length === 0) return true;
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = Math.min(left.length, MAX_QUANTUM);
    if (!this.playing || this.ended) return true;
    const p = this.player;
    const got = p.renderF32(n);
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
    if (!this.paused) this.frames += got;
    if (p.status === END_OF_SONG) {
      this.ended = true;
      this.playing = false;
    }
    return true;
  }
}

registerProcessor('qev-player', QevProcessor);
