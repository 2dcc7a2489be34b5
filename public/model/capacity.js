// The limits an editing operation could cross, checked after every change
// and before every save, so the editor never builds a project that its own
// loader would refuse. Validation checks the same limits on the way in; this
// check is its cheap counterpart on the way out: it counts, it never walks
// the cells.
import { LIMITS, BOUNDS, LIST_LIMITS } from './records.js';
import { CodedError } from './errors.js';

// Digits grouped by plain spaces: the same text in every engine, whatever its locale data.
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');

export const CAPACITY_TEXT = {
  cells: `Muutos ylittäisi projektin ${grouped(BOUNDS.cells)} solun rajan. Poista ensin blokkeja, rivejä tai raitoja.`,
  channels: `Projektissa voi olla enintään ${LIMITS.channels} raitaa.`,
  patterns: `Projektissa voi olla enintään ${LIMITS.patterns} blokkia.`,
  rows: `Blokissa voi olla enintään ${LIMITS.rows} riviä.`,
  orders: `Soittojärjestyksessä voi olla enintään ${LIMITS.orders} askelta.`,
  instruments: `Projektissa voi olla enintään ${LIMITS.instruments} instrumenttia.`,
  samples: `Projektissa voi olla enintään ${BOUNDS.samples} näytettä.`,
  clips: `Projektissa voi olla enintään ${BOUNDS.clips} äänileikettä.`,
  notes: `Nuotinnuksessa voi olla enintään ${grouped(BOUNDS.transcription)} nuottia.`,
};

// The code names the limit: 'capacity-' and the sentence's key. A caller
// may word a limit in its own terms (`sentences`, keyed like CAPACITY_TEXT);
// the code stays the same, so code can tell refusals apart either way.
function refuse(key, sentences) {
  const own = sentences && Object.hasOwn(sentences, key) ? sentences[key] : null;
  throw new CodedError('capacity-' + key, own ?? CAPACITY_TEXT[key]);
}

const longer = (list, max) => Array.isArray(list) && list.length > max;

// The refusals named otherwise than the Project's list they count.
const REFUSAL = { order: 'orders', transcription: 'notes' };

export function checkCapacity(p, sentences = null) {
  for (const [key, max] of Object.entries(LIST_LIMITS)) {
    if (longer(p[key], max)) refuse(REFUSAL[key] || key, sentences);
  }
  const channels = Array.isArray(p.channels) ? p.channels.length : 0;
  let total = 0;
  for (const pat of p.patterns || []) {
    const rows = pat && Array.isArray(pat.cells) ? pat.cells.length : 0;
    if (rows > LIMITS.rows) refuse('rows', sentences);
    total += rows * channels;
  }
  if (total > BOUNDS.cells) refuse('cells', sentences);
}
