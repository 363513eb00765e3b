#!/usr/bin/env node
// Times the WebAssembly build inside one Node process: the module's start
// (reading, compiling and instantiating qev.wasm), then for each song a
// render block by block of 8,192 frames as `qev render` does it, once to let
// the engine's functions be compiled and then timed by the process's
// processor time (best of RUNS). Only the blocks are timed: the player's
// creation and the play that starts the song are start-up, which the native
// figure leaves out as well.
//
// Run it as `node --no-liftoff` for the engine's steady speed: V8 first runs
// each function as its baseline compiler makes it and compiles the hot ones
// again with its optimizing compiler in the background, and that takes about
// a second for the oscillator's run function alone, longer than the cheap
// songs' renders and their repeats; without the baseline compiler each
// function is optimized at its first call (the warm-up render). The module's
// start is best measured without that flag. Prints one JSON object.
//
// Usage: node [--no-liftoff] bench/web.mjs DIST BLOCKS RUNS SONG...
//   DIST    a web/dist folder (qev.wasm and qev.mjs)
//   BLOCKS  blocks to render per song; 0 renders as far as `qev render` does
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [dist, blocksArg, runsArg, ...songs] = process.argv.slice(2);
const BLOCK = 8192;
const maxBlocks = Number(blocksArg);
const runs = Math.max(1, Number(runsArg));

const cpu = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
};

const t0 = performance.now();
const c0 = cpu();
const { compileQev, instantiateQev, REPEAT_FOREVER, END_OF_SONG } = await import(pathToFileURL(resolve(dist, 'qev.mjs')));
const module = await compileQev(readFileSync(join(dist, 'qev.wasm')));
const compiled = performance.now();
const qev = instantiateQev(module);
const started = performance.now();
const startCpu = cpu() - c0;

// With maxBlocks 0, the song once to its exact end, as `qev render` renders
// it; else maxBlocks blocks round the loop, as `qev render --repeat` renders
// them, or up to the end of a song without loop. Gives the frames and the
// processor time of the blocks alone.
function render(song) {
  const player = qev.createPlayer(44100, BLOCK);
  player.setRepeat(maxBlocks === 0 ? 0 : REPEAT_FOREVER);
  player.play(song, 0);
  let frames = 0;
  const c = cpu();
  for (let b = 0; maxBlocks === 0 || b < maxBlocks; b++) {
    frames += player.renderS16(BLOCK);
    if (player.status === END_OF_SONG) break;
  }
  const seconds = cpu() - c;
  player.free();
  return { frames, seconds };
}

const out = {
  wasm_bytes: readFileSync(join(dist, 'qev.wasm')).length,
  compile_ms: compiled - t0,
  start_ms: started - t0,
  start_cpu_s: startCpu,
  songs: [],
};
for (const path of songs) {
  const song = qev.loadSong(readFileSync(path));
  const { frames, seconds: warm } = render(song);
  let best = Infinity;
  for (let r = 0; r < runs; r++) best = Math.min(best, render(song).seconds);
  song.free();
  out.songs.push({ song: path, frames, first_cpu_s: warm, cpu_s: best });
}
process.stdout.write(JSON.stringify(out) + '\n');
