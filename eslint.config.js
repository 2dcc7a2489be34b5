// ESLint's recommended rules over everything we write. Style is left alone:
// only rules that point at likely faults are on.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    // Generated or copied in from packages, not ours to lint.
    ignores: ['public/vendor/**', 'public/downloads/**', 'build/**', 'node_modules/**'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // An argument kept for the shape of a callback, or a caught error that
      // is deliberately dropped, is not a fault; an unused local is.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      // The importers and writers match control characters on purpose: to
      // show them escaped or to drop what a file format cannot hold.
      'no-control-regex': 'off',
      // == coerces; only `x == null` (null or undefined) is meant that way.
      eqeqeq: ['error', 'always', { null: 'ignore' }],
    },
  },
  {
    // The front end runs in the page, its workers and its audio worklets.
    files: ['public/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.worker, ...globals.audioWorklet } },
  },
  {
    files: ['scripts/**/*.mjs', 'scripts/**/*.js', 'tools/**/*.js', 'tools/**/*.mjs', 'tests/**/*.js', 'bench/**/*.mjs', 'bench/**/*.js', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Browser and host tests and the benchmarks hand functions to the page to
    // run there, where the page's test hook (Lumivaro) and the helpers and
    // fake devices the tests install are globals.
    files: ['tests/browser/**/*.js', 'tests/host/**/*.js', 'bench/**/*.mjs'],
    languageOptions: {
      globals: {
        ...globals.browser,
        ...Object.fromEntries(['Lumivaro', 'T', 'M', 'A', 'I', 'fakeMIDI', 'hostPorts'].map((name) => [name, 'readonly'])),
      },
    },
  },

];
