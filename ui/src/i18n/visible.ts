// The one display rule for text from outside (a server's banner, prompt or
// error, a file's name, an imported host, a peer's name): shown so that it
// cannot act or hide. A control that would move the cursor, recolour the
// screen or reorder the line, and a character that shows as nothing, shows
// as an escape instead. The escaped form is for drawing only: a title, a
// copy or a field keeps the real text.

// C0, DEL and C1, and the marks that reorder what follows them (the Arabic
// letter mark, LRM and RLM, the embeddings and overrides, the isolates): a
// name holding U+202E reads backwards.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
// What always shows as nothing or as a blank: the Mongolian vowel separator,
// the zero-width space, the word joiner and the invisible operators, the
// byte-order mark, the combining grapheme joiner, the Hangul fillers, the
// Khmer inherent vowels and the blank Braille cell; and the line and paragraph
// separators, which break a line where no line end shows. Two names that
// differ only by one of these look the same.
const BLANK = /[\u034f\u115f\u17b4\u17b5\u180e\u200b\u2028\u2029\u2060-\u2064\u2800\u3164\ufeff]/;
// These take no room of their own but are parts of real names where they
// join something: checked one by one below.
const ZWNJ = 0x200c;
const ZWJ = 0x200d;
const SOFT_HYPHEN = 0xad;
const TAG_END = 0xe007f;
const isVariation = (cp: number) => (cp >= 0xfe00 && cp <= 0xfe0f) || (cp >= 0xe0100 && cp <= 0xe01ef);
const isTag = (cp: number) => cp >= 0xe0020 && cp <= 0xe007e;
const isJoining = (cp: number) =>
  cp === ZWNJ || cp === ZWJ || cp === SOFT_HYPHEN || cp === TAG_END || isVariation(cp) || isTag(cp);

const PICTOGRAPH = /\p{Extended_Pictographic}/u;
// A variation selector picks the look of an emoji, a symbol or an ideograph.
const VARIED = /[\p{Emoji}\p{S}\p{Ideographic}]/u;
const LETTER = /\p{L}/u;
const MARK = /\p{M}/u;
// Scripts whose words hold the joiner and non-joiner between letters
// (Persian می‌خواهم, Devanagari conjuncts); between Latin letters they join nothing.
const JOINING_SCRIPT =
  /[\p{sc=Arabic}\p{sc=Syriac}\p{sc=Nko}\p{sc=Mongolian}\p{sc=Devanagari}\p{sc=Bengali}\p{sc=Gurmukhi}\p{sc=Gujarati}\p{sc=Oriya}\p{sc=Tamil}\p{sc=Telugu}\p{sc=Kannada}\p{sc=Malayalam}\p{sc=Sinhala}\p{sc=Khmer}\p{sc=Myanmar}\p{sc=Tibetan}]/u;

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// Controls in octal (\033, as a terminal's user knows it), the rest by their
// code point (\u202E, \u{E0041}).
function escaped(cp: number): string {
  if (cp < 0xa0) return `\\${cp.toString(8).padStart(3, '0')}`;
  const hex = cp.toString(16).toUpperCase();
  return cp > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`;
}

type Point = { cp: number; char: string; cluster: number };

function points(text: string): Point[] {
  const out: Point[] = [];
  let cluster = 0;
  for (const { segment } of graphemes.segment(text)) {
    for (const char of segment) out.push({ cp: char.codePointAt(0)!, char, cluster });
    cluster++;
  }
  return out;
}

const is = (p: Point | undefined, pattern: RegExp) => p !== undefined && !isJoining(p.cp) && pattern.test(p.char);

// The letter a joiner follows, past the marks on it.
function letterBefore(all: Point[], i: number): Point | undefined {
  let j = i - 1;
  while (j >= 0 && is(all[j], MARK)) j--;
  return all[j];
}

// A tag sequence is a flag: an emoji, tag characters, the cancel tag, all in
// one cluster (🏴 + "gbeng" + U+E007F for England). Tags elsewhere hide text.
function inFlag(all: Point[], i: number): boolean {
  const cluster = all[i].cluster;
  let start = i;
  while (start > 0 && all[start - 1].cluster === cluster && isTag(all[start - 1].cp)) start--;
  let end = i;
  while (end + 1 < all.length && all[end + 1].cluster === cluster && isTag(all[end + 1].cp)) end++;
  if (all[i].cp === TAG_END) end = i - 1;
  const base = all[start - 1];
  const cancel = all[end + 1];
  return (
    end >= start &&
    base !== undefined &&
    base.cluster === cluster &&
    is(base, PICTOGRAPH) &&
    cancel !== undefined &&
    cancel.cluster === cluster &&
    cancel.cp === TAG_END
  );
}

// Whether a character that takes no room joins what stands around it.
function joins(all: Point[], i: number): boolean {
  const { cp, cluster } = all[i];
  const before = all[i - 1];
  const after = all[i + 1];
  const inCluster = (p: Point | undefined) => p !== undefined && p.cluster === cluster;
  const scriptJoin = () => is(letterBefore(all, i), JOINING_SCRIPT) && is(after, JOINING_SCRIPT);
  if (cp === ZWJ) {
    // An emoji sequence (👩‍💻, 🏳️‍🌈) or a conjunct of a script that uses it.
    const base = all.find((p) => p.cluster === cluster);
    const emoji = base !== undefined && is(base, PICTOGRAPH) && inCluster(before) && inCluster(after) && is(after, PICTOGRAPH);
    return emoji || scriptJoin();
  }
  if (cp === ZWNJ) return scriptJoin();
  if (cp === SOFT_HYPHEN) return is(before, LETTER) && is(after, LETTER);
  if (isVariation(cp)) return inCluster(before) && is(before, VARIED);
  return inFlag(all, i);
}

function shown(text: string, kept: (all: Point[], i: number) => boolean): string {
  const all = points(text);
  let out = '';
  for (let i = 0; i < all.length; i++) {
    const p = all[i];
    const hides = !kept(all, i) && (CONTROL.test(p.char) || BLANK.test(p.char) || (isJoining(p.cp) && !joins(all, i)));
    out += hides ? escaped(p.cp) : p.char;
  }
  return out;
}

// A name or a path: every control shows.
export function visibleName(name: string): string {
  return shown(name, () => false);
}

// Lines of text: tabs, line feeds and carriage returns before them stay (a
// carriage return alone would let a later line overwrite an earlier one).
export function visibleText(text: string): string {
  return shown(text, (all, i) => {
    const char = all[i].char;
    return char === '\t' || char === '\n' || (char === '\r' && all[i + 1]?.char === '\n');
  });
}
