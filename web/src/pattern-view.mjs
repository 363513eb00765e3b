// The pattern view: the rows around the playing one on every channel, the
// playing row in the middle, each cell as `qev info --patterns` writes it
// ("C-4 01 40 0E12": note, instrument, volume column, command word; --- no
// note, === a release, dots for none). A command's name shows on hover, and
// the playing row's commands by name in the line under the view.

const NOTE_NONE = 255;
const NOTE_RELEASE = 254;
const NONE_8 = 255;
// Lines shown either side of the playing row.
export const HALF = 8;
const hex = (v, width) => v.toString(16).toUpperCase().padStart(width, '0');

// Puts step (an entry of PatternView.rows, or null for none) into a cell.
function drawCell(cell, step) {
  const { parts, gaps } = cell;
  for (let k = 0; k < 4; k++) {
    const text = step ? step.parts[k] : '';
    const node = parts[k].firstChild;
    if (node.data !== text) node.data = text;
  }
  const gap = step ? ' ' : '';
  for (const g of gaps) if (g.data !== gap) g.data = gap;
  const none = !!step && step.none;
  if (parts[0].classList.contains('none') !== none) parts[0].classList.toggle('none', none);
  const title = step ? step.name : '';
  if (title) {
    if (parts[3].title !== title) parts[3].title = title;
  } else if (parts[3].hasAttribute('title')) {
    parts[3].removeAttribute('title');
  }
}

export class PatternView {
  constructor(root, names) {
    this.root = root;          // the scrolling box
    this.names = names;        // the line of the playing row's commands
    this.qev = null;
    this.song = null;
    this.channels = 0;
    this.length = 0;
    this.row = -2;
    this.lines = [];
    this.patterns = new Map(); // pattern -> [{ html, text, command }] per row
    this.notes = [];
    this.cursor = null;        // the editor's { channel, row, column }, or null: the view follows the song
    this.marked = null;        // the cell drawn with the cursor
    this.selection = null;     // the editor's block { channel0, channel1, row0, row1 }, or null
    this.stale = false;        // cells changed that the lines may not show yet
  }

  // Marks the editor's block (null: none).
  setSelection(selection) {
    const key = selection ? JSON.stringify(selection) : '';
    if (key === this.selectionKey) return;
    this.selectionKey = key;
    this.selection = selection;
    this.show(this.row, true);
  }

  // The patterns changed: read them again and redraw.
  refresh(song = this.song) {
    this.song = song;
    this.patterns.clear();
    this.sequences = [];
    for (let c = 0; c < this.channels; c++) {
      this.sequences.push(this.song.sequence(c).slice().sort((a, b) => a.position - b.position));
    }
    // Cells are compared with what they show, so only changed ones are
    // drawn again.
    this.show(this.row, true);
  }

  // Shows the editor's cursor (null: none), its row in the middle.
  setCursor(cursor) {
    this.cursor = cursor ? { ...cursor } : null;
    if (!cursor) this.cursorChannel = -1;
    if (this.marked) {
      this.marked.classList.remove('pv-cursor');
      this.marked.removeAttribute('data-field');
      this.marked = null;
    }
    if (!this.song) return;
    if (cursor) {
      this.show(cursor.row, true);
      const cell = this.lines[HALF].cells[cursor.channel];
      if (cell) {
        cell.classList.add('pv-cursor');
        cell.dataset.field = ['n', 'i', 'i', 'v', 'v', 'c', 'c', 'c', 'c'][cursor.column];
        this.marked = cell;
        // Keeps the cursor's channel in sight when the view scrolls sideways;
        // asked only when the channel changes, since asking lays the page
        // out at once.
        if (cursor.channel !== this.cursorChannel) {
          this.cursorChannel = cursor.channel;
          const box = this.root;
          if (cell.offsetLeft < box.scrollLeft || cell.offsetLeft + cell.offsetWidth > box.scrollLeft + box.clientWidth) {
            box.scrollLeft = Math.max(0, cell.offsetLeft - 48);
          }
        }
      }
    }
  }

  // Shows song (a QevSong of the library instance qev), from row 0.
  setSong(qev, song, info) {
    this.qev = qev;
    this.cursorChannel = -1;
    this.song = song;
    this.channels = info.channels;
    this.length = info.length;
    this.patterns.clear();
    this.row = -2;
    if (this.notes.length === 0) {
      for (let n = 0; n < 256; n++) {
        this.notes.push(n === NOTE_NONE ? '---' : n === NOTE_RELEASE ? '===' : n < 120 ? qev.noteText(n) : '---');
      }
    }
    // Each channel's order, latest position last.
    this.sequences = [];
    for (let c = 0; c < this.channels; c++) {
      this.sequences.push(song.sequence(c).slice().sort((a, b) => a.position - b.position));
    }
    const head = document.createElement('div');
    head.className = 'pv-line pv-head';
    head.setAttribute('aria-hidden', 'true');
    let h = '<span class="pv-pos">row</span>';
    for (let c = 0; c < this.channels; c++) h += `<span class="pv-cell">ch ${String(c).padEnd(11)}</span>`;
    head.innerHTML = h;
    this.lines = [];
    const body = [head];
    for (let i = -HALF; i <= HALF; i++) {
      const line = document.createElement('div');
      line.className = i === 0 ? 'pv-line pv-now' : 'pv-line';
      const pos = document.createElement('span');
      pos.className = 'pv-pos';
      line.append(pos);
      const cells = [];
      for (let c = 0; c < this.channels; c++) {
        // The note, instrument, volume and command, spaced; their texts
        // change in place as lines come into view, which costs the page
        // far less than making the elements again.
        const cell = document.createElement('span');
        cell.className = 'pv-cell';
        const parts = [];
        const gaps = [];
        for (const kind of ['n', 'i', 'v', 'c']) {
          if (kind !== 'n') {
            const gap = document.createTextNode('');
            cell.append(gap);
            gaps.push(gap);
          }
          const part = document.createElement('span');
          part.className = kind;
          part.append(document.createTextNode(''));
          cell.append(part);
          parts.push(part);
        }
        cell.parts = parts;
        cell.gaps = gaps;
        line.append(cell);
        cells.push(cell);
      }
      body.push(line);
      this.lines.push({ line, pos, cells, shown: [] });
    }
    this.root.replaceChildren(...body);
    this.show(0);
  }

  clear() {
    this.song = null;
    this.root.replaceChildren();
    this.names.textContent = '';
  }

  // The rows of pattern, with their text and markup, read once.
  rows(index) {
    let rows = this.patterns.get(index);
    if (rows) return rows;
    rows = [];
    let cells = [];
    try {
      cells = this.song.pattern(index);
    } catch {
      // A pattern the song lacks shows as empty.
    }
    for (const cell of cells) rows.push(this.entry(cell));
    this.patterns.set(index, rows);
    return rows;
  }

  // A cell's text and markup.
  entry(cell) {
    const note = this.notes[cell.note & 255];
    const inst = cell.instrument === NONE_8 ? '..' : hex(cell.instrument, 2);
    const vol = cell.volume === NONE_8 ? '..' : hex(cell.volume, 2);
    const cmd = cell.command === 0 ? '....' : hex(cell.command, 4);
    const name = cell.command === 0 ? '' : cell.text;
    return {
      text: `${note} ${inst} ${vol} ${cmd}`,
      name,
      none: cell.note === NOTE_NONE,
      parts: [note, inst, vol, cmd],
      // What the cell shows, to compare with what it showed.
      key: `${note} ${inst} ${vol} ${cmd}${cell.note === NOTE_NONE ? '-' : '+'}${name}`,
    };
  }

  // Cells of the song changed ([{ pattern, row }]), its order not: only
  // they are read again, and only the lines showing them drawn again (now,
  // or with redraw false at the next show).
  cellsChanged(cells, redraw = true) {
    if (!this.song) return;
    for (const { pattern, row } of cells) {
      const rows = this.patterns.get(pattern);
      if (rows && row < rows.length) rows[row] = this.entry(this.song.cell(pattern, row));
    }
    this.stale = true;
    if (redraw) this.show(this.row);
  }

  // The step channel plays at song position pos, or null: the entry of its
  // order that starts last at or before pos.
  step(channel, pos) {
    const seq = this.sequences[channel];
    let entry = null;
    for (const e of seq) {
      if (e.position > pos) break;
      entry = e;
    }
    if (!entry) return null;
    const rows = this.rows(entry.pattern);
    return rows[pos - entry.position] ?? null;
  }

  // Moves the lines by rows (the next row up or down): the lines that stay
  // keep their cells, and only the lines that come in are drawn.
  rotate(by) {
    const lines = this.lines;
    lines[HALF].line.classList.remove('pv-now');
    for (let k = 0; k < Math.abs(by); k++) {
      if (by > 0) {
        const l = lines.shift();
        lines[lines.length - 1].line.after(l.line);
        lines.push(l);
      } else {
        const l = lines.pop();
        lines[0].line.before(l.line);
        lines.unshift(l);
      }
    }
    lines[HALF].line.classList.add('pv-now');
  }

  // Puts row in the middle (again with force, after a change).
  show(row, force = false) {
    if (this.cursor) row = this.cursor.row;
    if (!this.song || (row === this.row && !force && !this.stale)) return;
    this.stale = false;
    const by = row - this.row;
    if (this.row >= 0 && by !== 0 && Math.abs(by) < this.lines.length) this.rotate(by);
    this.row = row;
    const digits = String(Math.max(0, this.length - 1)).length;
    for (let i = 0; i < this.lines.length; i++) {
      const pos = row - HALF + i;
      const l = this.lines[i];
      const inSong = pos >= 0 && pos < this.length;
      const label = inSong ? String(pos).padStart(Math.max(3, digits), '0') : '';
      if (l.pos.textContent !== label) l.pos.textContent = label;
      for (let c = 0; c < this.channels; c++) {
        const step = inSong ? this.step(c, pos) : null;
        const sel = this.selection;
        const marked = !!sel && inSong && c >= sel.channel0 && c <= sel.channel1 && pos >= sel.row0 && pos <= sel.row1;
        const key = (step ? step.key : '') + (marked ? ' ' : '');
        if (l.shown[c] !== key) {
          drawCell(l.cells[c], step);
          l.cells[c].classList.toggle('pv-sel', marked);
          l.shown[c] = key;
        }
      }
    }
    const names = [];
    if (row >= 0 && row < this.length) {
      for (let c = 0; c < this.channels; c++) {
        const step = this.step(c, row);
        if (step && step.name) names.push(`${c}: ${step.name}`);
      }
    }
    const said = names.length ? `Row ${row} commands · ${names.join(' · ')}` : `Row ${row}: no commands`;
    if (this.names.textContent !== said) this.names.textContent = said;
  }

  // The text of the cells on the playing row, as `qev info --patterns`
  // writes them ("" where a channel plays no pattern).
  rowText(row) {
    const out = [];
    for (let c = 0; c < this.channels; c++) {
      const step = this.step(c, row);
      out.push(step ? step.text : '');
    }
    return out;
  }
}
