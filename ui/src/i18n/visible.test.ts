import { describe, expect, it } from 'vitest';
import { visibleName, visibleText } from './visible';

const ENGLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}';

describe('the display rule', () => {
  // Real names stay as they are; spoofs show their hidden character.
  it.each([
    ['an emoji sequence', '👩‍💻 dev box', '👩‍💻 dev box'],
    ['an emoji with a skin tone', '👩🏽‍💻', '👩🏽‍💻'],
    ['a flag of a sequence', '🏳️‍🌈 team', '🏳️‍🌈 team'],
    ['a flag of tags', `${ENGLAND} fans`, `${ENGLAND} fans`],
    ['a keycap', '1️⃣ first', '1️⃣ first'],
    ['a Persian word with a non-joiner', 'می‌خواهم.txt', 'می‌خواهم.txt'],
    ['a Hindi conjunct with a joiner', 'क्‍ष', 'क्‍ष'],
    ['a German word with a soft hyphen', 'Zu\u00ADcker', 'Zu\u00ADcker'],
    ['a joiner between Latin letters', 'ro\u200Dot', 'ro\\u200Dot'],
    ['a non-joiner between Latin letters', 'ro\u200Cot', 'ro\\u200Cot'],
    ['a joiner at the start', '\u200Droot', '\\u200Droot'],
    ['a joiner at the end of an emoji', '👩\u200D', '👩\\u200D'],
    ['a doubled joiner', '👩\u200D\u200D💻', '👩\\u200D\\u200D💻'],
    ['a doubled non-joiner', 'می\u200C\u200Cخواهم', 'می\\u200C\\u200Cخواهم'],
    ['a non-joiner at the end', 'می\u200C', 'می\\u200C'],
    ['a soft hyphen at the end', 'admin\u00AD', 'admin\\u00AD'],
    ['a soft hyphen at the start', '\u00ADadmin', '\\u00ADadmin'],
    ['a doubled soft hyphen', 'Zu\u00AD\u00ADcker', 'Zu\\u00AD\\u00ADcker'],
    ['a variation selector alone', '\uFE0Froot', '\\uFE0Froot'],
    ['a variation selector on a letter', 'root\uFE0F', 'root\\uFE0F'],
    ['a doubled variation selector', '❤\uFE0F\uFE0F', '❤\uFE0F\\uFE0F'],
    ['tags hidden behind a letter', 'admin\u{E0041}\u{E0042}', 'admin\\u{E0041}\\u{E0042}'],
    ['tags on a flag without the cancel tag', '\u{1F3F4}\u{E0067}\u{E0062}', '\u{1F3F4}\\u{E0067}\\u{E0062}'],
    ['a cancel tag alone', 'a\u{E007F}', 'a\\u{E007F}'],
    ['a Hangul filler', '\u3164admin', '\\u3164admin'],
    ['a Hangul choseong filler', '\u115Fadmin', '\\u115Fadmin'],
    ['the grapheme joiner', 'ad\u034Fmin', 'ad\\u034Fmin'],
    ['the Khmer inherent vowels', 'a\u17B4\u17B5', 'a\\u17B4\\u17B5'],
    ['a blank Braille cell', 'admin\u2800', 'admin\\u2800'],
    ['a zero-width space', 'ad\u200Bmin', 'ad\\u200Bmin'],
    ['a right-to-left override', 'invoice\u202Etxt.exe', 'invoice\\u202Etxt.exe'],
    ['an override inside an emoji sequence', '👩\u202E\u200D💻', '👩\\u202E\\u200D💻'],
    ['an escape', 'a\x1b[31mb', 'a\\033[31mb'],
  ])('%s', (_, text, shown) => {
    expect(visibleName(text)).toBe(shown);
    expect(visibleText(text)).toBe(shown);
  });

  it('keeps the line ends of a text and shows them in a name', () => {
    expect(visibleText('one\r\ntwo\n\tthree\rfour')).toBe('one\r\ntwo\n\tthree\\015four');
    expect(visibleName('one\r\ntwo\tthree')).toBe('one\\015\\012two\\011three');
  });
});
