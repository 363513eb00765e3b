// The page: a QevPlayer (qev-player.mjs) plays, and this shows what its
// worklet reports: the state, where the song stands, the levels and the
// patterns. Songs come from the built-in one, a link (?song=URL on this
// site), files and folders opened or dropped (a playlist), and go out as WAV
// files rendered in a worker.
import { compileQev, instantiateQev, LOAD_LENIENT } from './qev.mjs';
import { QevPlayer } from './qev-player.mjs';
import { PatternView } from './pattern-view.mjs';
import { SongEditor } from './editor.mjs';
import { InstrumentPanel, OrderPanel } from './song-panels.mjs';

const $ = (id) => document.getElementById(id);

const page = {
  module: null,        // the compiled library, shared with the worklet and the worker
  qev: null,           // this thread's instance, for the page's own questions
  player: null,        // the QevPlayer, made on the first gesture
  starting: null,      // the promise of its making
  bytes: null,         // the playing song's bytes, for the download
  list: [],            // the playlist: [{ name, file?, url? }]
  order: [],           // the order it plays in (shuffled or not)
  at: -1,              // the place in order of the song playing
  wanted: -1,          // the place in order of the song being opened
  seeking: false,
  dragDepth: 0,
  holds: [],
  shown: [],
  keyboard: false,
  instrument: 0,
  held: new Map(),     // key -> channel of a live note
  view: null,
  drawing: null,       // the display frame that draws the latest report
  channelKey: '',      // what the meters' names and states show
  link: null,          // { url, name } of a ?song= link
  editor: new SongEditor(),
  editing: false,      // keys go to the editor, the view follows its cursor
  instrumentPanel: null,
  orderPanel: null,
  keeping: null,       // the timer that keeps a run of edits in the browser's storage
};
// For the page's own tests and for the curious.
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

const pad = (n, width) => String(n).padStart(width, '0');

async function startLibrary() {
  try {
    page.module = await compileQev(new URL('qev.wasm', import.meta.url).href);
    page.qev = instantiateQev(page.module);
    $('engine').textContent = `engine ${page.qev.version} · WebAssembly`;
    $('builtin').disabled = false;
    $('new-song').disabled = false;
    $('resume-work').disabled = false;
  } catch (e) {
    $('engine').textContent = 'the player could not load';
    showMessage(`The player could not load: ${e.message}`);
  }
}

// The player, made on the first gesture: browsers start audio only then.
function startPlayer() {
  if (page.starting) return page.starting;
  page.starting = QevPlayer.create({ wasm: page.module }).then((player) => {
    page.player = player;
    $('rate').textContent = `${player.sampleRate} Hz`;
    player.addEventListener('statechange', () => showState());
    player.addEventListener('status', showStatus);
    player.addEventListener('load', (e) => showSong(e.detail));
    player.addEventListener('error', (e) => showMessage(e.detail.message));
    player.volume = Number($('volume').value);
    player.repeat = $('repeat').checked;
    return player;
  });
  page.starting.catch((e) => {
    page.starting = null;
    showMessage(`Audio could not start: ${e.message}`);
  });
  return page.starting;
}

// Plays bytes; bytes that are no song get a message, and what plays goes
// on, shown as it was.
async function openSong(bytes, name) {
  keepNow();
  if (!page.module) {
    showMessage(`“${name}” cannot be played yet: the player is still loading.`);
    return false;
  }
  let player;
  try {
    player = await startPlayer();
  } catch {
    return false;
  }
  try {
    await player.load(bytes, { name });
  } catch (e) {
    showMessage(`“${name}” cannot be played: ${e.message}.`);
    return false;
  }
  clearMessage();
  page.bytes = bytes;
  return true;
}

// ---- The playlist ----

function setList(entries) {
  page.list = entries;
  page.order = entries.map((_, i) => i);
  if ($('shuffle').checked) shuffle(0);
  page.at = -1;
  showList();
}

// Shuffles the order after place keep, which stays where it is.
function shuffle(from) {
  const o = page.order;
  for (let i = o.length - 1; i > from; i--) {
    const j = from + 1 + Math.floor(Math.random() * (i - from));
    [o[i], o[j]] = [o[j], o[i]];
  }
}

function showList() {
  const ol = $('playlist');
  ol.replaceChildren(...page.order.map((index, place) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.textContent = page.list[index].name;
    b.className = 'link';
    if (place === page.at) {
      li.className = 'current';
      b.setAttribute('aria-current', 'true');
    }
    b.addEventListener('click', () => playAt(place));
    li.append(b);
    return li;
  }));
  $('next').disabled = page.at < 0 || page.at + 1 >= page.order.length;
  $('prev').disabled = page.at <= 0;
}

const isText = (name) => /\.qevt$/i.test(name);

async function bytesOf(entry) {
  if (entry.bytes) return entry.bytes.slice(0).buffer;
  if (isText(entry.name)) return songTextBytes(entry);
  if (entry.file) return entry.file.arrayBuffer();
  const response = await fetch(entry.url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.arrayBuffer();
}

// Song text (.qevt) read by the library's text reader, as the song file it
// makes; an error names its line.
async function songTextBytes(entry) {
  let text;
  if (entry.file) {
    text = await entry.file.text();
  } else {
    const response = await fetch(entry.url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    text = await response.text();
  }
  if (!page.qev) throw new Error('the player is still loading');
  let song;
  try {
    song = page.qev.songFromText(text);
  } catch (e) {
    const at = /^text:(\d+):(\d+): (.*)$/s.exec(e.detail || '');
    throw new Error(at ? `line ${at[1]}, column ${at[2]}: ${at[3]}` : (e.detail || e.message));
  }
  try {
    return song.write().buffer;
  } finally {
    song.free();
  }
}

async function playAt(place) {
  if (place < 0 || place >= page.order.length) return;
  const entry = page.list[page.order[place]];
  page.wanted = place;
  let bytes;
  try {
    bytes = await bytesOf(entry);
  } catch (e) {
    showMessage(`“${entry.name}” cannot be read: ${e.message}`);
    return false;
  }
  if (page.wanted !== place) return;
  if (await openSong(bytes, entry.name)) {
    page.at = place;
    showList();
    return true;
  }
  return false;
}

function step(by) {
  if (page.at < 0) return;
  playAt(page.at + by);
}

function openFiles(files) {
  const songs = Array.from(files).sort((a, b) => (a.webkitRelativePath || a.name).localeCompare(b.webkitRelativePath || b.name));
  if (songs.length === 0) return;
  setList(songs.map((file) => ({ name: file.name, file })));
  playAt(0);
}

// ---- What the page shows ----

function showSong(info) {
  const player = page.player;
  $('title').textContent = info.title.trim() || '(untitled)';
  $('source').textContent = info.name;
  $('channels').textContent = String(info.channels);
  $('instrument-count').textContent = String(info.instruments.length);
  $('length').textContent = `${info.length} rows`;
  $('loop').textContent = info.loopPoint < 0 ? 'none' : String(info.loopPoint);
  $('rows').textContent = pad(info.length, 3);
  const w = $('warnings');
  w.hidden = info.warnings.length === 0;
  w.textContent = info.warnings.length ? `“${info.name}”: ${info.warnings.join('; ')}` : '';
  showTotal();
  const seek = $('seek');
  seek.max = String(seekSpanMs());
  seek.value = '0';
  seek.disabled = false;
  $('download').disabled = false;
  $('render-note').textContent = '';
  page.instrument = 0;
  showKeyboard();

  $('instruments').replaceChildren(...info.instruments.map((n) => {
    const li = document.createElement('li');
    li.textContent = n.trim() || '·';
    li.title = n;
    return li;
  }));

  const meters = $('meters');
  meters.replaceChildren();
  meters.style.setProperty('--channels', String(info.channels));
  page.holds = [];
  page.shown = [];
  for (let c = 0; c < info.channels; c++) {
    const meter = document.createElement('button');
    meter.className = c % 4 === 0 ? 'meter mark' : 'meter';
    meter.type = 'button';
    meter.innerHTML = '<span class="bar"><span class="fill"></span><span class="hold"></span></span><span class="num"></span>';
    // Channels count from 0, as in the song text and the qev tool.
    meter.querySelector('.num').textContent = String(c);
    meter.addEventListener('click', (event) => toggleChannel(c, event.shiftKey || tapSolos()));
    meters.append(meter);
  }
  showChannelStates();
  page.view.setSong(player.qev, player.song, info);
  page.editor.attach(player.song, info, true);
  for (const id of ['edit', 'save', 'save-text', 'play-cursor']) $(id).disabled = false;
  showPanels();
  showEditor();
  showState();
}

const tapSolos = () => document.querySelector('input[name=tap]:checked').value === 'solo';

// One pass, or with repeat on the pass and a mark that it goes round.
function showTotal() {
  const player = page.player;
  const info = player && player.info;
  if (!info) return;
  const rate = player.sampleRate;
  const looping = player.repeat && info.loopPoint >= 0 && player.passFrames >= 0;
  $('total').textContent = player.passFrames < 0 ? 'never ends' : clock((player.passFrames / rate) * 1000, true);
  $('loops').hidden = !looping;
  $('loops').title = looping ? `then loops from row ${info.loopPoint} (${clock((player.loopStartFrame / rate) * 1000, true)})` : '';
}

// The seek bar runs over one pass in milliseconds of the song clock: the
// exact length where the song has one, else the estimate.
function seekSpanMs() {
  const player = page.player;
  if (player.passFrames > 0) return Math.floor((player.passFrames / player.sampleRate) * 1000);
  return Math.max(0, player.info.playTimeMs);
}

// A click mutes or unmutes a channel; shift-click (or a tap in solo mode)
// solos or unsolos it.
function toggleChannel(c, solo) {
  const player = page.player;
  if (!player || !player.info || c >= player.info.channels) return;
  if (solo) player.setSolo(c, !player.isSoloed(c));
  else player.setMute(c, !player.isMuted(c));
  showChannelStates();
}

// Names and pressed states of the meters, the listener's settings at once
// and what the worklet hears once it says.
function showChannelStates() {
  const player = page.player;
  const solo = tapSolos();
  const key = `${player.muted}/${player.soloed}/${player.status ? player.status.audible : -1}/${solo}/${player.songGeneration}`;
  if (key === page.channelKey) return;
  page.channelKey = key;
  $('meters').querySelectorAll('.meter').forEach((meter, c) => {
    const muted = player.isMuted(c);
    const soloed = player.isSoloed(c);
    meter.classList.toggle('muted', muted);
    meter.classList.toggle('soloed', soloed);
    meter.classList.toggle('silent', !player.isAudible(c));
    meter.setAttribute('aria-pressed', String(solo ? soloed : muted));
    meter.setAttribute('aria-label', `${solo ? 'Solo' : 'Mute'} channel ${c}`);
    meter.title = `channel ${c}${muted ? ', muted' : ''}${soloed ? ', soloed' : ''}: click to ${solo ? 'solo' : 'mute'}, shift-click to solo`;
  });
}

// Everything shown of the state is the worklet's.
function showState() {
  const player = page.player;
  const state = player ? player.state : 'idle';
  $('state').textContent = state;
  const pause = $('pause');
  pause.textContent = state === 'playing' ? 'Pause' : 'Play';
  pause.disabled = !player || !(player.can('pause') || player.can('play'));
  $('stop').disabled = !player || !player.can('stop');
  if (state !== 'playing') showLevels(null);
  // A song that is over gives way to the next in the list.
  if (state === 'ended' && !player.repeat && page.at >= 0 && page.at + 1 < page.order.length) step(1);
}

// Text that changes only when it differs, so that an unchanged report
// costs no layout.
function setText(id, text) {
  const el = $(id);
  if (el.textContent !== text) el.textContent = text;
}

// Reports come 60 times a second while playing; the page draws the latest
// once per frame of the display, and not at all while hidden.
function showStatus() {
  if (page.drawing !== null) return;
  page.drawing = requestAnimationFrame(() => {
    page.drawing = null;
    drawStatus(page.player.status);
  });
}

function drawStatus(s) {
  const player = page.player;
  if (!s) return;
  setText('row', pad(s.row, 3));
  setText('tick', pad(s.tick, 2));
  setText('elapsed', clock(s.time * 1000, true));
  // The bar in tenths of a second (finer steps would not show), full at the
  // end.
  const ms = Math.floor(s.time * 1000);
  const span = seekSpanMs();
  const value = String(ms >= span ? span : ms - (ms % 100));
  if (!page.seeking && $('seek').value !== value) $('seek').value = value;
  page.view.show(s.row);
  showChannelStates();
  showLevels(player.state === 'playing' ? s.levels : null);
}

function showLevels(levels) {
  const now = performance.now();
  $('meters').querySelectorAll('.meter').forEach((meter, c) => {
    const level = levels ? (levels[c] || 0) : 0;
    // The bar rises at once and falls smoothly, so that short notes between
    // two reports still show.
    const shown = Math.max(level, (page.shown[c] || 0) * 0.86);
    page.shown[c] = shown < 1 ? 0 : shown;
    const pct = Math.min(100, (shown / 255) * 100);
    const bar = meter.firstChild;
    const height = `${pct.toFixed(1)}%`;
    if (meter.shownHeight !== height) bar.firstChild.style.height = meter.shownHeight = height;
    // A peak mark that holds a moment, then falls.
    const hold = page.holds[c] || { pct: 0, at: 0 };
    if (pct >= hold.pct || now - hold.at > 700) {
      hold.pct = pct >= hold.pct ? pct : Math.max(pct, hold.pct - 2);
      if (pct >= hold.pct) hold.at = now;
    }
    page.holds[c] = hold;
    const bottom = `calc(${hold.pct.toFixed(1)}% - 2px)`;
    if (meter.shownBottom !== bottom) bar.lastChild.style.bottom = meter.shownBottom = bottom;
    if (meter.shownLevel !== level) meter.dataset.level = String(meter.shownLevel = level);
  });
}

// ---- Export ----

function download() {
  const player = page.player;
  keepNow();
  if (!page.bytes || !player || !player.info) return;
  const name = player.info.name.replace(/\.[^.]*$/, '') || 'song';
  const worker = new Worker(new URL('render-worker.mjs', import.meta.url), { type: 'module' });
  const progress = $('render-progress');
  progress.hidden = false;
  progress.value = 0;
  $('download').disabled = true;
  $('render-note').textContent = 'rendering…';
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') {
      progress.value = m.done;
      return;
    }
    worker.terminate();
    progress.hidden = true;
    $('download').disabled = false;
    if (m.type === 'error') {
      $('render-note').textContent = '';
      showMessage(`The WAV file could not be rendered: ${m.message}`);
      return;
    }
    const url = URL.createObjectURL(new Blob([m.wav], { type: 'audio/wav' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = `${name}.wav`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    $('render-note').textContent = `${name}.wav: ${(m.wav.byteLength / 1048576).toFixed(1)} MB, 44,100 Hz`;
  };
  worker.postMessage({ module: page.module, bytes: page.bytes.slice(0), flags: LOAD_LENIENT });
}

// ---- Keys ----

const LOWER = 'zsxdcvgbhnjm';
const UPPER = 'q2w3er5t6y7u';
const KEYBOARD_BASE = 48;  // C-4, as the terminal player's keyboard
// Digit d mutes channel d (Shift solos it), as in the qev tool.
const SOLO_CODES = ['Digit0', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9'];

function showKeyboard() {
  const player = page.player;
  $('keyboard').hidden = !page.keyboard;
  const names = player && player.info ? player.info.instruments : [];
  const n = names[page.instrument] ?? '';
  $('keyboard-instrument').textContent = `${pad(page.instrument.toString(16).toUpperCase(), 2)} ${n.trim()}`;
}

function semitone(key) {
  const lower = LOWER.indexOf(key);
  if (lower >= 0) return lower;
  const upper = UPPER.indexOf(key);
  return upper >= 0 ? 12 + upper : -1;
}

function seekBy(seconds) {
  const player = page.player;
  if (!player || !player.info) return;
  let t = Math.max(0, player.currentTime + seconds);
  if (player.passFrames > 0 && !player.repeat) t = Math.min(t, (player.passFrames - 1) / player.sampleRate);
  player.seek(t);
}

function seekRows(rows) {
  const player = page.player;
  if (!player || !player.info || !player.status) return;
  const target = Math.max(0, Math.min(player.info.length - 1, player.status.row + rows));
  // A row the first pass jumps over is passed for the next one it plays.
  for (let r = target; r >= 0 && r < player.info.length; r += rows < 0 ? -1 : 1) {
    if (player.seekRow(r) >= 0) return;
  }
}

function setVolume(v) {
  const volume = $('volume');
  volume.value = String(Math.max(0, Math.min(255, v)));
  volume.dispatchEvent(new Event('input'));
}

function keyDown(event) {
  const target = event.target;
  const typing = target instanceof HTMLInputElement && target.type !== 'checkbox' && target.type !== 'radio' &&
    target.type !== 'range';
  // The instrument and order panels keep their keys (a slider's arrows).
  if (typing || $('help').open || (target instanceof Element && target.closest('#song-editor'))) return;
  if (page.editing && editKey(event)) {
    event.preventDefault();
    return;
  }
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const player = page.player;
  const key = event.key;
  if (page.keyboard) {
    const k = key.toLowerCase();
    const s = semitone(k);
    if (s >= 0) {
      event.preventDefault();
      if (!event.repeat && !page.held.has(k) && player && player.info) {
        page.held.set(k, -1);
        player.noteOn(page.instrument, KEYBOARD_BASE + s, 128, -1).then((channel) => {
          if (page.held.get(k) === -1) page.held.set(k, channel);
          else player.noteOff(channel);
        }).catch((e) => showMessage(e.message));
      }
      return;
    }
    if (key === '[' || key === ']') {
      const count = player && player.info ? player.info.instruments.length : 0;
      if (count > 0) page.instrument = (page.instrument + (key === ']' ? 1 : count - 1)) % count;
      showKeyboard();
      event.preventDefault();
      return;
    }
    if (key === 'Escape' || k === 'k') {
      page.keyboard = false;
      showKeyboard();
      event.preventDefault();
      return;
    }
  }
  // Arrows move a focused slider, and scroll the pattern view when it has
  // the focus (for channels beyond its width).
  const onSlider = (target instanceof HTMLInputElement && target.type === 'range') || target === $('patterns');
  let done = true;
  if (key === ' ' && !(target instanceof HTMLButtonElement && target.classList.contains('meter')) &&
      !(target instanceof HTMLInputElement)) {
    togglePause();
  } else if ((key === 'ArrowLeft' || key === 'ArrowRight') && !onSlider) {
    const dir = key === 'ArrowLeft' ? -1 : 1;
    if (event.shiftKey) seekRows(16 * dir);
    else seekBy(10 * dir);
  } else if ((key === 'ArrowUp' || key === 'ArrowDown') && !onSlider) {
    setVolume(Number($('volume').value) + (key === 'ArrowUp' ? 8 : -8));
  } else if (key === '+' || key === '=') {
    setVolume(Number($('volume').value) + 8);
  } else if (key === '-') {
    setVolume(Number($('volume').value) - 8);
  } else if (key === 'n') {
    step(1);
  } else if (key === 'p') {
    step(-1);
  } else if (key === 'r') {
    $('repeat').click();
  } else if (key === 'k') {
    page.keyboard = true;
    showKeyboard();
  } else if (key === 'e' && page.player && page.player.song) {
    setEditing(true);
  } else if (key === '?') {
    $('help').showModal();
  } else if (SOLO_CODES.includes(event.code)) {
    toggleChannel(SOLO_CODES.indexOf(event.code), event.shiftKey);
  } else {
    done = false;
  }
  if (done) event.preventDefault();
}

function keyUp(event) {
  const k = event.key.toLowerCase();
  if (!page.held.has(k)) return;
  const channel = page.held.get(k);
  page.held.delete(k);
  if (channel >= 0 && page.player) page.player.noteOff(channel);
}

function togglePause() {
  const player = page.player;
  if (!player) return;
  if (player.state === 'playing') player.pause();
  else player.play();
}

// ---- Editing ----

const WORK_KEY = 'qev-work';
// How long after the last of a run of edits the song is kept.
const KEEP_AFTER_MS = 400;
const FIELD_NAMES = { note: 'note', instrument: 'instrument', volume: 'volume', command: 'command' };

function setEditing(on) {
  page.editing = on && !!(page.player && page.player.song);
  if (page.editing) page.keyboard = false;
  page.editor.anchor = null;
  showKeyboard();
  $('song-editor').hidden = !page.editing;
  if (page.editing) showPanels();
  $('edit').setAttribute('aria-pressed', String(page.editing));
  $('patterns').classList.toggle('editing', page.editing);
  if (page.editing) $('patterns').focus();
  showEditor();
}

// The cursor on the view and the line under it; the buttons.
function showEditor() {
  const e = page.editor;
  page.view.setSelection(page.editing ? e.selection : null);
  page.view.setCursor(page.editing ? e.cursor : null);
  if (page.editing && page.instrumentPanel.index !== e.instrument) page.instrumentPanel.show(e.instrument);
  if (!page.editing && page.player && page.player.status) page.view.show(page.player.status.row);
  // Only what changed is written: each write makes the page look at its
  // style again.
  const undo = $('undo'), redo = $('redo'), line = $('edit-status');
  if (undo.disabled !== (e.undoStack.length === 0)) undo.disabled = e.undoStack.length === 0;
  if (redo.disabled !== (e.redoStack.length === 0)) redo.disabled = e.redoStack.length === 0;
  if (line.hidden !== !page.editing) line.hidden = !page.editing;
  if (!page.editing) return;
  const k = e.cursor;
  const digit = e.field === 'note' ? '' : ` digit ${e.digit + 1}`;
  const sel = e.selection;
  const block = sel ? ` · block ${sel.channel1 - sel.channel0 + 1}×${sel.row1 - sel.row0 + 1}` : '';
  setText('edit-status', `Editing · channel ${k.channel} · row ${pad(k.row, 3)} · ${FIELD_NAMES[e.field]}${digit}` +
    ` · octave ${e.octave} · instrument ${pad(e.instrument.toString(16).toUpperCase(), 2)}` +
    (e.cell() ? '' : ' · no pattern here') + block);
}

// A key while editing; true when it was the editor's.
function editKey(event) {
  const key = event.key;
  if (key === 'Escape' && !page.editor.anchor) {
    setEditing(false);
    return true;
  }
  if ((event.ctrlKey || event.metaKey) && key.toLowerCase() === 's') {
    if (event.shiftKey) saveText();
    else saveSong();
    return true;
  }
  if (event.altKey || key === ' ') return false;
  if (key === 'Enter' && !event.ctrlKey && !event.metaKey) {
    playFromCursor();
    return true;
  }
  if (key === 'p' && !event.ctrlKey && !event.metaKey) {
    if (!event.repeat) page.instrumentPanel.tap();
    return true;
  }
  if (!page.editor.key(event)) return false;
  showEditor();
  return true;
}

// The edited song plays on as it now is, and is kept. An instrument's
// field reaches the worklet on its own (the instrument panel sends it, heard
// from the next note without a seek). Cells go to the worklet's player one
// by one, heard the next time their row plays; a changed command (which may
// move the song: a jump, a break, a speed) and a change of the order hand
// the whole song over, so that its length and timing are walked again.
// Only the cells changed are drawn again; the song's bytes are written and
// kept a moment after a run of edits (a key held, a slider dragged), not at
// every one.
function edited(kind, cells = null) {
  const player = page.player;
  if (kind === 'instrument') {
    keepSoon();
    showEditor();
    return;
  }
  if (cells && cells.every((c) => c.before.command === c.after.command)) {
    // Whoever changed them shows the editor next (the cursor may move on
    // first), which draws them.
    for (const c of cells) player.setCell(c.pattern, c.row, c.after);
    page.view.cellsChanged(cells, false);
    keepSoon();
    return;
  }
  page.bytes = player.update();
  if (cells) page.view.cellsChanged(cells);
  else page.view.refresh(player.song);
  if (kind === 'order') page.orderPanel.show();
  keepWork();
  showEditor();
}

// Writes and keeps the song a moment after the last of a run of edits.
function keepSoon() {
  if (page.keeping !== null) clearTimeout(page.keeping);
  page.keeping = setTimeout(keepNow, KEEP_AFTER_MS);
}

// Writes and keeps the song now if an edit is waiting for it (before the
// page goes, another song opens or a download renders the bytes).
function keepNow() {
  if (page.keeping === null) return;
  clearTimeout(page.keeping);
  page.keeping = null;
  if (!page.player || !page.player.song) return;
  page.bytes = page.player.song.write();
  keepWork();
}

// The instrument and order panels, on the song as it now is.
function showPanels() {
  if (!page.player || !page.player.song || !page.qev) return;
  page.instrumentPanel.show(page.editor.instrument);
  page.orderPanel.show(Math.min(page.orderPanel.channel, page.editor.channels - 1));
}

// Plays from the row under the cursor (the playing row when not editing);
// a row the first pass jumps over plays from the next one it reaches.
function playFromCursor() {
  const player = page.player;
  if (!player || !player.song || !player.info) return;
  const from = page.editing ? page.editor.cursor.row : (player.status ? player.status.row : 0);
  for (let r = from; r < player.info.length; r++) {
    if (player.seekRow(r) >= 0) break;
  }
  if (player.state !== 'playing') player.play();
}

function restored(bytes) {
  const player = page.player;
  page.bytes = player.update(bytes);
  page.editor.attach(player.song, player.info);
  page.view.refresh(player.song);
  if (page.editing) showPanels();
  keepWork();
  showEditor();
}

const toBase64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(text);
};
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// The song being edited goes to the browser's storage at every change, so
// that a reload loses nothing.
function keepWork() {
  const player = page.player;
  try {
    localStorage.setItem(WORK_KEY, JSON.stringify({ name: player.info.name, data: toBase64(page.bytes) }));
  } catch (e) {
    showMessage(`The song could not be kept in the browser's storage: ${e.message}`);
  }
  showWork();
}

function storedWork() {
  try {
    const work = JSON.parse(localStorage.getItem(WORK_KEY) || 'null');
    return work && typeof work.data === 'string' ? work : null;
  } catch {
    return null;
  }
}

function showWork() {
  const work = storedWork();
  const button = $('resume-work');
  button.hidden = !work;
  if (work) button.textContent = `Go on editing “${work.name}”`;
}

async function resumeWork() {
  const work = storedWork();
  if (!work) return;
  setList([{ name: work.name, bytes: fromBase64(work.data) }]);
  if (await playAt(0) !== false && page.player && page.player.song) setEditing(true);
}

async function newSong() {
  if (!page.qev) return;
  const song = page.qev.createSong(4, 64);
  const bytes = song.write();
  song.free();
  setList([{ name: 'new song.qev', bytes }]);
  await playAt(0);
  if (page.player && page.player.song) {
    keepWork();
    setEditing(true);
  }
}

function saveSong() {
  const player = page.player;
  if (!player || !player.song) return;
  offer(new Blob([player.song.write()], { type: 'application/octet-stream' }), 'qev');
}

// The song as song text, which opens here again and compiles with `qev
// compile` to the same song.
function saveText() {
  const player = page.player;
  if (!player || !player.song) return;
  let text;
  try {
    text = player.song.toText();
  } catch (e) {
    showMessage(`The song text could not be written: ${e.detail || e.message}`);
    return;
  }
  offer(new Blob([text], { type: 'text/plain' }), 'qevt');
}

// Offers blob as a download named after the song.
function offer(blob, extension) {
  const name = page.player.info.name.replace(/\.[^.]*$/, '') || 'song';
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = `${name}.${extension}`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- Wiring ----

function wire() {
  page.view = new PatternView($('patterns'), $('commands'));
  const host = {
    get qev() { return page.qev; },
    song: () => page.player && page.player.song,
    player: () => page.player,
    editor: page.editor,
    message: showMessage,
  };
  page.instrumentPanel = new InstrumentPanel($('instrument-editor'), host);
  page.orderPanel = new OrderPanel($('order-editor'), host);
  $('instrument-editor').addEventListener('change', (event) => {
    if (event.target.id === 'ie-which') {
      page.editor.instrument = Number(event.target.value);
      showEditor();
    }
  });
  $('save-text').addEventListener('click', saveText);
  $('play-cursor').addEventListener('click', playFromCursor);
  page.editor.onchange = edited;
  page.editor.onrestore = restored;
  $('new-song').addEventListener('click', newSong);
  $('resume-work').addEventListener('click', resumeWork);
  $('edit').addEventListener('click', () => setEditing(!page.editing));
  $('undo').addEventListener('click', () => { page.editor.undo(); showEditor(); });
  $('redo').addEventListener('click', () => { page.editor.redo(); showEditor(); });
  $('save').addEventListener('click', saveSong);
  showWork();

  $('builtin').addEventListener('click', () => {
    const link = page.link;
    setList([link ?? { name: 'built-in song', url: new URL('builtin.qev', import.meta.url).href }]);
    playAt(0);
  });

  for (const id of ['file', 'folder']) {
    $(id).addEventListener('change', (event) => {
      const files = Array.from(event.target.files);
      event.target.value = '';
      openFiles(id === 'folder' ? files.filter((f) => /\.qevt?$/i.test(f.name)) : files);
    });
  }

  $('pause').addEventListener('click', togglePause);
  $('stop').addEventListener('click', () => page.player && page.player.stop());
  $('next').addEventListener('click', () => step(1));
  $('prev').addEventListener('click', () => step(-1));
  $('download').addEventListener('click', download);

  $('repeat').addEventListener('change', (event) => {
    if (page.player) page.player.repeat = event.target.checked;
    showTotal();
  });
  $('shuffle').addEventListener('change', (event) => {
    const current = page.at >= 0 ? page.order[page.at] : -1;
    page.order = page.list.map((_, i) => i);
    if (current >= 0) {
      page.order.splice(current, 1);
      page.order.unshift(current);
    }
    if (event.target.checked) shuffle(0);
    else if (current >= 0) page.order = page.list.map((_, i) => i);
    page.at = current >= 0 ? page.order.indexOf(current) : -1;
    showList();
  });
  for (const radio of document.querySelectorAll('input[name=tap]')) {
    radio.addEventListener('change', () => { if (page.player) showChannelStates(); });
  }

  const volume = $('volume');
  const showVolume = () => { $('volume-value').textContent = `${Math.round((Number(volume.value) / 128) * 100)}%`; };
  volume.addEventListener('input', () => {
    showVolume();
    if (page.player) page.player.volume = Number(volume.value);
  });
  showVolume();

  const seek = $('seek');
  seek.addEventListener('input', () => {
    page.seeking = true;
    $('elapsed').textContent = clock(Number(seek.value), true);
  });
  seek.addEventListener('change', () => {
    page.seeking = false;
    const player = page.player;
    if (!player || !player.info) return;
    // The bar is in milliseconds of the song clock; the worklet goes to that
    // frame exactly, as a play from the top stands there. The last frame of
    // a pass at most, so that letting go at the right end does not end it.
    let frame = Math.floor((Number(seek.value) * player.sampleRate) / 1000);
    if (player.passFrames > 0) frame = Math.min(frame, player.passFrames - 1);
    player.seek(frame / player.sampleRate);
  });

  document.addEventListener('keydown', keyDown);
  // An edit waiting to be kept is kept before the page goes.
  window.addEventListener('pagehide', keepNow);
  document.addEventListener('visibilitychange', () => { if (document.hidden) keepNow(); });
  document.addEventListener('keyup', keyUp);

  // Dropping files anywhere opens them as the playlist.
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
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    page.dragDepth = 0;
    drop.hidden = true;
    if (event.dataTransfer) openFiles(event.dataTransfer.files);
  });
}

// A link may name the song to open: ?song=URL on this site; the page's
// first button then plays it instead of the built-in one.
function readLink() {
  const song = new URLSearchParams(location.search).get('song');
  if (!song) return;
  let url;
  try {
    url = new URL(song, location.href);
  } catch {
    showMessage(`The link's song “${song}” is not an address.`);
    return;
  }
  if (url.origin !== location.origin) {
    showMessage(`The link's song “${song}” is on another site; only songs of this one open from a link.`);
    return;
  }
  const name = decodeURIComponent(url.pathname.split('/').pop() || 'song');
  page.link = { name, url: url.href };
  $('builtin').textContent = `▶ Play ${name}`;
}

wire();
readLink();
startLibrary();
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
