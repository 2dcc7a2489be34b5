// A dependency-free static server for public/, following the same path rule as
// the desktop host: URL path only, then path, path.html, path/index.html and
// finally index.html. It never answers with a file outside its root.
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
};

export function mediaType(file) {
  return MEDIA_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

// Returns the absolute file to answer for a request URL, or null. The root is
// resolved through symlinks once; every candidate is resolved too and must stay
// inside it, so neither "..", its encodings nor a symlink can escape.
export function resolveRequest(root, url) {
  const realRoot = fs.realpathSync(root);
  let p;
  try {
    p = decodeURIComponent(new URL(url, 'http://localhost').pathname);
  } catch {
    return null;
  }
  if (p.includes('\0')) return null;
  p = p.replace(/^\/+/, '');
  const candidates = p === '' ? ['index.html'] : [p, p + '.html', p + '/index.html', 'index.html'];
  for (const c of candidates) {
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

export function startServer({ root, port = 8080, host = '127.0.0.1' } = {}) {
  const server = http.createServer((req, res) => {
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
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.env.PORT ?? process.argv[2] ?? 8080);
  const root = path.resolve(here, '..', 'public');
  const server = await startServer({ root, port });
  console.log(`Lumivaro: http://127.0.0.1:${server.address().port}/`);
}
