// lumivaro-smoke-keys: the host exactly as shipped, plus one script that
// watches the page while the host test types and clicks in the window with
// real X input, and reports what it sees as "SMOKE {json}" lines:
//
//   frame   the window's inner size, for every view the status line's box,
//           and where the test is to click (the tempo and step fields, the
//           edit button, the grid); sent at start and after every resize
//   state   the tempo, the fields' texts, the notes of the first pattern,
//           the focused element with its name, the open dialog, the shown
//           view, the spoken line and the drum steps set, each time one of
//           them changes
//
// The host test (tests/host/everyday.test.js) drives the keys and reads the
// lines: the web view's own undo must not reach the fields.

#include "smoke_report.h"

namespace {

constexpr const char* kKeysScript = R"JS((async () => {
  // `$`, `text`, `load`, `step` and `pageReady` come from the smoke prelude.
  const app = await pageReady();
  const S = await load('/app/shell.js');
  const M = await load('/model.js');
  app.replaceProject(M.emptyProject());

  const VIEWS = ['tracker', 'piano', 'sampler', 'drums', 'recording', 'studio', 'notation', 'mixer'];
  const centre = (id) => {
    const r = $(id).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const frame = () => {
    const shown = S.state.view;
    const views = {};
    for (const view of VIEWS) {
      S.switchView(view);
      const r = $('status').getBoundingClientRect();
      views[view] = { top: r.top, bottom: r.bottom };
    }
    S.switchView(shown);
    const grid = $('trackerCanvas').getBoundingClientRect();
    return {
      width: innerWidth, height: innerHeight, pageScroll: document.scrollingElement.scrollTop, views,
      bpm: centre('bpm'), editStep: centre('editStep'), editMode: centre('editMode'),
      grid: { x: Math.round(grid.left + 100), y: Math.round(grid.top + 37) },
    };
  };
  await report('frame', frame());
  let resized = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resized);
    resized = setTimeout(() => report('frame', frame()), 400);
  });

  let last = '';
  setInterval(() => {
    const now = {
      bpm: app.project.bpm,
      bpmField: $('bpm').value,
      step: $('editStep').value,
      notes: app.project.patterns[0].cells.flat().filter((c) => c && c.n != null).length,
      focus: document.activeElement ? document.activeElement.id || document.activeElement.tagName : null,
      status: $('status').textContent,
      // What a keyboard-only user reaches: the focused control's name, the
      // open dialog, the shown view, the spoken line and the drum steps set.
      label: document.activeElement ? document.activeElement.getAttribute('aria-label') || '' : '',
      dialog: document.querySelector('dialog[open]') ? document.querySelector('dialog[open]').id : null,
      view: S.state.view,
      spoken: $('announcer') ? $('announcer').textContent : '',
      steps: document.querySelectorAll('.drum-step[aria-pressed="true"]').length,
    };
    const text = JSON.stringify(now);
    if (text === last) return;
    last = text;
    report('state', now);
  }, 100);
})();
)JS";

}  // namespace

int main() { return lumivaro::app::run_smoke(kKeysScript); }
