#!/usr/bin/env node
// Renders a song into a 16-bit stereo WAV file with the WebAssembly build of
// the player library, to the song's exact end as the native `qev render`
// does, so that both write the same bytes.
//
// Usage: node qev-render.mjs SONG OUT.wav [--sample-rate HZ]
import { closeSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadQev, END_OF_SONG, QevError } from './qev.mjs';

const USAGE = `Usage: node qev-render.mjs SONG OUT.wav [--sample-rate HZ]

Renders SONG from its first row into OUT.wav (16-bit stereo PCM) to the
frame where it is over: having played its last row through, it goes back to
its loop point or stops. The same bytes as \`qev render\` writes for the same
options.

  --sample-rate HZ   render at HZ (8000 to 65535; default 44100)
  -h, --help         show this text
`;

const BLOCK_FRAMES = 8192;
const DEFAULT_RATE = 44100;

function usageError(message) {
  process.stderr.write(`qev-render: ${message}\nTry 'node qev-render.mjs --help'.\n`);
  process.exit(2);
}

function fail(message) {
  process.stderr.write(`qev-render: ${message}\n`);
  process.exit(1);
}

function parseArgs(argv) {
  const words = [];
  let rate = DEFAULT_RATE;
  let options = true;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (options && a === '--') { options = false; continue; }
    if (options && (a === '-h' || a === '--help')) { process.stdout.write(USAGE); process.exit(0); }
    if (options && (a === '--sample-rate' || a.startsWith('--sample-rate='))) {
      const v = a.includes('=') ? a.slice(a.indexOf('=') + 1) : argv[++i];
      if (v === undefined || !/^[0-9]+$/.test(v) || Number(v) < 8000 || Number(v) > 65535) {
        usageError('--sample-rate must be 8000 to 65535');
      }
      rate = Number(v);
      continue;
    }
    if (options && a.startsWith('-') && a !== '-') usageError(`unknown option ${a}`);
    words.push(a);
  }
  if (words.length !== 2) usageError('needs SONG and OUT.wav');
  return { songPath: words[0], outPath: words[1], rate };
}

function wavHeader(rate, dataBytes) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE((dataBytes + 36) >>> 0, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(2, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE((rate * 4) >>> 0, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes >>> 0, 40);
  return h;
}

async function main() {
  const { songPath, outPath, rate } = parseArgs(process.argv.slice(2));
  let bytes;
  try {
    bytes = readFileSync(songPath);
  } catch (e) {
    fail(`${songPath}: cannot open: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
  }

  const here = dirname(fileURLToPath(import.meta.url));
  const qev = await loadQev(join(here, 'qev.wasm'));
  let song;
  try {
    song = qev.loadSong(bytes);
  } catch (e) {
    if (e instanceof QevError) fail(`${songPath}: ${e.message}`);
    throw e;
  }
  const rows = song.info().length;
  const player = qev.createPlayer(rate, BLOCK_FRAMES);
  // The player plays the song once (repeat 0) and ends it at its exact end.
  player.setRepeat(0);
  player.play(song, 0);
  process.stdout.write(`Writing ${outPath}...\n`);

  // Written beside the target under another name, which appears as the
  // target only once it is whole.
  const tmpPath = join(dirname(outPath), `.${basename(outPath)}.${process.pid}.tmp`);
  let fd;
  // Killed half way, the render leaves no half-written file behind.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      rmSync(tmpPath, { force: true });
      process.exit(1);
    });
  }
  try {
    fd = openSync(tmpPath, 'w');
  } catch (e) {
    fail(`${outPath}: cannot create: ${e.message}`);
  }
  try {
    writeSync(fd, wavHeader(rate, 0));
    let dataBytes = 0;
    while (rows > 0) {
      const got = player.renderS16(BLOCK_FRAMES);
      const samples = player.samplesS16();
      writeSync(fd, Buffer.from(samples.buffer, samples.byteOffset, 4 * got));
      dataBytes += 4 * got;
      if (player.status === END_OF_SONG) break;
    }
    writeSync(fd, wavHeader(rate, dataBytes), 0, 44, 0);
    closeSync(fd);
    fd = undefined;
    renameSync(tmpPath, outPath);
  } catch (e) {
    if (fd !== undefined) closeSync(fd);
    rmSync(tmpPath, { force: true });
    fail(`${outPath}: cannot write: ${e.message}`);
  }
  player.free();
  song.free();
}

main().catch((e) => fail(e && e.message ? e.message : String(e)));
