// Texts from outside (a server, a file, an import, a peer) that would act or
// hide if shown as they stand, and how every place that shows them must show
// them: each such character as an escape.
export const OUTSIDE_TEXTS: [what: string, text: string, shown: string][] = [
  ['a right-to-left override', '\u202E:drowssap', '\\u202E:drowssap'],
  ['an isolate and a mark', 'a\u2067b\u200Fc', 'a\\u2067b\\u200Fc'],
  ['a zero-width joiner and space', 'ro\u200Dot\u200B', 'ro\\u200Dot\\u200B'],
  ['a byte-order mark and a soft hyphen at the end', '\uFEFFadmin\u00AD', '\\uFEFFadmin\\u00AD'],
  ['a line and a paragraph separator', 'one\u2028two\u2029three', 'one\\u2028two\\u2029three'],
  ['an escape sequence and a C1 control', 'red\x1b[31m\x9bx', 'red\\033[31m\\233x'],
];
