// The pace at which live MIDI input may start new sounds while every note is
// still entered: a chord at once, a player's pace after that, never a flood's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { soundBudget } from '../../public/app/sound-budget.js';

test('new sounds: a burst at once, then so many a second, the budget never growing past the burst', () => {
  const take = soundBudget(16, 48);
  // [time in ms, notes asked for at that time, sounds granted]
  const steps = [
    [0, 20, 16],
    [5, 3, 0],
    // 0.1 s gives 4.8: four now, the fraction kept for later.
    [100, 10, 4],
    [125, 3, 2],
    // Batches a frame apart share one budget: 16 a batch would give 16 each.
    [141, 16, 0],
    [158, 16, 1],
    // A long quiet spell refills it to one burst, not more.
    [10000, 40, 16],
    // A clock reading from before the last one takes nothing back.
    [9000, 1, 0],
  ];
  for (const [now, asked, granted] of steps) {
    let got = 0;
    for (let k = 0; k < asked; k++) if (take(now)) got++;
    assert.equal(got, granted, `at ${now} ms`);
  }
});
