// The song document's public face: the page, the audio engine, the importers
// and the workers load the model through this one path.
export * from './model/records.js';
export { validateProject, VALIDATION_ERRORS } from './model/validate.js';
export { CodedError, failWith, isFromTable } from './model/errors.js';
export { checkCapacity, CAPACITY_TEXT } from './model/capacity.js';
export { historySnapshot, editPattern, editRow, setCell, freezePattern } from './model/undoSnapshot.js';
export { snapshot, encodeProject, decodeProject, PROJECT_FILE_ERRORS, PROJECT_TEXT_LIMIT } from './model/projectFile.js';
export { toBase64, fromBase64, BASE64_ERRORS } from './model/base64.js';
export { wavBytes, wavWriter, readWavHeader, WAV_HEADER_TEXT } from './model/wav.js';
export {
  openDB, saveLocal, loadLocal, saveAutosave, saveMovesRecords, loadAutosaves, keepRecord, listKept, loadKept, deleteKept,
  AUTOSAVE_KEYS, STORE_TEXT, STORAGE_REASONS, generationKeys, storageReason, storageFailureKind, storageError,
} from './model/store.js';
export { projectParts, projectAssembler } from './model/handover.js';
export { makeTimeline, TIMELINE_ERRORS } from './model/timeline.js';
export { notesFromProject } from './model/notes.js';
export {
  MAX_SAMPLES, SAMPLE_TEXT, SAMPLE_OPERATIONS, MIN_RANGE, audioBytes, audioRoom, checkAudioRoom, sampleSeconds, addSample, cleanAudio, countOutOfRange,
  sampleInstrument, frameRange, transformChannels, derivedName,
} from './model/samples.js';
export { FX, FX_E, EFFECT_COMMANDS, parseEffect, cellEffect } from './model/effects.js';
export { STUDIO_PARAMS, STUDIO_DEFAULTS, studioParam, fitStudioParam } from './model/studioParams.js';
