// What every server of the front-end folder answers beyond the files: the
// page carries the settings file's Content-Security-Policy itself, so the
// desktop host and the development server enforce the same policy as a web
// server does, and the development server never hands out dotfiles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../scripts/static-server.mjs';

const PUBLIC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'public');

function directives(policy) {
  return policy.split(';').map((d) => d.trim()).filter(Boolean);
}

test("the page's policy is the settings file's, less what only a header can set", () => {
  const settings = fs.readFileSync(path.join(PUBLIC, '.htaccess'), 'utf8');
  const header = /Header always set Content-Security-Policy "([^"]+)"/.exec(settings);
  assert.ok(header, 'the settings file sends a policy');
  const page = fs.readFileSync(path.join(PUBLIC, 'index.html'), 'utf8');
  const metas = [...page.matchAll(/<meta http-equiv="Content-Security-Policy" content="([^"]+)">/g)];
  assert.equal(metas.length, 1);
  // The policy must come before the first script, or that script escapes it.
  assert.ok(metas[0].index < page.indexOf('<script'), 'the policy precedes the scripts');
  const fromHeader = directives(header[1]).filter((d) => !d.startsWith('frame-ancestors'));
  assert.deepEqual(directives(metas[0][1]), fromHeader);
});

function get(port, p) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'GET', path: p }, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('the development server answers a dotfile like a path that names no file', async () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-dot-'));
  const root = path.join(base, 'public');
  fs.mkdirSync(path.join(root, '.git'), { recursive: true });
  fs.writeFileSync(path.join(root, 'index.html'), '<p>index</p>');
  fs.writeFileSync(path.join(root, '.htaccess'), 'Options -Indexes # private');
  fs.writeFileSync(path.join(root, '.git', 'config'), '[core] private');
  fs.writeFileSync(path.join(root, 'a.js'), 'export {}');
  const server = await startServer({ root, port: 0 });
  const port = server.address().port;
  try {
    for (const p of ['/.htaccess', '/%2Ehtaccess', '/.git/config', '/.git']) {
      const r = await get(port, p);
      assert.equal(r.status, 200, p);
      assert.equal(r.body, '<p>index</p>', p);
    }
    assert.equal((await get(port, '/a.js')).body, 'export {}');
  } finally {
    server.close();
    fs.rmSync(base, { recursive: true, force: true });
  }
});
