import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { VENDOR_FILES } from '../../tools/vendor.mjs';

const TYPES = { js: /javascript/, wasm: /^application\/wasm/, json: /^application\/json/, bin: /octet-stream/, txt: /^text\/plain/ };

test('the page starts without errors and every vendor file is served', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    assert.equal(await page.title(), 'Lumivaro');
    assert.equal(await page.getAttribute('html', 'lang'), 'fi');
    const results = await page.evaluate(async (files) => {
      const out = [];
      for (const f of files) {
        const r = await fetch('/' + f);
        const body = await r.arrayBuffer();
        out.push({ f, status: r.status, type: r.headers.get('content-type'), size: body.byteLength });
      }
      return out;
    }, VENDOR_FILES);
    for (const r of results) {
      assert.equal(r.status, 200, r.f);
      assert.ok(r.size > 0, `${r.f} is empty`);
      assert.match(r.type, TYPES[r.f.split('.').pop()], `${r.f}: ${r.type}`);
    }
  } finally {
    await s.close();
  }
});

test('the served folder never yields a file from outside it', async () => {
  const s = await launch();
  try {
    const { port } = new URL(s.baseURL);
    const http = await import('node:http');
    for (const p of ['/../package.json', '/%2e%2e/package.json', '/%2E%2E%2Fpackage.json', '/vendor/../../package.json']) {
      const body = await new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port, path: p }, (res) => {
          let b = '';
          res.on('data', (c) => (b += c));
          res.on('end', () => resolve(b));
        }).on('error', reject);
      });
      assert.ok(!body.includes('"devDependencies"'), `${p} returned package.json`);
      assert.ok(body.includes('<title>Lumivaro</title>'), `${p} did not fall back to the page`);
    }
  } finally {
    await s.close();
  }
});
