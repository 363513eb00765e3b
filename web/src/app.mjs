// The page: opens songs, drives the worklet that plays them and shows where
// they are. The library runs here too, to read a song's title, instruments
// and length and to turn away files that are not songs before anything
// playing is touched.
import { compileQev, instantiateQev, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, QevError } from './qev.mjs';

const $ = (id) => document.getElementById(id);

const page = {
  module: null,        // the compiled library, shared with the worklet
  qev: null,           // this thread's instance, for reading songs
  context: null,
  node: null,
  starting: null,      // the promise of the audio set-up under way
  info: null,          // what the playing song is
  song: null,          // the playing song on this thread, for its timing
  passFrames: -1,      // exact frames of one pass at the context's rate
  loopStartFrame: -1,
  mutes: 0,            // channels the listener muted, bit c for channel c
  solos: 0,            // and soloed
  generation: 0,
  waiting: false,      // a status request is out
  last: null,          // the last status from the worklet
  maxPeak: 0,          // the loudest sample heard since the song started
  dragDepth: 0,
  seeking: false,
  holds: [],
  shown: [],
};
// For the page's own tests and for the curious: what the worklet last said.
window.qevPage = page;

function showMessage(text) {
  const m = $('message');
  m.textContent = text;
  m.hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
  $('message').textContent = '';
}

function clock(ms, tenths = false) {
  if (!Number.isFinite(ms) || ms < 0) return '-:--';
  const s = Math.floor(ms / 1000);
  const t = tenths ? `.${Math.floor(ms / 100) % 10}` : '';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return (h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`) + t;
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

async function startLibrary() {
  try {
    page.module = await compileQev(new URL('qev.wasm', import.meta.url).href);
    page.qev = instantiateQev(page.module);
    $('engine').textContent = `engine ${page.qev.version} · WebAssembly`;
    $('builtin').disabled = false;
  } catch (e) {
    $('engine').textContent = 'the player could not load';
    showMessage(`The player could not load: ${e.message}`);
  }
}

// The audio context and its worklet, made on the first gesture: browsers
// start audio only from one.
function startAudio() {
  if (page.starting) return page.starting;
  page.starting = (async () => {
    let context = new AudioContext({ latencyHint: 'playback' });
    // The engine renders at 8,000 to 65,535 Hz; a device outside that range
    // gets a context at a rate the engine has.
    if (context.sampleRate < MIN_SAMPLE_RATE || context.sampleRate > MAX_SAMPLE_RATE) {
      await context.close();
      context = new AudioContext({ latencyHint: 'playback', sampleRate: 48000 });
    }
    await context.audioWorklet.addModule(new URL('worklet.mjs', import.meta.url).href);
    const node = new AudioWorkletNode(context, 'qev-player', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { module: page.module },
    });
    await new Promise((resolve, reject) => {
      node.port.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'ready') resolve();
        else if (m.type === 'error') reject(new Error(m.message));
      };
    });
    node.port.onmessage = (event) => fromWorklet(event.data);
    node.connect(context.destination);
    page.context = context;
    page.node = node;
    $('rate').textContent = `${context.sampleRate} Hz`;
    requestAnimationFrame(tick);
  })();
  page.starting.catch((e) => {
    page.starting = null;
    showMessage(`Audio could not start: ${e.message}`);
  });
  return page.starting;
}

function fromWorklet(m) {
  if (m.type === 'status') {
    page.waiting = false;
    page.last = m;
    if (m.generation === page.generation) {
      if (m.peak > page.maxPeak) page.maxPeak = m.peak;
      showStatus(m);
    }
  } else if (m.type === 'error') {
    page.waiting = false;
    showMessage(m.message);
  }
}

// Reads a song on this thread first: a file that is not a song is reported
// and the song that plays goes on.
async function openSong(bytes, name) {
  if (!page.qev) {
    showMessage(`“${name}” cannot be played yet: the player is still loading.`);
    return;
  }
  let info;
  let song;
  try {
    song = page.qev.loadSong(new Uint8Array(bytes));
    info = song.info();
  } catch (e) {
    if (song) song.free();
    const why = e instanceof QevError ? e.message : String(e);
    showMessage(`“${name}” cannot be played: ${why}.`);
    return;
  }
  clearMessage();
  try {
    await startAudio();
  } catch {
    song.free();
    return;
  }
  if (page.context.state !== 'running') await page.context.resume();
  page.generation += 1;
  page.info = info;
  if (page.song) page.song.free();
  page.song = song;
  timeSong(song);
  page.mutes = 0;
  page.solos = 0;
  page.maxPeak = 0;
  page.holds = [];
  page.shown = [];
  showSong(info, name);
  page.node.port.postMessage({
    type: 'load',
    bytes,
    generation: page.generation,
    repeat: $('repeat').checked,
  }, [bytes]);
  page.node.port.postMessage({ type: 'volume', volume: Number($('volume').value) });
}

// The exact length of one pass at the context's rate, walked without
// rendering; a song that never reaches its end has none.
function timeSong(song) {
  try {
    const t = song.timing(page.context.sampleRate);
    page.passFrames = t.passFrames;
    page.loopStartFrame = t.loopStartFrame;
  } catch {
    page.passFrames = -1;
    page.loopStartFrame = -1;
  }
}

// One pass, or with repeat on the pass and a mark that it goes round.
function showTotal() {
  const info = page.info;
  if (!info || !page.context) return;
  const rate = page.context.sampleRate;
  const looping = $('repeat').checked && info.loopPoint >= 0 && page.passFrames >= 0;
  $('total').textContent = page.passFrames < 0 ? 'never ends' : clock((page.passFrames / rate) * 1000, true);
  $('loops').hidden = !looping;
  $('loops').title = looping ? `then loops from row ${info.loopPoint} (${clock((page.loopStartFrame / rate) * 1000, true)})` : '';
}

// The seek bar runs over one pass in milliseconds of the song clock: the
// exact length where the song has one, else the estimate.
function seekSpanMs(info) {
  if (page.passFrames > 0) return Math.floor((page.passFrames / page.context.sampleRate) * 1000);
  return Math.max(0, info.playTimeMs);
}

function showSong(info, name) {
  $('title').textContent = info.title.trim() || '(untitled)';
  $('source').textContent = name;
  $('channels').textContent = String(info.channels);
  $('instrument-count').textContent = String(info.instruments.length);
  $('length').textContent = `${info.length} rows`;
  $('loop').textContent = info.loopPoint < 0 ? 'none' : String(info.loopPoint);
  $('rows').textContent = pad(info.length, 3);
  showTotal();
  const seek = $('seek');
  seek.max = String(seekSpanMs(info));
  seek.value = '0';
  seek.disabled = false;
  $('pause').disabled = false;
  $('stop').disabled = false;

  const list = $('instruments');
  list.replaceChildren(...info.instruments.map((n) => {
    const li = document.createElement('li');
    li.textContent = n.trim() || '·';
    li.title = n;
    return li;
  }));

  const meters = $('meters');
  meters.replaceChildren();
  for (let c = 0; c < info.channels; c++) {
    const meter = document.createElement('div');
    meter.className = 'meter';
    meter.title = `channel ${c + 1}: click to mute, shift-click to solo`;
    meter.addEventListener('click', (event) => toggleChannel(c, event.shiftKey));
    meter.innerHTML = '<div class="bar"><div class="fill"></div><div class="hold"></div></div>';
    const num = document.createElement('span');
    num.className = 'num';
    num.textContent = String(c + 1);
    meter.append(num);
    meters.append(meter);
  }
}

// A click mutes or unmutes a channel; shift-click solos or unsolos it.
function toggleChannel(c, solo) {
  const bit = 1 << c;
  if (solo) {
    page.solos ^= bit;
    send({ type: 'solo', channel: c, on: (page.solos & bit) !== 0 });
  } else {
    page.mutes ^= bit;
    send({ type: 'mute', channel: c, on: (page.mutes & bit) !== 0 });
  }
  showChannelStates(null);
}

// The listener's settings at once, and what the player hears once it says.
function showChannelStates(audible) {
  $('meters').querySelectorAll('.meter').forEach((meter, c) => {
    const bit = 1 << c;
    meter.classList.toggle('muted', (page.mutes & bit) !== 0);
    meter.classList.toggle('soloed', (page.solos & bit) !== 0);
    if (audible !== null) meter.classList.toggle('silent', (audible & bit) === 0);
  });
}

function showStatus(m) {
  const info = page.info;
  if (!info) return;
  $('row').textContent = pad(m.row, 3);
  $('tick').textContent = pad(m.tick, 2);
  $('elapsed').textContent = clock((m.frames / page.context.sampleRate) * 1000, true);
  if (!page.seeking) {
    const ms = Math.floor((m.frames / page.context.sampleRate) * 1000);
    $('seek').value = String(Math.min(ms, seekSpanMs(info)));
  }
  const state = m.ended ? 'ended' : !m.playing ? 'stopped' : m.paused ? 'paused' : 'playing';
  $('state').textContent = state;
  $('pause').textContent = state === 'playing' ? 'Pause' : state === 'paused' ? 'Resume' : 'Play';

  showChannelStates(m.audible);
  const fills = $('meters').querySelectorAll('.meter');
  const now = performance.now();
  fills.forEach((meter, c) => {
    const level = m.playing && !m.paused ? (m.levels[c] || 0) : 0;
    // The bar rises at once and falls smoothly, so that short notes between
    // two reports still show.
    const shown = Math.max(level, (page.shown[c] || 0) * 0.86);
    page.shown[c] = shown < 1 ? 0 : shown;
    const pct = Math.min(100, (shown / 255) * 100);
    meter.firstChild.firstChild.style.height = `${pct.toFixed(1)}%`;
    // A peak mark that holds a moment, then falls.
    const hold = page.holds[c] || { pct: 0, at: 0 };
    if (pct >= hold.pct || now - hold.at > 700) {
      hold.pct = pct >= hold.pct ? pct : Math.max(pct, hold.pct - 2);
      if (pct >= hold.pct) hold.at = now;
    }
    page.holds[c] = hold;
    meter.firstChild.lastChild.style.bottom = `calc(${hold.pct.toFixed(1)}% - 2px)`;
    meter.dataset.level = String(level);
  });
}

function tick() {
  if (page.node && !page.waiting) {
    page.waiting = true;
    page.node.port.postMessage({ type: 'status' });
  }
  requestAnimationFrame(tick);
}

function send(message) {
  if (page.node) page.node.port.postMessage(message);
}

async function readFile(file) {
  try {
    return await file.arrayBuffer();
  } catch (e) {
    showMessage(`“${file.name}” cannot be read: ${e.message}`);
    return null;
  }
}

function wire() {
  $('builtin').addEventListener('click', async () => {
    try {
      const response = await fetch(new URL('builtin.qev', import.meta.url).href);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      await openSong(await response.arrayBuffer(), 'built-in song');
    } catch (e) {
      showMessage(`The built-in song could not be fetched: ${e.message}`);
    }
  });

  $('file').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    const bytes = await readFile(file);
    if (bytes) await openSong(bytes, file.name);
  });

  $('pause').addEventListener('click', () => {
    const state = $('state').textContent;
    if (state === 'playing') send({ type: 'pause', paused: true });
    else if (state === 'paused') send({ type: 'pause', paused: false });
    else if (page.info) {
      page.maxPeak = 0;
      send({ type: 'restart' });
    }
  });
  $('stop').addEventListener('click', () => send({ type: 'stop' }));

  $('repeat').addEventListener('change', (event) => {
    send({ type: 'repeat', on: event.target.checked });
    showTotal();
  });

  const volume = $('volume');
  const showVolume = () => { $('volume-value').textContent = `${Math.round((Number(volume.value) / 128) * 100)}%`; };
  volume.addEventListener('input', () => {
    showVolume();
    send({ type: 'volume', volume: Number(volume.value) });
  });
  showVolume();

  const seek = $('seek');
  seek.addEventListener('input', () => {
    page.seeking = true;
    $('elapsed').textContent = clock(Number(seek.value), true);
  });
  seek.addEventListener('change', () => {
    page.seeking = false;
    if (!page.info || !page.context) return;
    // The bar is in milliseconds of the song clock; the worklet goes to that
    // frame exactly, as a play from the top stands there. The last frame of
    // a pass at most, so that letting go at the right end does not end it.
    const rate = page.context.sampleRate;
    let frame = Math.floor((Number(seek.value) * rate) / 1000);
    if (page.passFrames > 0) frame = Math.min(frame, page.passFrames - 1);
    send({ type: 'seekFrame', frame });
  });

  // Dropping a file anywhere opens it.
  const drop = $('drop');
  const hasFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  window.addEventListener('dragenter', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    page.dragDepth += 1;
    drop.hidden = false;
  });
  window.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', () => {
    page.dragDepth = Math.max(0, page.dragDepth - 1);
    if (page.dragDepth === 0) drop.hidden = true;
  });
  window.addEventListener('drop', async (event) => {
    event.preventDefault();
    page.dragDepth = 0;
    drop.hidden = true;
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (!file) return;
    const bytes = await readFile(file);
    if (bytes) await openSong(bytes, file.name);
  });
}

wire();
startLibrary();
