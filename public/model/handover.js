// A project handed to a worker in parts instead of one structured clone:
// cloning a big song (hundreds of thousands of cells, tens of megabytes of
// audio) in one postMessage holds the page thread for a few hundred
// milliseconds, while parts can be posted across several tasks. The worker
// puts the parts back into a project equal to the one handed over, with its
// properties in the same order, so the record it stores is the one the page
// would have stored.
//
// The lists are captured when the first part is taken: an edit made while
// later parts are still being posted may change a pattern's cells, but no
// list grows or shrinks under the hand-over, so the parts always fit.

// Audio is posted in slices of this many frames, each copied once and then
// transferred; patterns and notes in groups of about this many items.
export const SLICE_FRAMES = 1 << 18;
export const PART_ITEMS = 8192;

const LISTS = ['patterns', 'samples', 'transcription'];

function cellCount(pattern) {
  return pattern && Array.isArray(pattern.cells) ? pattern.cells.reduce((n, row) => n + (Array.isArray(row) ? row.length : 1), 0) : 1;
}

const sliced = (ch) => ch instanceof Float32Array && ch.length > SLICE_FRAMES;

// The messages that carry `project`, in order; each names its transfer list
// (`transfer`), to be removed before posting. The last one is { part: 'end' }.
export function* projectParts(project) {
  const keys = Object.keys(project);
  const lists = {};
  const head = {};
  for (const key of keys) {
    if (LISTS.includes(key) && Array.isArray(project[key])) lists[key] = project[key].slice();
    else head[key] = project[key];
  }
  const patterns = (lists.patterns || []).map((p) => (p && Array.isArray(p.cells) ? { ...p, cells: p.cells.slice() } : p));
  const samples = (lists.samples || []).map((s) => (s && Array.isArray(s.channels) ? { ...s, channels: s.channels.slice() } : s));
  yield { part: 'head', keys, head, lists: Object.keys(lists) };

  for (let k = 0; k < patterns.length;) {
    const list = [];
    for (let cells = 0; k < patterns.length && (cells < PART_ITEMS || !list.length); k++) {
      cells += cellCount(patterns[k]);
      list.push(patterns[k]);
    }
    yield { part: 'patterns', list };
  }
  for (const sample of samples) {
    const channels = sample && Array.isArray(sample.channels) ? sample.channels : null;
    // Long channels travel as their length here and their audio in slices.
    yield { part: 'sample', sample: channels ? { ...sample, channels: channels.map((ch) => (sliced(ch) ? { frames: ch.length } : ch)) } : sample };
    if (!channels) continue;
    for (let c = 0; c < channels.length; c++) {
      if (!sliced(channels[c])) continue;
      for (let at = 0; at < channels[c].length; at += SLICE_FRAMES) {
        const data = channels[c].slice(at, at + SLICE_FRAMES);
        yield { part: 'audio', channel: c, at, data, transfer: [data.buffer] };
      }
    }
  }
  const notes = lists.transcription || [];
  for (let k = 0; k < notes.length; k += PART_ITEMS) yield { part: 'notes', list: notes.slice(k, k + PART_ITEMS) };
  yield { part: 'end' };
}

// Takes the parts in order; `add` answers the whole project after 'end',
// else null.
export function projectAssembler() {
  let start = null;
  const lists = { patterns: [], samples: [], transcription: [] };
  return {
    add(msg) {
      switch (msg.part) {
        case 'head':
          start = msg;
          return null;
        case 'patterns':
          for (const p of msg.list) lists.patterns.push(p);
          return null;
        case 'sample': {
          const s = msg.sample;
          if (s && Array.isArray(s.channels)) s.channels = s.channels.map((ch) => (ch && !ArrayBuffer.isView(ch) && typeof ch.frames === 'number' ? new Float32Array(ch.frames) : ch));
          lists.samples.push(s);
          return null;
        }
        case 'audio':
          lists.samples[lists.samples.length - 1].channels[msg.channel].set(msg.data, msg.at);
          return null;
        case 'notes':
          for (const n of msg.list) lists.transcription.push(n);
          return null;
        case 'end': {
          if (!start) throw new Error('project parts without their head');
          const out = {};
          for (const key of start.keys) out[key] = start.lists.includes(key) ? lists[key] : start.head[key];
          return out;
        }
        default:
          throw new Error(`unknown project part ${msg.part}`);
      }
    },
  };
}
