// The editor never builds a project its own loader refuses: every editing
// path that could cross a limit is stopped with a Finnish message before
// anything changes, and a project over a limit cannot be saved as a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

test('adding a track, cloning a pattern, lengthening a pattern or any change past the cell limit is refused and changes nothing', async () => {
  const s = await launch({ allowErrors: [/solun rajan/, /Projektia ei voi tallentaa/] });
  try {
    const page = await s.open('/');
    const r = await page.evaluate(async () => {
      const M = await import('/model.js');
      const S = await import('/app/shell.js');
      const F = await import('/app/files.js');
      const T = await import('/app/tracker.js');
      // 57 tracks × (10 × 3200 + 3000) rows = 1,995,000 cells: just inside.
      const p = M.emptyProject();
      while (p.channels.length < 57) M.addChannel(p);
      p.patterns = [M.pattern(3000, 57, 'Lyhyt'), ...Array.from({ length: 10 }, (_, k) => M.pattern(3200, 57, 'P' + k))];
      p.order = [0];
      S.replaceProject(p);
      S.change((q) => { q.title = 'Rajalla'; });
      const encode = () => M.encodeProject(S.state.p);
      const before = encode();
      const undo = S.state.undo.length;
      const out = {};
      const attempt = async (name, fn) => {
        document.getElementById('status').textContent = '';
        await fn();
        out[name] = {
          same: encode() === before,
          undo: S.state.undo.length === undo,
          code: document.getElementById('status').dataset.code,
        };
      };
      // Reported as the page's own handlers report a failure.
      const safely = (fn) => S.safe(fn);
      await attempt('track', safely(() => T.addTrack()));
      await attempt('clone', safely(() => T.clonePattern()));
      await attempt('rows', safely(() => T.setPatternRows(3200)));
      // Any other road into the project, such as notes appended by a view.
      await attempt('change', () => S.change((q) => {
        q.patterns.push(M.pattern(100, 57, 'Lisä'));
      }));
      // Inside the limit a new 64-row pattern still fits.
      await safely(() => T.addPattern())();
      out.addPattern = S.state.p.patterns.length;

      // A project pushed over the limit behind the editor's back cannot be saved.
      S.state.p.patterns.push(M.pattern(3200, 57, 'Liikaa'));
      let downloads = 0;
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () { downloads++; };
      S.state.dirty = true;
      document.getElementById('saveProject').click();
      await new Promise((res) => setTimeout(res, 200));
      HTMLAnchorElement.prototype.click = click;
      const line = document.getElementById('status');
      // The sentence the user is told names the limit that stood in the way.
      const told = line.textContent === F.FILE_TEXT.notSavable + M.CAPACITY_TEXT.cells;
      out.save = { downloads, dirty: S.state.dirty, code: line.dataset.code, told };
      return out;
    });
    for (const name of ['track', 'clone', 'rows', 'change']) {
      assert.deepEqual(r[name], { same: true, undo: true, code: 'capacity-cells' }, name);
    }
    assert.equal(r.addPattern, 12);
    assert.deepEqual(r.save, { downloads: 0, dirty: true, code: 'notSavable', told: true });
  } finally {
    await s.close();
  }
});
