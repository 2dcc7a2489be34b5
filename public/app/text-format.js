// Display formats shared by every view: pure functions, no DOM.

// n in upper-case hexadecimal, zero-padded to at least w digits.
export function hex(n, w = 2) {
  const v = Math.trunc(Number(n) || 0);
  const digits = Math.abs(v).toString(16).toUpperCase().padStart(w, '0');
  return v < 0 ? '-' + digits : digits;
}

// Seconds as "mm:ss". Minutes keep growing past 99 so a long take still reads
// correctly; anything negative or not a number reads as the start.
export function clock(t) {
  const s = Number(t);
  if (!(s > 0)) return '00:00';
  const whole = Math.floor(s);
  const m = Math.floor(whole / 60);
  return String(m).padStart(2, '0') + ':' + String(whole % 60).padStart(2, '0');
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text made safe for markup. Titles, channel names and warnings come from
// files other people made, so every one of them passes through here (or is
// set as textContent) before it reaches the page.
export function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

const FORBIDDEN = /[\\/:*?"<>|]/g;

// Extensions of the files the workstation opens and writes. A title taken
// from an opened file's name ends in one; callers add their own, and
// "tune.mid.wav" would tell the user the wrong kind.
const KNOWN_EXTENSION = /\.(lumivaro|json|mod|med|mmd[0-3]|midi?|wav|wave|musicxml|xml|mxl|abc|mp3|ogg|oga|flac|aiff?|m4a|webm)$/i;

function withoutExtension(name) {
  let base = name;
  while (KNOWN_EXTENSION.test(base)) {
    const cut = base.replace(KNOWN_EXTENSION, '');
    if (!cut.trim()) break;
    base = cut;
  }
  return base;
}

// A file name without extension from the given text or the song title.
// Characters that some file systems refuse become "_"; the cut counts whole
// characters so that a name never ends in half of a surrogate pair.
export function filename(s, title) {
  const base = withoutExtension(String(s || title || 'kappale')).replace(FORBIDDEN, '_');
  const chars = Array.from(base);
  return chars.length > 120 ? chars.slice(0, 120).join('') : base;
}
