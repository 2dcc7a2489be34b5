import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Reader, hex } from '../../public/formats.js';

const TRUNC = { code: 'truncated' };

test('Reader reads big-endian values and refuses every range outside the buffer', () => {
  const r = new Reader(new Uint8Array([0xff, 0x80, 0x01, 0x02, 0x03, 0x04]));
  assert.equal(r.u8(0), 255);
  assert.equal(r.i8(0), -1);
  assert.equal(r.i8(1), -128);
  assert.equal(r.u16(0), 0xff80);
  assert.equal(r.i16(0), -128);
  assert.equal(r.i16(2), 0x0102);
  assert.equal(r.u32(0), 0xff800102);
  assert.equal(r.u32(2), 0x01020304);
  for (const [op, o] of [
    ['u8', 6], ['i8', -1], ['u16', 5], ['i16', 5], ['u32', 3], ['u32', 1.5], ['u8', NaN], ['u16', '0'],
  ]) {
    assert.throws(() => r[op](o), TRUNC, `${op}(${o})`);
  }
  for (const [o, n] of [[0, 7], [6, 1], [-1, 1], [0, -1], [2 ** 53, 0], [0, Infinity]]) {
    assert.throws(() => r.check(o, n), TRUNC, `check(${o}, ${n})`);
  }
  r.check(6, 0);
  r.check(0, 6);
  assert.throws(() => r.text(4, 3), TRUNC);
});

test('Reader accepts array buffers and views without copying offsets wrong', () => {
  const buf = new Uint8Array([9, 9, 1, 2]).buffer;
  assert.equal(new Reader(buf).u16(2), 0x0102);
  const view = new DataView(buf, 2, 2);
  const r = new Reader(view);
  assert.equal(r.length, 2);
  assert.equal(r.u16(0), 0x0102);
  assert.throws(() => r.u8(2), TRUNC);
});

test('text decodes Windows-1252, cuts at NUL and trims', () => {
  const bytes = new Uint8Array([0x20, 0x80, 0x41, 0xe4, 0x9f, 0x20, 0x00, 0x42, 0x43]);
  const r = new Reader(bytes);
  assert.equal(r.text(0, 9), '€Aä\u0178');
  assert.equal(r.text(7, 2), 'BC');
  assert.equal(r.text(6, 3), '');
  assert.equal(r.text(0, 0), '');
});

test('hex pads to the width in upper case', () => {
  assert.equal(hex(0xc40), 'C40');
  assert.equal(hex(0x37), '037');
  assert.equal(hex(0x1f00, 4), '1F00');
  assert.equal(hex(0xf7d, 4), '0F7D');
  assert.equal(hex(0), '000');
});
