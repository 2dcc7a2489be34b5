// Turning a Project into one that MOD can hold, before exportMOD writes it:
// the instruments the patterns use are renumbered from 1 in order of first
// use, synths and drums are frozen to PCM through the renderer the caller
// passes in (the page renders them with its audio engine), stereo samples are
// mixed to mono, and where a cell has both an effect and a volume the effect
// wins, since MOD's one effect column cannot hold both. The Project itself
// is never touched: all of this happens on a copy.
import { snapshot, uid, failWith, CodedError } from '../model.js';
import { MOD_LAYOUT, MOD_EXPORT_ERRORS } from './mod.js';

const refuse = (code) => failWith(MOD_EXPORT_ERRORS, code);

// The instrument numbers the patterns use, in order of first use; an empty
// song still exports its first instrument.
function usedInstruments(project) {
  const used = new Set();
  for (const pat of project.patterns) {
    for (const row of pat.cells) {
      for (const cell of row) if (cell && cell.i) used.add(cell.i);
    }
  }
  return used.size ? [...used] : [1];
}

function mixedToMono(sample) {
  const [l, r] = sample.channels;
  const mono = new Float32Array(l.length);
  for (let i = 0; i < mono.length; i++) mono[i] = (l[i] + r[i]) / 2;
  return { id: uid(), name: sample.name, rate: sample.rate, channels: [mono] };
}

// `renderInstrument(index)` returns (or resolves to) `{ pcm, rate }`: one
// mono rendering of the instrument at that index of the project.
export async function prepareForMOD(project, renderInstrument) {
  const copy = snapshot(project);
  const used = usedInstruments(copy);
  if (used.length > MOD_LAYOUT.SAMPLE_COUNT) refuse('usedInstruments');

  const slots = [null];
  const slotOf = new Map();
  for (const index of used) {
    const original = copy.instruments[index];
    if (!original) continue;
    const inst = { ...original };
    if (inst.type === 'synth' || inst.type === 'drum') {
      const { pcm, rate } = await renderInstrument(index);
      const sample = { id: uid(), name: inst.name, rate, channels: [pcm] };
      copy.samples.push(sample);
      inst.type = 'sample';
      inst.sampleId = sample.id;
      inst.loop = false;
    }
    if (inst.type !== 'sample') refuse('specialInstrument');
    const sample = copy.samples.find((s) => s.id === inst.sampleId);
    if (sample && sample.channels.length > 1) {
      const mono = mixedToMono(sample);
      copy.samples.push(mono);
      inst.sampleId = mono.id;
    }
    slots.push(inst);
    slotOf.set(index, slots.length - 1);
  }
  copy.instruments = slots;

  copy.patterns.forEach((pat, pi) => {
    pat.cells.forEach((row, r) => {
      for (let c = 0; c < row.length; c++) {
        const cell = row[c];
        if (!cell) continue;
        if (cell.legacyMed) {
          // Where the refused cell stands, as the export's own refusals say.
          const e = new CodedError('medBlock', MOD_EXPORT_ERRORS.medBlock);
          e.cell = { pattern: pi, row: r, channel: c };
          throw e;
        }
        const next = { ...cell };
        if (next.i) next.i = slotOf.get(next.i) || 1;
        if (next.fx != null && next.fx !== '' && next.v != null) delete next.v;
        row[c] = next;
      }
    });
  });
  return copy;
}
