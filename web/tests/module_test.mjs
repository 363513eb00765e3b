// The JavaScript module's song text, song data and queued songs, in Node,
// against the built library: node web/tests/module_test.mjs web/dist SONG
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dist, songPath] = process.argv.slice(2);
const mod = await import(join(process.cwd(), dist, 'qev.mjs'));
const qev = await mod.loadQev(readFileSync(join(dist, 'qev.wasm')));
const song = qev.loadSong(readFileSync(songPath));

// Song text both ways, and errors with their line.
const text = song.toText();
assert.ok(text.startsWith('qev-song-text 1'));
const back = qev.songFromText(text);
assert.equal(back.toText(), text);
assert.throws(() => qev.songFromText('qev-song-text 1\n\nchannels 99\n'), (e) => e.status === -13 && /text:3:/.test(e.detail));

// Instruments, buses and waves in the song text's words.
const names = qev.fields(mod.RECORD_INSTRUMENT);
assert.deepEqual(names.slice(0, 3), ['flags', 'synth', 'volume']);
const inst = song.instrumentFields(0);
assert.equal(inst.program.length, mod.PROGRAM_STEPS);
assert.match(song.instrumentFields(0, true)['base-note'], /^[A-G]/);
assert.equal(song.bus(0).taps.length, mod.FX_TAPS);
assert.equal(qev.flagsText(mod.FLAGS_BUS, 1), 'reverb');
for (let w = 0; w < mod.MAX_WAVES; w++) {
  const wave = song.wave(w, true);
  assert.equal(wave.samples.length, wave.length);
  assert.ok(wave.loopEnd <= wave.length);
}

// A queued song follows byte for byte.
const rate = 44100;
const frames = song.lengthFrames(rate, 0);
// Up to n frames as bytes, in chunks, until the song is over.
const render = (player, n) => {
  const chunks = [];
  for (let left = n; left > 0;) {
    const got = player.renderS16(Math.min(left, 4096));
    chunks.push(Buffer.from(player.samplesS16().slice(0, 2 * got).buffer));
    left -= got;
    if (player.status !== mod.OK) break;
  }
  return Buffer.concat(chunks);
};
const alone = qev.createPlayer(rate, 4096);
alone.play(song);
const fresh = qev.createPlayer(rate, 4096);
fresh.play(back, 1);
const queued = qev.createPlayer(rate, 4096);
queued.play(song);
const head = render(queued, 4096);
queued.queue(back, 1, mod.QUEUE_AT_END);
const tail = render(queued, 2 * frames + 8192);
const expected = Buffer.concat([render(alone, frames + 8192), render(fresh, frames + 8192)]);
assert.ok(Buffer.concat([head, tail]).equals(expected));
assert.equal(queued.events().filter((e) => e.type === 'song').length, 1);
console.log('module: song text, song data and a queued song agree');
