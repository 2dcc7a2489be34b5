// Entry point bundled into public/vendor/vorbis/vorbis.js: libvorbis's
// WebAssembly encoder. Only the generic constructor is taken, so the copies
// of the binaries that the package inlines stay out of the bundle; the
// importer hands it ogg.wasm from beside this file.
export { createEncoder } from 'wasm-media-encoders';
