// The song document's public face: the page, the audio engine, the importers
// and the workers load the model through this one path.
export * from './model/records.js';
