// The notation view's full draw in Chromium at 1440 × 920: renderNotes with
// 512 notes (one table page of 60 rows plus the engraved score of all 512),
// the layout forced after each draw so that the new markup's cost counts.
// Comparison points in the same run: the same draw with 60 notes, and the
// ABC text of the 512 notes alone. Aim: under 150 ms for 512 notes.
import { launch } from '../tests/browser/harness.js';

const ROUNDS = 30;

const stats = (times) => {
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1] };
};

// A melody with held chord tones under it, so the score has several voices,
// ties and rests as a transcription gives them.
async function measure(page, count) {
  return page.evaluate(async ({ count, rounds }) => {
    const M = await import('/model.js');
    const { makeABC } = await import('/notation.js');
    const view = await import('/app/notation-view.js');
    const p = M.emptyProject();
    p.transcription = Array.from({ length: count }, (_, i) => (i % 4 === 3
      ? { midi: 48 + (i % 7), start: (i - 3) * 0.2, duration: 0.75, velocity: 0.6 }
      : { midi: 64 + ((i * 5) % 17), start: i * 0.2, duration: 0.18 + (i % 3) * 0.07, velocity: 0.8 }));
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('notation');
    await view.loadEngraver();
    const panel = document.querySelector('[data-panel="notation"]');
    const draw = [];
    const abc = [];
    for (let k = 0; k < rounds; k++) {
      let t0 = performance.now();
      view.renderNotes();
      void panel.offsetHeight;
      draw.push(performance.now() - t0);
      t0 = performance.now();
      makeABC(p.transcription.slice(0, 512), view.scoreOptions());
      abc.push(performance.now() - t0);
    }
    return { draw, abc, heads: document.querySelectorAll('#score .abcjs-notehead').length };
  }, { count, rounds: ROUNDS });
}

const f = (x) => x.toFixed(2).padStart(8);
const s = await launch();
try {
  const page = await s.open('/');
  await measure(page, 512); // warm-up: the engraver's script compiles on first use
  const small = await measure(page, 60);
  const big = await measure(page, 512);
  const a = stats(big.draw);
  const b = stats(small.draw);
  const c = stats(big.abc);
  console.log(`renderNotes (${ROUNDS} draws each, table page + engraved score, layout included; aim 150 ms):`);
  console.log(`  512 notes (${big.heads} note heads)  median ${f(a.median)} ms  p95 ${f(a.p95)} ms  max ${f(a.max)} ms`);
  console.log(`  60 notes  (${small.heads} note heads)  median ${f(b.median)} ms  p95 ${f(b.p95)} ms  max ${f(b.max)} ms`);
  console.log(`  makeABC of 512 notes alone   median ${f(c.median)} ms  p95 ${f(c.p95)} ms  max ${f(c.max)} ms`);
  console.log(`  ratio 512 / 60 notes          median ${(a.median / b.median).toFixed(2)}`);
} finally {
  await s.close();
}
