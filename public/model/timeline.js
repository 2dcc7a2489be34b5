// The song unrolled into timed rows. This is the one place where song time
// is computed: playback, the offline mix-down and the note list all read
// these events, so tempo, speed, jump and break commands, swing and the
// last-instrument rule are applied here and nowhere else.

// Rows produced before the timeline stops without complaint.
export const STEP_CAP = 100000;

const has = (x) => x !== undefined && x !== null;

export function makeTimeline(project, { orderStart = 0, patternOnly = null, maxSeconds = 600 } = {}) {
  const order = project.order;
  const patterns = project.patterns;
  const channelCount = project.channels.length;
  const classic = project.timing === 'classic';
  const baseSpeed = project.speed;
  const lpb = project.lpb;
  const swing = project.swing || 0;
  const soloPattern = has(patternOnly);

  let t = 0;
  let bpm = project.bpm;
  let speed = project.speed;
  let oi = orderStart;
  let row = 0;
  const lastInstrument = new Array(channelCount).fill(1);
  // Visits per (order position, row); each entry lists the tempo and speed
  // pairs seen there with their counts, so states compare by exact values.
  const visits = new Map();
  const events = [];

  for (;;) {
    if (!(oi < order.length) || events.length >= STEP_CAP) break;
    const pi = soloPattern ? patternOnly : order[oi];
    const pat = patterns[pi];
    if (!pat) break;

    const place = oi * 4096 + row;
    let seen = visits.get(place);
    if (!seen) visits.set(place, (seen = []));
    let state = null;
    for (const s of seen) {
      if (s.bpm === bpm && s.speed === speed) {
        state = s;
        break;
      }
    }
    if (!state) seen.push((state = { bpm, speed, count: 0 }));
    if (++state.count >= 3) break;

    const source = row < pat.rows ? pat.cells[row] : undefined;
    if (!source) break;

    let jump = null;
    let brk = null;
    for (let c = 0; c < channelCount; c++) {
      const cell = source[c];
      if (!cell || !cell.fx || cell.legacyMed) continue;
      const value = parseInt(cell.fx, 16);
      if (!Number.isFinite(value)) continue;
      const cmd = value >> 8;
      const arg = value & 255;
      if (cmd === 15) {
        if (arg !== 0) {
          if (arg < 32) speed = arg;
          else bpm = arg;
        }
      } else if (cmd === 11) {
        jump = arg;
      } else if (cmd === 13) {
        brk = (arg >> 4) * 10 + (arg & 15);
      }
    }

    let dt = classic ? (2.5 * speed) / bpm : (60 / (bpm * lpb)) * (speed / baseSpeed);
    dt *= row % 2 === 0 ? 1 + swing : 1 - swing;

    const cells = new Array(channelCount);
    for (let c = 0; c < channelCount; c++) {
      const cell = source[c];
      if (!cell) {
        cells[c] = null;
        continue;
      }
      const own = cell.i;
      if (has(own) && own !== 0) lastInstrument[c] = own;
      const copy = { ...cell };
      copy.i = lastInstrument[c];
      cells[c] = copy;
    }

    events.push({ t, dt, oi, pi, row, cells, bpm, speed });
    t += dt;
    if (t > maxSeconds) throw new Error(`Kappale ylittää ${maxSeconds} sekunnin käsittelyrajan.`);

    if (jump !== null || brk !== null) {
      if (soloPattern) break;
      oi = jump !== null ? jump : oi + 1;
      row = brk !== null ? brk : 0;
      const next = oi < order.length ? patterns[order[oi]] : undefined;
      if (next && !(row < next.rows)) row = 0;
    } else {
      row++;
      if (row >= pat.rows) {
        row = 0;
        if (soloPattern) break;
        oi++;
      }
    }
  }
  return { events, duration: t };
}
