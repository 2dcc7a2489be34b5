// A dependency-free static server for public/, following the same path rule as
// the desktop host's asset lookup (native/app/assets/asset_table.h explains
// it; tests/fixtures/url-paths.json holds the cases both are checked against).
// It never answers with a file outside its root.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const MEDIA_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
  '.bin': 'application/octet-stream',
  '.txt': 'text/plain; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.zip': 'application/zip',
  '.deb': 'application/vnd.debian.binary-package',
};

export function mediaType(file) {
  return MEDIA_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

const HEX = /^[0-9a-fA-F]{2}$/;
const utf8 = new TextDecoder('utf-8', { fatal: true });

// Decodes %XX escapes byte by byte; a "%" that does not start an escape of two
// hex digits stays as it is, as a browser's URL parser leaves it (where
// decodeURIComponent would throw). Null when the bytes are no UTF-8, which no
// file name here is.
function percentDecode(s) {
  const bytes = [];
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '%' && HEX.test(s.slice(i + 1, i + 3))) {
      bytes.push(parseInt(s.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(s[i]));
    }
  }
  try {
    return utf8.decode(Uint8Array.from(bytes));
  } catch {
    return null;
  }
}

// The paths below the root to try for a request URL, in order; the last is
// always the page itself. A path with a NUL, a "." or ".." segment or an empty
// segment (other than after a final "/") names no file and gets the page.
export function requestCandidates(url) {
  const p = percentDecode(url.slice(0, url.search(/[?#]|$/)).replace(/^\//, ''));
  if (p === '') return ['index.html'];
  if (p === null || p.includes('\0')) return ['index.html'];
  const segments = p.split('/');
  if (segments.some((s, k) => s === '.' || s === '..' || (s === '' && k < segments.length - 1))) return ['index.html'];
  if (p.endsWith('/')) return [p + 'index.html', 'index.html'];
  return [p, p + '.html', p + '/index.html', 'index.html'];
}

// Returns the absolute file to answer for a request URL, or null. The root is
// resolved through symlinks once; every candidate is resolved too and must stay
// inside it, so that a symlink cannot lead out either.
export function resolveRequest(root, url) {
  const realRoot = fs.realpathSync(root);
  for (const c of requestCandidates(url)) {
    const abs = path.resolve(realRoot, c);
    if (abs !== realRoot && !abs.startsWith(realRoot + path.sep)) continue;
    let real;
    try {
      real = fs.realpathSync(abs);
    } catch {
      continue;
    }
    if (real !== realRoot && !real.startsWith(realRoot + path.sep)) continue;
    try {
      if (fs.statSync(real).isFile()) return real;
    } catch {
      continue;
    }
  }
  return null;
}

// Dotfiles (the web-server settings file and the like) are the server's
// business, not the page's: a request for one is answered like any path
// that names no file of the page.
export function isHidden(root, file) {
  return path.relative(fs.realpathSync(root), file).split(path.sep).some((part) => part.startsWith('.'));
}

// The page's own Content-Security-Policy (its meta element), sent as a
// header too, so that it holds for every file served and not only for the
// documents that carry the element.
export function pagePolicy(root) {
  let html;
  try {
    html = fs.readFileSync(path.join(root, 'index.html'), 'utf8');
  } catch {
    return null;
  }
  const meta = html.match(/<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"/i);
  return meta ? meta[1] : null;
}

// Only requests addressed to this server by its own address are answered:
// a page on another site whose name was made to resolve to 127.0.0.1 (DNS
// rebinding) sends its own name in Host and is refused.
export function ownHosts(host, port) {
  const names = new Set([host, '127.0.0.1', 'localhost', '[::1]']);
  if (host.includes(':') && !host.startsWith('[')) names.add(`[${host}]`);
  return new Set([...names].map((name) => `${name}:${port}`.toLowerCase()));
}

export function startServer({ root, port = 8080, host = '127.0.0.1' } = {}) {
  const policy = pagePolicy(root);
  let allowed = new Set();
  const server = http.createServer((req, res) => {
    if (!allowed.has(String(req.headers.host || '').toLowerCase())) {
      res.writeHead(421, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Misdirected request\n');
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Method not allowed\n');
      return;
    }
    let file = resolveRequest(root, req.url);
    if (file && isHidden(root, file)) file = resolveRequest(root, '/');
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Not found\n');
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('Read error\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': mediaType(file),
        'Content-Length': body.length,
        'Cache-Control': 'no-cache',
        'X-Content-Type-Options': 'nosniff',
        ...(policy ? { 'Content-Security-Policy': policy } : {}),
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      allowed = ownHosts(host, server.address().port);
      resolve(server);
    });
  });
}

export const BUSY_TEXT = (busy, port) => `Portti ${busy} on jo käytössä; Lumivaro käyttää porttia ${port}.`;

// Starts on `port` or, when another program holds it, on the next free one
// above it (a few tries), so that `make serve` beside another server still
// serves. Resolves with the server and the ports that were busy.
export async function startOnFreePort({ root, port = 8080, host = '127.0.0.1', tries = 20 } = {}) {
  const busy = [];
  for (let candidate = port; ; candidate++) {
    try {
      return { server: await startServer({ root, port: candidate, host }), busy };
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || port === 0 || busy.length + 1 >= tries) throw error;
      busy.push(candidate);
    }
  }
}

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.env.PORT ?? process.argv[2] ?? 8080);
  // The served tree that `make serve` builds (tools/web.mjs).
  const root = path.resolve(here, '..', 'build', 'web');
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.error('build/web/ is missing: run make serve (or node tools/web.mjs) first.');
    process.exit(1);
  }
  const { server, busy } = await startOnFreePort({ root, port }).catch((error) => {
    console.error(`Lumivaro: palvelinta ei voitu käynnistää porttiin ${port}: ${error.message}`);
    process.exit(1);
  });
  if (busy.length) console.error(BUSY_TEXT(busy[0], server.address().port));
  console.log(`Lumivaro: http://127.0.0.1:${server.address().port}/`);
}
