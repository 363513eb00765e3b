// Renders a song into a WAV file off the page's thread: 16-bit stereo at
// 44,100 Hz from its first row to its exact end, the bytes `qev render`
// writes by default. Posts { type: 'progress', done } (0 to 1) as it goes,
// then { type: 'done', wav } (an ArrayBuffer) or { type: 'error', message }.
//
//   worker.postMessage({ module, bytes, flags })   // module: the compiled qev.wasm
import { instantiateQev, END_OF_SONG } from './qev.mjs';

const RATE = 44100;
const BLOCK_FRAMES = 8192;

function wavHeader(rate, dataBytes) {
  const h = new DataView(new ArrayBuffer(44));
  const text = (at, s) => { for (let i = 0; i < s.length; i++) h.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  h.setUint32(4, (dataBytes + 36) >>> 0, true);
  text(8, 'WAVEfmt ');
  h.setUint32(16, 16, true);
  h.setUint16(20, 1, true);
  h.setUint16(22, 2, true);
  h.setUint32(24, rate, true);
  h.setUint32(28, (rate * 4) >>> 0, true);
  h.setUint16(32, 4, true);
  h.setUint16(34, 16, true);
  text(36, 'data');
  h.setUint32(40, dataBytes >>> 0, true);
  return new Uint8Array(h.buffer);
}

self.onmessage = (event) => {
  const { module, bytes, flags } = event.data;
  let song = null;
  let player = null;
  try {
    const qev = instantiateQev(module);
    song = qev.loadSong(new Uint8Array(bytes), flags ?? 0);
    const total = song.info().length > 0 ? song.lengthFrames(RATE, 0) : 0;
    // The whole file in one buffer: its size is known before the render.
    const wav = new Uint8Array(44 + 4 * total);
    player = qev.createPlayer(RATE, BLOCK_FRAMES);
    player.setRepeat(0);
    player.play(song, 0);
    let at = 44;
    let frames = 0;
    let shown = 0;
    while (total > 0) {
      const got = player.renderS16(BLOCK_FRAMES);
      const s = player.samplesS16();
      wav.set(new Uint8Array(s.buffer, s.byteOffset, 4 * got), at);
      at += 4 * got;
      frames += got;
      if (player.status === END_OF_SONG || frames >= total) break;
      if (frames - shown >= RATE) {
        shown = frames;
        self.postMessage({ type: 'progress', done: frames / total });
      }
    }
    wav.set(wavHeader(RATE, at - 44), 0);
    const out = wav.buffer.slice(0, at);
    self.postMessage({ type: 'done', wav: out }, [out]);
  } catch (e) {
    self.postMessage({ type: 'error', message: e.message });
  } finally {
    if (player) player.free();
    if (song) song.free();
  }
};
