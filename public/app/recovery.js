// Projects the autosave kept aside (one that could not be restored, or the
// save of another window): a footer button appears while there are any, and
// its dialog lets the user save each as a file or remove it. Nothing here
// ever deletes a record on its own.
import * as model from '../model.js';
import { $, action, safe, status, download, filename } from './shell.js';
import { messageOf } from './ui.js';

export const RECOVERY_TEXT = {
  button: 'Palautettavat',
  heading: 'Säilytetyt projektit',
  intro: 'Nämä selainmuistin projektit säilytettiin, koska niitä ei voitu palauttaa tai toinen ikkuna tallensi ne. Tallenna ne tiedostoiksi ennen poistamista.',
  save: 'Tallenna tiedostoksi',
  remove: 'Poista',
  close: 'Sulje',
  removeQuestion: 'Poistetaanko säilytetty projekti pysyvästi?',
  saved: 'Säilytetty projekti ladattiin tiedostoksi.',
  untitled: 'nimetön',
  listFailed: 'Säilytettyjen projektien luettelo ei auennut: ',
};

let dialog = null;
let list = null;

function build() {
  const footer = document.querySelector('.app-footer');
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'recoveryButton';
  button.hidden = true;
  footer.insertBefore(button, $('demoProject'));

  dialog = document.createElement('dialog');
  dialog.id = 'recoveryDialog';
  dialog.setAttribute('aria-labelledby', 'recoveryHeading');
  const h = document.createElement('h2');
  h.id = 'recoveryHeading';
  h.textContent = RECOVERY_TEXT.heading;
  const intro = document.createElement('p');
  intro.textContent = RECOVERY_TEXT.intro;
  list = document.createElement('ul');
  list.id = 'recoveryList';
  list.className = 'recovery-list';
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'closeRecovery';
  close.textContent = RECOVERY_TEXT.close;
  dialog.append(h, intro, list, close);
  document.body.append(dialog);

  action('recoveryButton', () => dialog.showModal());
  action('closeRecovery', () => dialog.close());
  list.addEventListener('click', safe(async (e) => {
    const b = e.target.closest('button[data-key]');
    if (!b) return;
    if (b.dataset.act === 'save') await saveKept(b.dataset.key);
    else if (b.dataset.act === 'remove' && window.confirm(RECOVERY_TEXT.removeQuestion)) {
      await model.deleteKept(b.dataset.key);
      await renderRecovery();
    }
  }));
}

function when(t) {
  if (!Number.isFinite(t)) return '';
  return new Date(t).toLocaleString('fi-FI');
}

// The kept record as a project file. A record that validation refuses may
// still not encode, so its plain JSON is saved instead (audio as number
// lists): every byte the user had is in the file either way.
function fileText(value) {
  try {
    return model.encodeProject(value);
  } catch {
    return JSON.stringify(value, (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v));
  }
}

async function saveKept(key) {
  const value = await model.loadKept(key);
  if (value === undefined) return;
  const title = value && typeof value.title === 'string' ? value.title : RECOVERY_TEXT.untitled;
  const ok = await download(fileText(value), filename(title) + '.lumivaro', 'application/json');
  if (ok !== false) status(RECOVERY_TEXT.saved);
}

export async function renderRecovery() {
  const button = $('recoveryButton');
  if (!button) return [];
  let kept = [];
  try {
    kept = await model.listKept();
  } catch (e) {
    status(RECOVERY_TEXT.listFailed + messageOf(e), true);
  }
  button.hidden = kept.length === 0;
  button.textContent = `${RECOVERY_TEXT.button} (${kept.length})`;
  const frag = document.createDocumentFragment();
  for (const k of kept) {
    const li = document.createElement('li');
    const name = document.createElement('strong');
    name.textContent = k.title || RECOVERY_TEXT.untitled;
    const info = document.createElement('small');
    info.textContent = `${when(k.keptAt)} · ${k.reason}`;
    const save = document.createElement('button');
    save.type = 'button';
    save.dataset.key = k.key;
    save.dataset.act = 'save';
    save.textContent = RECOVERY_TEXT.save;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.dataset.key = k.key;
    remove.dataset.act = 'remove';
    remove.textContent = RECOVERY_TEXT.remove;
    li.append(name, info, save, remove);
    frag.append(li);
  }
  list.replaceChildren(frag);
  if (!kept.length && dialog.open) dialog.close();
  return kept;
}

// The kept autosave records' dialog; the autosave restore lists them.
export const recoveryView = {
  name: 'recovery',
  bind: build,
  operations: { renderRecovery },
};
