import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { execFile } from 'node:child_process';
import { startServer, resolveRequest, startOnFreePort } from '../../scripts/static-server.mjs';

const PATH_CASES = JSON.parse(fs.readFileSync(new URL('../fixtures/url-paths.json', import.meta.url), 'utf8'));

// A throwaway root with a secret beside it, a symlink pointing out, a page,
// a folder with its own index and an extensionless route.
function makeRoot() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-serve-'));
  const root = path.join(base, 'public');
  fs.mkdirSync(path.join(root, 'docs'), { recursive: true });
  fs.writeFileSync(path.join(base, 'secret.json'), '{"secret":true}');
  fs.writeFileSync(path.join(root, 'index.html'), '<p>index</p>');
  fs.writeFileSync(path.join(root, 'app.js'), 'export {}');
  fs.writeFileSync(path.join(root, 'help.html'), '<p>help</p>');
  fs.writeFileSync(path.join(root, 'docs', 'index.html'), '<p>docs</p>');
  fs.writeFileSync(path.join(root, 'm.wasm'), Buffer.from([0, 97, 115, 109]));
  fs.symlinkSync(path.join(base, 'secret.json'), path.join(root, 'link.json'));
  return { base, root };
}

function request(port, method, p, headers = {}) {
  return new Promise((resolve, reject) => {
    // Raw path so that no client normalises "..", as a hostile client would not.
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], policy: res.headers['content-security-policy'], body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('path rule, media types and containment', async () => {
  const { base, root } = makeRoot();
  const server = await startServer({ root, port: 0 });
  const port = server.address().port;
  try {
    const cases = [
      ['/', 'index', /text\/html/],
      ['', 'index', /text\/html/],
      ['/app.js?v=20261017-piano', 'export {}', /text\/javascript/],
      ['/help', 'help', /text\/html/],
      ['/docs', 'docs', /text\/html/],
      ['/no/such/file.txt', 'index', /text\/html/],
      ['/m.wasm', '\0asm', /application\/wasm/],
      ['/../secret.json', 'index', /text\/html/],
      ['/%2e%2e/secret.json', 'index', /text\/html/],
      ['/..%2fsecret.json', 'index', /text\/html/],
      ['/link.json', 'index', /text\/html/],
    ];
    for (const [p, text, type] of cases) {
      const r = await request(port, 'GET', p || '/');
      assert.equal(r.status, 200, p);
      assert.ok(r.body.includes(text), `${p} answered ${r.body}`);
      assert.ok(!r.body.includes('secret'), `${p} leaked the file outside the root`);
      assert.match(r.type, type, p);
    }
    assert.equal((await request(port, 'POST', '/')).status, 405);
    assert.equal((await request(port, 'DELETE', '/app.js')).status, 405);
    const head = await request(port, 'HEAD', '/app.js');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
  } finally {
    server.close();
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('the page\'s policy as a header, only its own Host answered, no dotfiles', async () => {
  const { base, root } = makeRoot();
  const page = fs.readFileSync(new URL('../../public/index.html', import.meta.url), 'utf8');
  const meta = page.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/)[1];
  fs.writeFileSync(path.join(root, 'index.html'), page);
  fs.writeFileSync(path.join(root, '.htaccess'), 'Header set secret');
  fs.mkdirSync(path.join(root, '.git'));
  fs.writeFileSync(path.join(root, '.git', 'config'), '[secret]');
  const server = await startServer({ root, port: 0 });
  const port = server.address().port;
  try {
    const hosts = [
      [`127.0.0.1:${port}`, 200],
      [`localhost:${port}`, 200],
      [`LOCALHOST:${port}`, 200],
      [`rebound.example:${port}`, 421],
      [`127.0.0.1:${port + 1}`, 421],
      ['127.0.0.1', 421],
    ];
    for (const [host, status] of hosts) {
      const r = await request(port, 'GET', '/app.js', { Host: host });
      assert.equal(r.status, status, host);
      if (status === 200) assert.equal(r.policy, meta, 'the same policy as the page\'s meta element');
      else assert.ok(!r.body.includes('export'), host);
    }
    for (const p of ['/.htaccess', '/.git/config', '/%2egit/config']) {
      const r = await request(port, 'GET', p);
      assert.equal(r.status, 200, p);
      assert.ok(!r.body.includes('secret'), `${p} served a dotfile`);
    }
  } finally {
    server.close();
    fs.rmSync(base, { recursive: true, force: true });
  }
});

// The table the desktop host's asset lookup is checked against too, so that
// the two serve the same file for every request.
test('the shared table of request paths', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-paths-'));
  const root = path.join(base, 'public');
  try {
    fs.writeFileSync(path.join(base, 'secret.txt'), 'secret');
    for (const f of PATH_CASES.files) {
      fs.mkdirSync(path.dirname(path.join(root, f)), { recursive: true });
      fs.writeFileSync(path.join(root, f), f);
    }
    const wrong = [];
    for (const [request, expected, why] of PATH_CASES.cases) {
      const file = resolveRequest(root, request);
      const got = file === null ? null : path.relative(fs.realpathSync(root), file);
      if (got !== expected) wrong.push(`${JSON.stringify(request)} (${why}): ${got} instead of ${expected}`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('a busy port: the next free one is taken, and the command says so in one line', async (t) => {
  const { base, root } = makeRoot();
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const holder = await startServer({ root, port: 0 });
  t.after(() => holder.close());
  const busy = holder.address().port;
  const { server, busy: taken } = await startOnFreePort({ root, port: busy });
  t.after(() => server.close());
  assert.deepEqual(taken, [busy]);
  assert.ok(server.address().port > busy);
  assert.equal((await request(server.address().port, 'GET', '/', { host: `127.0.0.1:${server.address().port}` })).body, '<p>index</p>');

  // The command itself, on the served tree when it has been built.
  const script = fileURLToPathOf('../../scripts/static-server.mjs');
  if (!fs.existsSync(path.join(path.dirname(script), '..', 'build', 'web', 'index.html'))) {
    t.diagnostic('build/web/ is not built: the command line is not checked');
    return;
  }
  const lines = await new Promise((resolve, reject) => {
    const child = execFile(process.execPath, [script, String(busy)], (error) => (error && !child.killed ? reject(error) : null));
    let err = '';
    let out = '';
    const both = () => {
      if (!out.includes('\n') || !err.includes('\n')) return;
      child.kill();
      resolve({ err, out });
    };
    child.stderr.on('data', (d) => { err += d; both(); });
    child.stdout.on('data', (d) => { out += d; both(); });
  });
  assert.match(lines.err, new RegExp(`^Portti ${busy} on jo käytössä; Lumivaro käyttää porttia \\d+\\.\\n$`));
  assert.match(lines.out, /^Lumivaro: http:\/\/127\.0\.0\.1:\d+\/\n$/);
});

function fileURLToPathOf(relative) {
  return new URL(relative, import.meta.url).pathname;
}
