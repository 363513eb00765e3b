// The editor's two panels beside the patterns: an instrument's every field
// (a slider and a number each, in the units of the song reference) with a
// key that plays it live, and the order of each channel (its placements of
// patterns, added, removed, moved and repeated). Both change the song
// through a SongEditor, so every change is undone as the pattern edits are.
import { RECORD_INSTRUMENT } from './qev.mjs';

// What the song reference says of each field: the range used (the slider's;
// the number takes the whole range the song holds) and the unit.
const FIELD_HELP = {
  volume: [0, 255, '128 = full'],
  'base-note': [0, 119, 'note'],
  'fine-tune': [-128, 127, '1/256 semitone'],
  attack: [0, 255, 'rate, 0 fastest'],
  decay: [0, 255, 'rate, 0 fastest'],
  sustain: [0, 31, 'level'],
  release: [0, 255, 'rate, 0 fastest'],
  'pulse-width': [1, 4095, '1/4096 of a cycle'],
  'pwm-speed': [0, 255, 'LFO step a tick'],
  'pwm-depth': [0, 255, 'LFO × depth / 32 width'],
  'pwm-shape': [0, 255, 'LFO shape'],
  'vib-speed': [0, 255, 'LFO step a tick'],
  'vib-depth': [0, 255, 'LFO × depth / 64 · 1/256 semitone'],
  'vib-shape': [0, 255, 'LFO shape'],
  'vib-delay': [0, 255, 'ticks'],
  'slide-speed': [0, 255, '1/256 semitone a tick'],
  cutoff: [0, 2047, ''],
  resonance: [0, 3, 'index'],
  'filter-mode': [0, 2, ''],
  'buzz-shape': [0, 3, 'bits'],
  'buzz-fine': [-32768, 32767, '1/256 semitone'],
  'sync-source': [0, 255, 'channel, 255 self'],
  'ring-source': [0, 255, 'channel, 255 self'],
  'fx-bus': [0, 7, 'bus'],
  'lfsr-control': [0, 255, 'bits'],
  wave: [0, 127, 'wave'],
  'fm-wave': [0, 127, 'wave'],
  'fm-modulation': [0, 255, 'depth, 128 = full'],
  'fm-feedback': [0, 7, 'index'],
  'fm-harmonic': [0, 255, 'low nibble × / high nibble'],
  'fm-attack': [0, 255, 'rate'],
  'fm-decay': [0, 255, 'rate'],
  'fm-sustain': [0, 31, 'level'],
  'fm-release': [0, 255, 'rate'],
  'fm-attack-start': [0, 31, 'level'],
  'program-period': [0, 255, 'ticks a step, 0 none'],
};
const PREVIEW_NOTE = 48;  // C-4, as the keyboard's lowest key
const PREVIEW_MS = 600;

const el = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};

export class InstrumentPanel {
  // root: the panel's element; host: { qev, song(), editor, player() }.
  constructor(root, host) {
    this.root = root;
    this.host = host;
    this.index = 0;
    this.inputs = new Map();  // field name -> { range, number, words }
    this.fieldList = null;
    this.held = -1;           // the preview note's channel
  }

  // Builds the rows once a library is there; shows instrument index.
  show(index = this.index) {
    const { qev, editor } = this.host;
    const song = this.host.song();
    if (!qev || !song) return;
    const count = editor.instruments;
    this.index = Math.max(0, Math.min(count - 1, index));
    if (!this.fieldList) this.build(qev);
    const select = this.root.querySelector('.ie-which');
    const names = song.info().instruments;
    if (select.options.length !== count || [...select.options].some((o, i) => o.dataset.name !== names[i])) {
      select.replaceChildren(...names.map((n, i) => el('option', {
        value: String(i), textContent: `${i.toString(16).toUpperCase().padStart(2, '0')} ${n.trim() || '·'}`,
      })));
      [...select.options].forEach((o, i) => { o.dataset.name = names[i]; });
    }
    select.value = String(this.index);
    const values = song.instrumentFields(this.index);
    const words = song.instrumentFields(this.index, true);
    for (const f of this.fieldList) {
      const row = this.inputs.get(f.name);
      const v = values[f.name];
      if (row.range && document.activeElement !== row.range) row.range.value = String(v);
      if (document.activeElement !== row.number) row.number.value = String(v);
      row.words.textContent = f.kind === 'number' ? '' : words[f.name];
    }
  }

  build(qev) {
    this.fieldList = qev.fieldInfo(RECORD_INSTRUMENT);
    const head = el('div', { className: 'ie-head' },
      el('label', {}, 'Instrument ', el('select', { className: 'ie-which', id: 'ie-which' })),
      el('button', { type: 'button', id: 'ie-preview', textContent: '♪ Preview', title: 'Play the instrument (p while editing; hold to hold the note)' }));
    const grid = el('div', { className: 'ie-fields' });
    for (const f of this.fieldList) {
      const [low, high, unit] = FIELD_HELP[f.name] ?? [f.low, f.high, f.kind === 'flags' ? 'flag bits' : ''];
      const id = `ie-${f.name}`;
      const number = el('input', { type: 'number', id, step: '1' });
      if (f.kind === 'flags') {
        number.min = '0';
        number.max = '2147483647';
      } else {
        number.min = String(f.low);
        number.max = String(f.high);
      }
      let range = null;
      if (f.kind !== 'flags') {
        range = el('input', { type: 'range', min: String(low), max: String(high), step: '1' });
        range.setAttribute('aria-label', `${f.name} (${unit || 'number'})`);
        range.addEventListener('input', () => this.set(f, Number(range.value), range));
      }
      number.addEventListener('change', () => this.set(f, Number(number.value), number));
      const words = el('span', { className: 'ie-words' });
      const label = el('label', { htmlFor: id, className: 'ie-name' }, f.name,
        el('span', { className: 'ie-unit' }, unit ? ` ${unit}` : ''));
      grid.append(el('div', { className: 'ie-row' }, label, range ?? el('span'), number, words));
      this.inputs.set(f.name, { range, number, words });
    }
    this.root.replaceChildren(head, grid);
    this.root.querySelector('.ie-which').addEventListener('change', (e) => this.show(Number(e.target.value)));
    const preview = this.root.querySelector('#ie-preview');
    preview.addEventListener('pointerdown', (e) => { e.preventDefault(); this.previewOn(); });
    preview.addEventListener('pointerup', () => this.previewOff());
    preview.addEventListener('pointerleave', () => this.previewOff());
    preview.addEventListener('keydown', (e) => {
      if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); this.previewOn(); }
    });
    preview.addEventListener('keyup', (e) => { if (e.key === ' ' || e.key === 'Enter') this.previewOff(); });
  }

  // A field's new value: into the song at once (heard while it plays), one
  // undo step for a drag; a value the song refuses puts the shown one back.
  set(f, value, from) {
    const row = this.inputs.get(f.name);
    try {
      this.host.editor.setInstrumentField(this.index, f.name, value);
      // Heard from the next note, while the song plays on undisturbed.
      const player = this.host.player();
      if (player && player.song === this.host.song()) player.setInstrumentField(this.index, f.name, value);
    } catch (e) {
      this.host.message(`${f.name}: ${e.detail || e.message}`);
    }
    const now = this.host.song().instrumentFields(this.index);
    if (from !== row.number) row.number.value = String(now[f.name]);
    if (row.range && from !== row.range) row.range.value = String(now[f.name]);
    row.words.textContent = f.kind === 'number' ? '' : this.host.song().instrumentFields(this.index, true)[f.name];
  }

  // The preview key: the instrument's C-4 as a live note while held (a
  // short note for a tap).
  previewOn() {
    const player = this.host.player();
    if (!player || !player.info || this.held !== -1) return;
    this.held = -2;
    const started = performance.now();
    this.releaseAt = 0;
    player.noteOn(this.index, PREVIEW_NOTE, 128, -1).then((channel) => {
      if (this.held === -2) this.held = channel;
      else setTimeout(() => player.noteOff(channel), Math.max(0, PREVIEW_MS - (performance.now() - started)));
    }).catch((e) => { this.held = -1; this.host.message(e.message); });
  }

  previewOff() {
    const player = this.host.player();
    if (this.held === -1 || !player) return;
    const channel = this.held;
    this.held = -1;
    if (channel >= 0) player.noteOff(channel);
  }

  // A tap of the key: a note of PREVIEW_MS.
  tap() {
    this.previewOn();
    setTimeout(() => this.previewOff(), PREVIEW_MS);
  }
}

export class OrderPanel {
  // root: the panel's element; host as InstrumentPanel's.
  constructor(root, host) {
    this.root = root;
    this.host = host;
    this.channel = 0;
  }

  show(channel = this.channel) {
    const { editor } = this.host;
    const song = this.host.song();
    if (!song) return;
    this.channel = Math.max(0, Math.min(editor.channels - 1, channel));
    const entries = editor.sequences[this.channel] ?? [];
    const patternCount = this.patternCount();
    const select = el('select', { id: 'order-channel' },
      ...Array.from({ length: editor.channels }, (_, c) => el('option', { value: String(c), textContent: `channel ${c}` })));
    select.value = String(this.channel);
    select.addEventListener('change', () => this.show(Number(select.value)));
    const add = el('button', { type: 'button', id: 'order-add', textContent: '+ Placement' });
    add.title = 'A placement after the last, of the same pattern';
    add.addEventListener('click', () => this.add(false));
    const addNew = el('button', { type: 'button', id: 'order-add-new', textContent: '+ New pattern' });
    addNew.title = 'A new empty pattern, placed after the last';
    addNew.addEventListener('click', () => this.add(true));
    const rows = entries.map((e, i) => {
      const cell = (name, value, min, max) => {
        const input = el('input', { type: 'number', value: String(value), min: String(min), max: String(max), step: '1' });
        input.className = `order-${name}`;
        input.setAttribute('aria-label', `${name} of placement ${i}`);
        input.addEventListener('change', () => this.edit(i, name, Number(input.value)));
        return el('td', {}, input);
      };
      const button = (text, label, fn, disabled = false) => {
        const b = el('button', { type: 'button', textContent: text, title: label, disabled });
        b.setAttribute('aria-label', `${label} (placement ${i})`);
        b.addEventListener('click', fn);
        return el('td', {}, b);
      };
      return el('tr', {},
        cell('position', e.position, 0, 65535), cell('pattern', e.pattern, 0, patternCount - 1),
        cell('transpose', e.transpose, -128, 127),
        button('↑', 'Move earlier', () => this.move(i, -1), i === 0),
        button('↓', 'Move later', () => this.move(i, 1), i === entries.length - 1),
        button('×2', 'Repeat', () => this.repeat(i)),
        button('✕', 'Remove', () => this.remove(i)));
    });
    const table = el('table', { className: 'order-table' },
      el('thead', {}, el('tr', {}, ...['position', 'pattern', 'transpose', '', '', '', ''].map((t) => el('th', { textContent: t })))),
      el('tbody', {}, ...rows));
    this.root.replaceChildren(el('div', { className: 'order-head' }, select, add, addNew), table);
  }

  patternCount() { return this.host.song().patternCount(); }

  rowsOf(pattern) {
    try {
      return this.host.song().pattern(pattern).length;
    } catch {
      return 0;
    }
  }

  entries() { return (this.host.editor.sequences[this.channel] ?? []).map((e) => ({ ...e })); }

  apply(entries, prepare = null) {
    try {
      this.host.editor.setSequence(this.channel, entries, prepare);
    } catch (e) {
      this.host.message(`The order of channel ${this.channel}: ${e.detail || e.message}`);
    }
    this.show();
  }

  // A placement after the last: of the same pattern, or of a new empty one
  // of as many rows.
  add(fresh) {
    const entries = this.entries();
    const last = entries[entries.length - 1];
    const rows = last ? Math.max(1, this.rowsOf(last.pattern)) : 64;
    entries.push({ position: last ? last.position + rows : 0, pattern: last ? last.pattern : 0, transpose: 0 });
    this.apply(entries, fresh ? (list) => { list[list.length - 1].pattern = this.host.song().addPattern(rows); } : null);
  }

  remove(i) {
    const entries = this.entries();
    entries.splice(i, 1);
    this.apply(entries);
  }

  // Swaps what two neighbouring placements play; their positions stay.
  move(i, by) {
    const entries = this.entries();
    const j = i + by;
    if (j < 0 || j >= entries.length) return;
    const a = entries[i];
    const b = entries[j];
    [a.pattern, b.pattern] = [b.pattern, a.pattern];
    [a.transpose, b.transpose] = [b.transpose, a.transpose];
    this.apply(entries);
  }

  // The placement again right after itself; the later ones move on by its
  // rows.
  repeat(i) {
    const entries = this.entries();
    const e = entries[i];
    const rows = Math.max(1, this.rowsOf(e.pattern));
    for (let k = i + 1; k < entries.length; k++) entries[k].position += rows;
    entries.splice(i + 1, 0, { position: e.position + rows, pattern: e.pattern, transpose: e.transpose });
    this.apply(entries.filter((x) => x.position <= 65535));
  }

  edit(i, name, value) {
    const entries = this.entries();
    entries[i][name] = value;
    this.apply(entries);
  }
}
