// Entry point bundled into public/vendor/flac/flac.js: libFLAC's WebAssembly
// build as an ES module. The library finds its .wasm through the global
// FLAC_SCRIPT_LOCATION, which the importer sets before importing this.
import Flac from 'libflacjs/dist/libflac.min.wasm.js';

export default Flac;
