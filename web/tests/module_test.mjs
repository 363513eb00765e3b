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

// Editing instruments and orders: a field set reads back in the text as the
// text would set it; refused values and orders change nothing.
const made = qev.createSong(2, 16);
const info = qev.fieldInfo(mod.RECORD_INSTRUMENT);
assert.deepEqual(info.find((f) => f.name === 'fine-tune'), { name: 'fine-tune', kind: 'number', low: -128, high: 127, flagSet: -1 });
assert.equal(info.find((f) => f.name === 'flags').kind, 'flags');
made.setInstrumentField(0, 'attack', 12);
made.setInstrumentField(0, info.findIndex((f) => f.name === 'fine-tune'), -5);
assert.match(made.toText(), /attack 12\n[^]*fine-tune -5|fine-tune -5\n[^]*attack 12/);
const unchanged = made.write();
for (const [field, value] of [['attack', 256], ['fine-tune', 128], ['base-note', -1], ['no-such-field', 1]]) {
  assert.throws(() => made.setInstrumentField(0, field, value), (e) => e.status === mod.ERROR_INVALID_ARGUMENT);
}
for (const entries of [[{ position: 4, pattern: 0 }, { position: 4, pattern: 1 }], [{ position: 0, pattern: 9 }],
  [{ position: 0, pattern: 0, transpose: 200 }]]) {
  assert.throws(() => made.setSequence(0, entries), (e) => e.status === mod.ERROR_INVALID_ARGUMENT);
}
assert.ok(Buffer.from(made.write()).equals(Buffer.from(unchanged)));
assert.equal(made.addPattern(8), 2);
assert.equal(made.patternCount(), 3);
made.setSequence(1, [{ position: 0, pattern: 1 }, { position: 16, pattern: 2, transpose: -12 }]);
assert.deepEqual(made.sequence(1), [{ position: 0, pattern: 1, transpose: 0 }, { position: 16, pattern: 2, transpose: -12 }]);
const again = qev.songFromText(made.toText());
assert.ok(Buffer.from(again.write()).equals(Buffer.from(made.write())));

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
// A cell set in a playing song ahead of the playing row: the same bytes as
// a fresh play of the edited song; the song handle keeps its cell.
const tune = qev.createSong(1, 16);
tune.setCell(0, 0, { note: 48, instrument: 0 });
const edited = qev.songFromText(tune.toText());
edited.setCell(0, 12, { note: 55, instrument: 0, volume: 40 });
const editedFrames = edited.lengthFrames(rate, 0);
const reference = qev.createPlayer(rate, 4096);
reference.play(edited);
const wanted = render(reference, editedFrames);
const live = qev.createPlayer(rate, 4096);
live.play(tune);
const start = render(live, 4096);
live.setCell(0, 12, { note: 55, instrument: 0, volume: 40 });
assert.ok(Buffer.concat([start, render(live, editedFrames - 4096)]).equals(wanted));
assert.equal(tune.cell(0, 12).note, 255);
assert.throws(() => live.setCell(0, 16, { note: 48 }), (e) => e.status === mod.ERROR_INVALID_ARGUMENT);
console.log('module: song text, song data, instrument, cell and order edits and a queued song agree');
