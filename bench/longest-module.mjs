// The longest real module in ../shared/data that the original player
// accepts (at most 600 s by libopenmpt's own count), for the benchmarks
// that play one: { file, seconds }, or null without the data.
import fs from 'node:fs';
import path from 'node:path';
import { DATA } from '../tests/browser/harness.js';

export function longestModule() {
  let best = null;
  for (const kind of ['mod', 'med']) {
    const dir = path.join(DATA, kind);
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir)) {
      if (!name.endsWith('.oracle.json')) continue;
      const lib = JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8')).libopenmpt;
      const seconds = lib && lib.opened ? lib.duration_seconds : NaN;
      if (!(seconds <= 600)) continue;
      if (!best || seconds > best.seconds) best = { file: path.join(dir, name.slice(0, -'.oracle.json'.length)), seconds };
    }
  }
  return best;
}
