// The open path for large files, as the import worker runs it (bytes →
// Project): a project file of 48 MB of audio and a MIDI file of 200000 notes.
// Printed: CPU time, and memory held at the end and at the peak as a
// multiple of the file's size; the comparison points in the same run are the
// platform's bare JSON.parse of the same project text and readMIDI alone.
// Run with --expose-gc for steadier memory figures.
import { openBytes, writeMIDI, readMIDI } from '../public/formats.js';
import { demoProject, encodeProject } from '../public/model.js';

const gc = () => globalThis.gc?.();
const used = () => {
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
};

// CPU milliseconds of fn, and its memory: the peak seen by a sampler on a
// timer cannot run while fn holds the thread, so the peak is sampled by the
// callback `probe` that fn's steps call.
function measure(fn) {
  gc();
  const base = used();
  let peak = base;
  const probe = () => {
    peak = Math.max(peak, used());
  };
  const c0 = process.cpuUsage();
  const result = fn(probe);
  const c = process.cpuUsage(c0);
  probe();
  return { ms: (c.user + c.system) / 1000, peak: peak - base, held: used() - base, result };
}

const MB = 1e6;

const song = demoProject();
for (let k = 0; k < 8; k++) {
  const ch = new Float32Array(1500000);
  for (let i = 0; i < ch.length; i++) ch[i] = Math.sin(i / (20 + k)) * 0.5;
  song.samples.push({ id: 'b' + k, name: 'B' + k, rate: 44100, channels: [ch] });
}
const text = encodeProject(song);
const bytes = new TextEncoder().encode(text);
const project = measure((probe) => {
  const r = openBytes('project', bytes, 'iso.lumivaro', probe);
  probe();
  return r;
});
const parse = measure((probe) => {
  const r = JSON.parse(text);
  probe();
  return r;
});
console.log(
  `open project file ${(bytes.length / MB).toFixed(1)} MB: ${project.ms.toFixed(0)} ms CPU, peak ${(project.peak / bytes.length).toFixed(2)}× and held ${(project.held / bytes.length).toFixed(2)}× the file; ` +
    `bare JSON.parse of the text ${parse.ms.toFixed(0)} ms CPU, peak ${(parse.peak / bytes.length).toFixed(2)}×; ratio ${(project.ms / parse.ms).toFixed(2)}`,
);

const notes = Array.from({ length: 200000 }, (_, k) => ({ midi: 36 + (k % 48), start: k * 0.01, duration: 0.05, velocity: 0.7 }));
const midi = writeMIDI(notes, 120);
const opened = measure((probe) => {
  const r = openBytes('midi', midi, 'iso.mid');
  probe();
  return r;
});
const read = measure((probe) => {
  const r = readMIDI(midi);
  probe();
  return r;
});
console.log(
  `open MIDI file ${(midi.length / MB).toFixed(1)} MB, ${notes.length} notes: ${opened.ms.toFixed(0)} ms CPU, held ${(opened.held / midi.length).toFixed(1)}× the file, ` +
    `${opened.result.project.warnings.length - 1} loss warnings; readMIDI alone ${read.ms.toFixed(0)} ms CPU; ratio ${(opened.ms / read.ms).toFixed(2)}`,
);
