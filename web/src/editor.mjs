// The pattern editor: a cursor over the cells of the song's channels, keys
// that write notes and hex digits into them, rows deleted and inserted, and
// undo and redo. It edits a QevSong in place (qev.mjs) and tells its owner
// after every change; what the owner does with the song (play it, keep it)
// is the owner's. It knows no page, so Node can drive it too.
//
// The cursor stands on a song position (a row of the song) of a channel and
// on one column of its cell: 0 the note, 1-2 the instrument's two hex
// digits, 3-4 the volume column's, 5-8 the command word's four. Shift and the
// arrows mark a block of whole cells from where they started; a block is
// copied, pasted at the cursor and transposed as one change.

export const NOTE_NONE = 255;
export const NOTE_RELEASE = 254;
export const NONE_8 = 255;
export const COLUMNS = 9;
// Where each column's field starts, and its name.
const FIELD_OF = ['note', 'instrument', 'instrument', 'volume', 'volume', 'command', 'command', 'command', 'command'];
const FIELD_START = [0, 1, 1, 3, 3, 5, 5, 5, 5];
const FIELD_DIGITS = [0, 2, 2, 2, 2, 4, 4, 4, 4];
// Two octaves on the computer keyboard, as in the player's keyboard: the
// lower row from the octave chosen, the upper row one octave higher.
const LOWER = 'zsxdcvgbhnjm';
const UPPER = 'q2w3er5t6y7u';
const HIGHEST_NOTE = 119;
const UNDO_DEPTH = 200;

export function semitoneOf(key) {
  const lower = LOWER.indexOf(key);
  if (lower >= 0) return lower;
  const upper = UPPER.indexOf(key);
  return upper >= 0 ? 12 + upper : -1;
}

export class SongEditor {
  constructor() {
    this.song = null;
    this.channels = 0;
    this.length = 0;
    this.sequences = [];
    this.cursor = { channel: 0, row: 0, column: 0 };
    this.octave = 4;       // the lower row of note keys starts at C of this octave
    this.instrument = 0;   // written with every note
    this.instruments = 1;
    this.anchor = null;    // where the block began ({ channel, row }), or null for none
    this.clipboard = null; // copied cells: [channel][row] of { note, instrument, volume, control, command } or null
    this.patternCache = new Map();  // pattern -> its cells as last read
    this.mergeKey = null;  // a run of changes of one thing (a slider's drag) undoes as one
    // Each change undone: the song's bytes before it, or for changes of
    // cells only, { cells: [{ pattern, row, before, after }] }.
    this.undoStack = [];
    this.redoStack = [];
    // (kind, cells) after the song changed in place; cells, for changes of
    // cells only, lists them: [{ pattern, row, before, after }].
    this.onchange = () => {};
    this.onrestore = (bytes) => {};    // undo or redo: the owner replaces the song and attaches it again
  }

  // Edits song (a QevSong) from now on; info is its song.info(). The undo
  // history stays unless fresh is set.
  attach(song, info, fresh = false) {
    this.song = song;
    this.patternCache.clear();
    this.channels = info.channels;
    this.length = info.length;
    this.instruments = Math.max(1, info.instruments.length);
    if (this.instrument >= this.instruments) this.instrument = 0;
    this.sequences = [];
    for (let c = 0; c < this.channels; c++) {
      this.sequences.push(song.sequence(c).slice().sort((a, b) => a.position - b.position));
    }
    const k = this.cursor;
    k.channel = Math.min(k.channel, Math.max(0, this.channels - 1));
    k.row = Math.min(k.row, Math.max(0, this.length - 1));
    if (fresh) {
      this.undoStack = [];
      this.redoStack = [];
      k.channel = 0;
      k.row = 0;
      k.column = 0;
    }
  }

  // The pattern and its row that channel plays at song position pos, or
  // null where it plays none.
  place(channel, pos, patterns = null) {
    const seq = this.sequences[channel];
    if (!seq) return null;
    let entry = null;
    for (const e of seq) {
      if (e.position > pos) break;
      entry = e;
    }
    if (!entry) return null;
    // Patterns are read once between changes (the cursor's line asks at
    // every key).
    const cache = patterns ?? this.patternCache;
    let cells = cache.get(entry.pattern);
    if (!cells) {
      cells = this.song.pattern(entry.pattern);
      cache.set(entry.pattern, cells);
    }
    const row = pos - entry.position;
    if (row >= cells.length) return null;
    return { pattern: entry.pattern, row, cells };
  }

  // The cell under the cursor, or null.
  cell() {
    const p = this.place(this.cursor.channel, this.cursor.row);
    return p ? p.cells[p.row] : null;
  }

  get field() { return FIELD_OF[this.cursor.column]; }
  // Which digit of its field the cursor is on (0 the highest).
  get digit() { return this.cursor.column - FIELD_START[this.cursor.column]; }

  // A change: the bytes before it go on the undo stack, unless it goes on
  // a run of changes of the same merge key (the undo takes back the run).
  change(kind, body, mergeKey = null) {
    const merging = mergeKey !== null && mergeKey === this.mergeKey && this.undoStack.length > 0;
    const before = merging ? null : this.song.write();
    this.patternCache.clear();
    if (body() === false) return false;
    if (!merging) {
      this.undoStack.push(before);
      if (this.undoStack.length > UNDO_DEPTH) this.undoStack.shift();
    }
    this.mergeKey = mergeKey;
    this.redoStack = [];
    this.onchange(kind);
    return true;
  }

  // A change of cells only ([{ pattern, row, cell }], later ones over
  // earlier ones of the same cell): the song's cells are set and the
  // editor's copy of them too, and the undo keeps the cells before and
  // after, not the whole song, so that a key costs a few cells.
  changeCells(kind, edits) {
    const byCell = new Map();
    for (const e of edits) {
      const key = `${e.pattern}:${e.row}`;
      const had = byCell.get(key);
      byCell.set(key, { pattern: e.pattern, row: e.row, before: had ? had.before : this.cellAt(e.pattern, e.row), after: e.cell });
    }
    const cells = [];
    for (const c of byCell.values()) {
      const after = { note: c.after.note, instrument: c.after.instrument, volume: c.after.volume,
        control: c.after.control, command: c.after.command };
      const b = c.before;
      if (b.note === after.note && b.instrument === after.instrument && b.volume === after.volume &&
          b.control === after.control && b.command === after.command) continue;
      cells.push({ pattern: c.pattern, row: c.row, before: b, after });
    }
    if (cells.length === 0) return false;
    this.applyCells(cells, 'after');
    this.undoStack.push({ cells });
    if (this.undoStack.length > UNDO_DEPTH) this.undoStack.shift();
    this.mergeKey = null;
    this.redoStack = [];
    this.onchange(kind, cells);
    return true;
  }

  // The cell of pattern at row, as the editor last read it.
  cellAt(pattern, row) {
    let cells = this.patternCache.get(pattern);
    if (!cells) {
      cells = this.song.pattern(pattern);
      this.patternCache.set(pattern, cells);
    }
    const c = cells[row];
    return { note: c.note, instrument: c.instrument, volume: c.volume, control: c.control, command: c.command };
  }

  // Sets each cell's before or after in the song and in the editor's copy.
  applyCells(cells, which) {
    for (const c of cells) {
      const cell = c[which];
      this.song.setCell(c.pattern, c.row, cell);
      const cached = this.patternCache.get(c.pattern);
      if (cached) cached[c.row] = { ...cached[c.row], ...cell };
    }
  }

  // The block marked: { channel0, channel1, row0, row1 } (inclusive), or
  // null.
  get selection() {
    if (!this.anchor) return null;
    const a = this.anchor;
    const k = this.cursor;
    return {
      channel0: Math.min(a.channel, k.channel), channel1: Math.max(a.channel, k.channel),
      row0: Math.min(a.row, k.row), row1: Math.max(a.row, k.row),
    };
  }

  // The block, or the cell under the cursor when none is marked.
  block() {
    const k = this.cursor;
    return this.selection ?? { channel0: k.channel, channel1: k.channel, row0: k.row, row1: k.row };
  }

  // Copies the block (cells where a channel plays no pattern copy as null).
  copy() {
    const b = this.block();
    const out = [];
    const patterns = new Map();
    for (let c = b.channel0; c <= b.channel1; c++) {
      const column = [];
      for (let r = b.row0; r <= b.row1; r++) {
        const p = this.place(c, r, patterns);
        const cell = p ? p.cells[p.row] : null;
        column.push(cell ? { note: cell.note, instrument: cell.instrument, volume: cell.volume,
          control: cell.control, command: cell.command } : null);
      }
      out.push(column);
    }
    this.clipboard = out;
    return true;
  }

  // Sets cells of the block from fill(cell, channel, row) (null: leave it),
  // as one change.
  eachCell(kind, b, fill) {
    // A pattern placed twice in the block changes once.
    const done = new Set();
    const edits = [];
    for (let c = b.channel0; c <= b.channel1 && c < this.channels; c++) {
      for (let r = b.row0; r <= b.row1 && r < this.length; r++) {
        const p = this.place(c, r);
        if (!p || done.has(`${p.pattern}:${p.row}`)) continue;
        done.add(`${p.pattern}:${p.row}`);
        const cell = fill(p.cells[p.row], c, r);
        if (cell) edits.push({ pattern: p.pattern, row: p.row, cell });
      }
    }
    return this.changeCells(kind, edits);
  }

  // The copied cells from the cursor on (right and down), as one change.
  paste() {
    const clip = this.clipboard;
    if (!clip || clip.length === 0) return false;
    const k = this.cursor;
    const b = { channel0: k.channel, channel1: k.channel + clip.length - 1, row0: k.row, row1: k.row + clip[0].length - 1 };
    return this.eachCell('paste', b, (_, c, r) => clip[c - k.channel][r - k.row]);
  }

  // Clears the block, as one change.
  clear() {
    const empty = { note: NOTE_NONE, instrument: NONE_8, volume: NONE_8, control: 0, command: 0 };
    return this.eachCell('clear', this.block(), () => empty);
  }

  // Moves the notes of the block by semitones (releases and empty cells
  // stay; a note that would leave 0..119 stays where it is).
  transpose(semitones) {
    return this.eachCell('transpose', this.block(), (cell) => {
      if (cell.note > HIGHEST_NOTE) return null;
      const note = cell.note + semitones;
      return note >= 0 && note <= HIGHEST_NOTE ? { ...cell, note } : null;
    });
  }

  // Sets a field of an instrument; a run on one field (a slider's drag)
  // undoes as one change.
  setInstrumentField(instrument, field, value) {
    return this.change('instrument', () => this.song.setInstrumentField(instrument, field, value),
      `instrument ${instrument} ${field}`);
  }

  // Replaces channel's order (see QevSong.setSequence); prepare(entries),
  // when given, runs first as part of the same change (to add a pattern).
  setSequence(channel, entries, prepare = null) {
    return this.change('order', () => {
      if (prepare) prepare(entries);
      this.song.setSequence(channel, entries);
      this.sequences[channel] = entries.map((e) => ({ position: e.position, pattern: e.pattern, transpose: e.transpose ?? 0 }));
    });
  }

  setCell(fields) {
    const p = this.place(this.cursor.channel, this.cursor.row);
    if (!p) return false;
    const old = p.cells[p.row];
    const cell = { note: old.note, instrument: old.instrument, volume: old.volume, control: old.control,
      command: old.command, ...fields };
    return this.changeCells('cell', [{ pattern: p.pattern, row: p.row, cell }]);
  }

  // Takes back the change on top of from (the undo or the redo stack) and
  // puts what takes it back again on to.
  restore(from, to, kind) {
    if (!this.song || from.length === 0) return false;
    this.mergeKey = null;
    const entry = from.pop();
    if (entry instanceof Uint8Array) {
      to.push(this.song.write());
      this.onrestore(entry);
      return true;
    }
    const back = entry.cells.map((c) => ({ pattern: c.pattern, row: c.row, before: c.after, after: c.before }));
    this.applyCells(back, 'after');
    to.push({ cells: back });
    this.onchange(kind, back);
    return true;
  }

  undo() { return this.restore(this.undoStack, this.redoStack, 'undo'); }
  redo() { return this.restore(this.redoStack, this.undoStack, 'redo'); }

  move(rows) {
    const k = this.cursor;
    k.row = Math.max(0, Math.min(this.length - 1, k.row + rows));
  }

  moveColumn(by) {
    const k = this.cursor;
    let column = k.column + by;
    let channel = k.channel;
    if (column < 0) {
      if (channel === 0) return;
      channel -= 1;
      column = COLUMNS - 1;
    } else if (column >= COLUMNS) {
      if (channel === this.channels - 1) return;
      channel += 1;
      column = 0;
    }
    k.channel = channel;
    k.column = column;
  }

  // Rows of the pattern under the cursor from its row on move down one (an
  // empty row at the cursor, the last row dropped), or up one (the cursor's
  // row gone, an empty row at the end).
  shiftRows(insert) {
    const p = this.place(this.cursor.channel, this.cursor.row);
    if (!p) return false;
    const empty = { note: NOTE_NONE, instrument: NONE_8, volume: NONE_8, control: 0, command: 0 };
    const cells = p.cells;
    const edits = [];
    for (let r = p.row; r < cells.length; r++) {
      const from = insert ? r - 1 : r + 1;
      const cell = from >= p.row && from < cells.length && !(insert && r === p.row) ? cells[from] : empty;
      edits.push({ pattern: p.pattern, row: r, cell });
    }
    return this.changeCells(insert ? 'insert' : 'delete', edits);
  }

  // A key ({ key, shiftKey, ctrlKey, metaKey }); true when it meant
  // something here.
  key(e) {
    if (!this.song || this.channels === 0 || this.length === 0) return false;
    const key = e.key;
    const k = this.cursor;
    if (e.ctrlKey || e.metaKey) {
      const lower = key.toLowerCase();
      if (lower === 'z' && !e.shiftKey) return this.undo() || true;
      if (lower === 'y' || (lower === 'z' && e.shiftKey)) return this.redo() || true;
      if (lower === 'c') return this.copy();
      if (lower === 'x') return this.copy() && (this.clear() || true);
      if (lower === 'v') return this.paste() || true;
      if (lower === 'a') {
        this.anchor = { channel: 0, row: 0 };
        k.channel = this.channels - 1;
        k.row = this.length - 1;
        return true;
      }
      // A semitone, with Shift an octave.
      if (key === 'ArrowUp' || key === 'ArrowDown') {
        return this.transpose((key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? 12 : 1)) || true;
      }
      return false;
    }
    // Shift and a cursor key mark a block of whole cells; a cursor key
    // without it lets the block go.
    const moves = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End'];
    if (moves.includes(key)) {
      if (e.shiftKey) {
        if (!this.anchor) this.anchor = { channel: k.channel, row: k.row };
        if (key === 'ArrowLeft' || key === 'ArrowRight') {
          k.channel = Math.max(0, Math.min(this.channels - 1, k.channel + (key === 'ArrowLeft' ? -1 : 1)));
          return true;
        }
      } else {
        this.anchor = null;
      }
    } else if (key === 'Tab') {
      this.anchor = null;
    } else if (key === 'Escape' && this.anchor) {
      this.anchor = null;
      return true;
    }
    switch (key) {
      case 'ArrowUp': this.move(-1); return true;
      case 'ArrowDown': this.move(1); return true;
      case 'PageUp': this.move(-16); return true;
      case 'PageDown': this.move(16); return true;
      case 'Home': k.row = 0; return true;
      case 'End': k.row = Math.max(0, this.length - 1); return true;
      case 'ArrowLeft': this.moveColumn(-1); return true;
      case 'ArrowRight': this.moveColumn(1); return true;
      case 'Tab':
        k.channel = (k.channel + (e.shiftKey ? this.channels - 1 : 1)) % this.channels;
        k.column = 0;
        return true;
      case 'Insert': this.shiftRows(true); return true;
      case 'Backspace': this.shiftRows(false); return true;
      case 'Delete': {
        if (this.anchor) return this.clear() || true;
        const field = this.field;
        const cleared = field === 'note' ? { note: NOTE_NONE, instrument: NONE_8 }
          : field === 'command' ? { command: 0 } : { [field]: NONE_8 };
        this.setCell(cleared);
        this.move(1);
        return true;
      }
      case '-': this.octave = Math.max(0, this.octave - 1); return true;
      case '=': case '+': this.octave = Math.min(8, this.octave + 1); return true;
      case '[': this.instrument = (this.instrument + this.instruments - 1) % this.instruments; return true;
      case ']': this.instrument = (this.instrument + 1) % this.instruments; return true;
    }
    const lower = key.toLowerCase();
    if (this.field === 'note') {
      if (key === '1' || key === '`') {
        this.setCell({ note: NOTE_RELEASE, instrument: NONE_8 });
        this.move(1);
        return true;
      }
      const s = semitoneOf(lower);
      if (s < 0 || key.length !== 1) return false;
      const note = this.octave * 12 + s;
      if (note <= HIGHEST_NOTE) {
        this.setCell({ note, instrument: this.instrument });
        this.move(1);
      }
      return true;
    }
    if (key.length === 1 && /^[0-9a-f]$/.test(lower)) {
      const cell = this.cell();
      if (!cell) return true;
      const field = this.field;
      const digits = FIELD_DIGITS[k.column];
      const shift = 4 * (digits - 1 - this.digit);
      let value = cell[field];
      if (field !== 'command' && value === NONE_8) value = 0;
      value = (value & ~(15 << shift)) | (parseInt(lower, 16) << shift);
      // 255 means none; a typed FF stands as FE (the highest instrument).
      if (field === 'instrument' && value === NONE_8) value = NONE_8 - 1;
      this.setCell({ [field]: value });
      if (this.digit < digits - 1) {
        k.column += 1;
      } else {
        k.column = FIELD_START[k.column];
        this.move(1);
      }
      return true;
    }
    return false;
  }
}
