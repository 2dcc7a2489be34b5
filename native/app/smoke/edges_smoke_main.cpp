// lumivaro-smoke-edges: the host exactly as shipped, plus one script that
// brings the window's engine what users' machines bring it at the edges, the
// way the page's own controls receive it, and reports as "SMOKE {json}"
// lines:
//
//   start   the status line, the project's title and the save state once the
//           page has started (and restored, or not, its autosave), and what
//           the store's reads of the autosave records return
//   saved   after one edit, the save state once the autosave has written,
//           and the store's keys
//   audio   one line per audio file given to the sampler's file chooser:
//           bad files (empty, a header and nothing else, text, a truncated
//           WAV, one on which the decoder never answers) and a good one
//           after them, with the status line and its code and the length
//           in seconds of each sample the file added
//   save    the project saved as a file, with the status line and its code
//   bigSaved  a song big enough that its autosave is encoded in the worker
//           (handed over in parts): whether the newest stored record encodes
//           as the open project does, with its properties in the same order
//   done    the last line
//
// The host test (tests/host/edges.test.js) starts it twice on one home
// folder, damaging the autosave record in between, and stops it once it
// has what it needs.

#include "smoke_report.h"

namespace {

constexpr const char* kEdgesScript = R"JS((async () => {
  const statusLine = () => ({ status: text('status'), code: $('status').dataset.code || null,
                              error: $('status').classList.contains('error') });

  await pageReady();
  const app = window.Lumivaro;
  const S = await load('/app/shell.js');
  const M = await load('/model.js');

  // What the store's reads return now, record by record.
  const stored = await M.loadAutosaves().then(
    ({ base, generations }) => ({ base, generations: generations.map((g) => ({ key: g.key,
      value: g.value === null ? 'null' : typeof g.value, error: g.error ? g.error.code || failure(g.error) : null })) }),
    (error) => ({ error: failure(error) }));
  await report('start', Object.assign({ title: app.project.title, saveStatus: text('saveStatus'), stored }, statusLine()));

  await step('saved', async () => {
    S.change((p) => { p.title = 'Reunatesti'; p.bpm = 97; });
    await until('the autosave', () => text('saveStatus') !== 'Tallennetaan…', 20000);
    const db = await M.openDB();
    const keys = await new Promise((resolve, reject) => {
      const r = db.transaction('projects', 'readonly').objectStore('projects').getAllKeys();
      r.onsuccess = () => resolve(r.result.map(String));
      r.onerror = () => reject(r.error);
    });
    db.close();
    return { saveStatus: text('saveStatus'), keys };
  });

  // Audio files as the chooser hands them to the page.
  const chooser = $('sampleFile');
  const give = async (name, file) => {
    S.status('');
    const samples = app.project.samples.length;
    const started = performance.now();
    const transfer = new DataTransfer();
    transfer.items.add(file);
    chooser.files = transfer.files;
    chooser.dispatchEvent(new Event('change'));
    await until(`an answer to ${name}`, () => text('status'), 60000, 50);
    const added = app.project.samples.slice(samples);
    await report('audio', Object.assign({ name, seconds: (performance.now() - started) / 1000,
                                          added: added.map((sample) => M.sampleSeconds(sample)) }, statusLine()));
  };
  const header = (dataBytes) => {
    const bytes = new Uint8Array(44);
    const view = new DataView(bytes.buffer);
    bytes.set([82, 73, 70, 70], 0);
    view.setUint32(4, 36 + dataBytes, true);
    bytes.set([87, 65, 86, 69, 102, 109, 116, 32], 8);
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, 44100, true);
    view.setUint32(28, 88200, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    bytes.set([100, 97, 116, 97], 36);
    view.setUint32(40, dataBytes, true);
    return bytes;
  };
  const tone = new Float32Array(22050).map((_, i) => 0.4 * Math.sin(i / 8));
  const good = M.wavBytes([tone], 44100);
  const truncated = good.slice(0, 44 + 300);
  const wav = (name, ...parts) => new File(parts, name, { type: 'audio/wav' });

  await give('tyhja.wav', wav('tyhja.wav'));
  await give('otsake.wav', wav('otsake.wav', header(88200)));
  await give('teksti.wav', wav('teksti.wav', 'Tämä on tekstiä eikä ääntä.\n'.repeat(200)));
  await give('katkennut.wav', wav('katkennut.wav', truncated));
  // The decoder of this one decode never answers; the next file gets a new one.
  const decode = OfflineAudioContext.prototype.decodeAudioData;
  OfflineAudioContext.prototype.decodeAudioData = function () {
    OfflineAudioContext.prototype.decodeAudioData = decode;
    return new Promise(() => {});
  };
  await give('vastaamaton.wav', wav('vastaamaton.wav', good));
  await give('hyva.wav', wav('hyva.wav', good));

  await step('save', async () => {
    S.status('');
    $('saveProject').click();
    await until('the save to end', () => text('status'), 150000, 100);
    return statusLine();
  });

  await step('bigSaved', async () => {
    const p = M.emptyProject();
    while (p.channels.length < 64) M.addChannel(p);
    p.patterns = Array.from({ length: 12 }, (_, n) => {
      const pat = M.pattern(64, 64, 'P' + n);
      for (let r = 0; r < 64; r++) pat.cells[r][(r + n) % 64] = { n: 36 + ((r * 7 + n) % 48), i: 1, v: 40, d: 1 };
      return pat;
    });
    p.order = p.patterns.map((_, n) => n);
    p.samples.push({ id: 'iso', name: 'Iso', rate: 44100, channels: [Float32Array.from({ length: 600000 }, (_, i) => Math.sin(i / 11) * 0.5)] });
    app.replaceProject(p);
    S.change((q) => { q.title = 'Iso kappale'; });
    await until('the autosave', () => text('saveStatus') !== 'Tallennetaan…', 60000);
    const { generations } = await M.loadAutosaves();
    const newest = generations.find((g) => g.value) || {};
    const live = app.project;
    return {
      saveStatus: text('saveStatus'),
      title: newest.value && newest.value.title,
      same: !!newest.value && M.encodeProject(newest.value) === M.encodeProject(live),
      keys: !!newest.value && Object.keys(newest.value).join() === Object.keys(live).join(),
    };
  });

  await report('done', {});
})();
)JS";

}  // namespace

int main() { return lumivaro::app::run_smoke(kEdgesScript); }
