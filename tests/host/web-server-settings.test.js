// public/.htaccess, the settings the asset table carries for publishing the
// same folder on a web server: its response headers are applied to every
// response in Chromium, and the front end must still start without a single
// policy violation, with the features the policy grants and denies.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch } from '../browser/harness.js';
import { PUBLIC } from './display.js';

function htaccessHeaders() {
  const text = fs.readFileSync(path.join(PUBLIC, '.htaccess'), 'utf8');
  const headers = {};
  for (const m of text.matchAll(/^\s*Header\s+(?:always\s+)?set\s+(\S+)\s+"([^"]*)"/gm)) headers[m[1].toLowerCase()] = m[2];
  return headers;
}

test('the web-server headers let the front end start and grant only microphone and MIDI', async () => {
  const headers = htaccessHeaders();
  for (const name of ['content-security-policy', 'permissions-policy', 'x-content-type-options', 'referrer-policy']) {
    assert.ok(headers[name], `${name} is not set`);
  }
  const s = await launch({
    initScript: () => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
      });
    },
  });
  try {
    await s.context.route('**/*', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, headers: { ...response.headers(), ...headers } });
    });
    const page = await s.open('/');
    const seen = await page.evaluate(async () => {
      // WebAssembly compilation is what 'wasm-unsafe-eval' allows; the
      // smallest valid module is enough to show it is not blocked.
      const wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true, () => false);
      const policy = document.featurePolicy;
      return {
        violations: window.__violations,
        wasm,
        camera: policy.allowsFeature('camera'),
        geolocation: policy.allowsFeature('geolocation'),
        microphone: policy.allowsFeature('microphone'),
        midi: policy.allowsFeature('midi'),
        referrer: (await fetch('/', { method: 'HEAD' })).headers.get('referrer-policy'),
      };
    });
    assert.deepEqual(seen, {
      violations: [],
      wasm: true,
      camera: false,
      geolocation: false,
      microphone: true,
      midi: true,
      referrer: 'same-origin',
    });
  } finally {
    await s.close();
  }
});
