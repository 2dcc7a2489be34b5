// Undo snapshots that share what a change did not touch.
//
// A deep copy of every cell per undo step made note entry in a 64-track,
// 3200-row song cost a fifth of a second. Instead, patterns are shared
// between the open Project and its snapshots, row by row, and kept honest by
// freezing: a snapshot freezes every pattern row it shares, and code that
// changes a pattern first takes its own copy of the pattern record and of the
// rows it writes (`editPattern`, `editRow`). A row written in place without
// that step throws in strict-mode code instead of silently rewriting history.
//
// Everything else in the Project (channels, instruments, order, clips, the
// note list, scalar fields) is small and is deep-copied as before; sample
// audio and the source module are shared as the plain snapshot does.

function freezeRow(row) {
  for (const cell of row) if (cell && typeof cell === 'object') Object.freeze(cell);
  return Object.freeze(row);
}

// Freezes a pattern for sharing. Rows that are already frozen were frozen
// with their cells, so only rows written since the last snapshot cost work.
export function freezePattern(pat) {
  if (Object.isFrozen(pat)) return pat;
  const cells = pat.cells;
  if (Array.isArray(cells) && !Object.isFrozen(cells)) {
    for (const row of cells) if (Array.isArray(row) && !Object.isFrozen(row)) freezeRow(row);
    Object.freeze(cells);
  }
  return Object.freeze(pat);
}

// A copy of the Project for the undo history. Patterns are frozen and shared
// with the open Project; see the note at the top.
export function historySnapshot(project) {
  const rest = Object.create(null);
  for (const k of Object.keys(project)) {
    if (k !== 'samples' && k !== 'source' && k !== 'patterns') rest[k] = project[k];
  }
  const copy = structuredClone(rest);
  const out = {};
  for (const k of Object.keys(project)) {
    let value;
    if (k === 'samples') value = Array.isArray(project.samples) ? project.samples.slice() : project.samples;
    else if (k === 'source') value = project.source;
    else if (k === 'patterns') value = Array.isArray(project.patterns) ? project.patterns.map(freezePattern) : project.patterns;
    else value = copy[k];
    Object.defineProperty(out, k, { value, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

// The pattern at `pi`, made writable in the Project: the record and its row
// list become the Project's own (rows stay shared until `editRow`).
export function editPattern(project, pi) {
  let pat = project.patterns[pi];
  if (!pat) throw new RangeError(`editPattern: no pattern ${pi}`);
  if (Object.isFrozen(pat)) {
    pat = { ...pat, cells: pat.cells.slice() };
    project.patterns[pi] = pat;
  } else if (Object.isFrozen(pat.cells)) {
    pat.cells = pat.cells.slice();
  }
  return pat;
}

// Row `r` of pattern `pi`, made writable: assign cells into the returned
// list. Cells themselves are replaced, never changed in place.
export function editRow(project, pi, r) {
  const pat = editPattern(project, pi);
  let row = pat.cells[r];
  if (!row) throw new RangeError(`editRow: no row ${r}`);
  if (Object.isFrozen(row)) {
    row = row.slice();
    pat.cells[r] = row;
  }
  return row;
}

// Writes one cell (a new record, or null) through `editRow`.
export function setCell(project, pi, r, c, cell) {
  editRow(project, pi, r)[c] = cell;
}
