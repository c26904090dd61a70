// The one display rule for text from outside (a server's banner, prompt or
// error, a file's name, an imported host, a peer's name): shown so that it
// cannot act or hide. A control that would move the cursor, recolour the
// screen or reorder the line, and a character that shows as nothing, shows
// as an escape instead.

// C0, DEL and C1, and the marks that reorder what follows them (the Arabic
// letter mark, LRM and RLM, the embeddings and overrides, the isolates): a
// name holding U+202E reads backwards.
const CONTROLS = '\\u0000-\\u001f\\u007f-\\u009f';
const BIDI = '\\u061c\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069';
// What takes no room: the soft hyphen, the Mongolian vowel separator, the
// zero-width space, non-joiner and joiner, the word joiner and the invisible
// operators, the byte-order mark; and the line and paragraph separators,
// which break a line where no line end shows. Two names that differ only by
// one of these look the same.
const HIDDEN = '\\u00ad\\u180e\\u200b-\\u200d\\u2028\\u2029\\u2060-\\u2064\\ufeff';
const IN_NAME = new RegExp(`[${CONTROLS}${BIDI}${HIDDEN}]`, 'g');
// A banner keeps its tabs and line ends; a carriage return alone would let a
// later line overwrite an earlier one.
const IN_TEXT = new RegExp(`\\r(?!\\n)|[\\u0000-\\u0008\\u000b\\u000c\\u000e-\\u001f\\u007f-\\u009f${BIDI}${HIDDEN}]`, 'g');

// Controls in octal (\033, as a terminal's user knows it), the rest by their
// code point (\u202E).
function escaped(c: string): string {
  const code = c.charCodeAt(0);
  if (code < 0xa0) return `\\${code.toString(8).padStart(3, '0')}`;
  return `\\u${code.toString(16).toUpperCase().padStart(4, '0')}`;
}

// A name or a path: every control shows.
export function visibleName(name: string): string {
  return name.replace(IN_NAME, escaped);
}

// Lines of text: tabs, line feeds and carriage returns before them stay.
export function visibleText(text: string): string {
  return text.replace(IN_TEXT, escaped);
}
