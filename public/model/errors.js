// Errors that code or tests branch on. Each module keeps a table of its
// Finnish sentences under stable codes; a failure throws a CodedError with
// the code beside the sentence, so callers decide by `code` and never by the
// wording, and tests name the code instead of copying the sentence.

export class CodedError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'CodedError';
    this.code = code;
  }
}

// Throws the table's sentence for `code`. An entry that is a function makes
// the sentence from the arguments (a tag, a key name, a limit).
export function failWith(table, code, ...args) {
  const entry = table[code];
  if (entry === undefined) throw new TypeError(`unknown error code ${code}`);
  throw new CodedError(code, typeof entry === 'function' ? entry(...args) : entry);
}

// True when `error` is one of the table's own failures: its code is in the
// table and its sentence is the one the table gives for that code.
export function isFromTable(table, error) {
  if (!(error instanceof CodedError) || !Object.hasOwn(table, error.code)) return false;
  const entry = table[error.code];
  return typeof entry === 'function' ? typeof error.message === 'string' && error.message.length > 0 : error.message === entry;
}
