import { Compartment, EditorSelection, EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { copyText } from './FileEditor';
import { editorExtensions, editorStats, matchLanguage, phrasesFor } from './editor_setup';

describe('editorStats', () => {
  const doc = 'one\ntwo\nthree\nfour';
  const at = (ranges: [number, number][], main = 0) =>
    editorStats(
      EditorState.create({
        doc,
        selection: EditorSelection.create(
          ranges.map(([a, h]) => EditorSelection.range(a, h)),
          main,
        ),
        extensions: [EditorState.allowMultipleSelections.of(true), EditorState.lineSeparator.of('\n')],
      }),
    );
  it.each([
    ['a cursor on line 2', [[5, 5]], { line: 2, column: 2, selected: 0, selectedLines: 0, lines: 4, characters: 18 }],
    ['one line selected', [[4, 7]], { line: 2, column: 4, selected: 3, selectedLines: 1, lines: 4, characters: 18 }],
    ['across three lines', [[1, 10]], { line: 3, column: 3, selected: 9, selectedLines: 3, lines: 4, characters: 18 }],
    [
      'two ranges',
      [
        [0, 2],
        [8, 15],
      ],
      { line: 1, column: 3, selected: 9, selectedLines: 3, lines: 4, characters: 18 },
    ],
  ] as const)('%s', (_name, ranges, stats) => expect(at(ranges.map((r) => [...r] as [number, number]))).toEqual(stats));

  it("keeps a lone CR a character in the file editor's own set-up, so the text comes back as it went in", () => {
    const text = 'one\rtwo\nthree\r\r\nfour\r';
    const slots = { language: new Compartment(), dark: new Compartment() };
    const state = EditorState.create({ doc: text, extensions: editorExtensions(slots, true, 'en', { save() {}, changed() {} }) });
    expect(state.doc.toString()).toBe(text);
    expect(state.lineBreak).toBe('\n');
    expect(state.doc.lines).toBe(3);
    expect(editorStats(state)).toMatchObject({ lines: 3, characters: text.length });
    // An edit after a lone CR keeps it as it was.
    const edited = state.update({ changes: { from: 3, insert: '!' } }).state;
    expect(edited.doc.toString()).toBe('one!\rtwo\nthree\r\r\nfour\r');
  });

  it('shows the counts in the status-bar texts', () => {
    expect(translate('en', 'editor.stat.selected', { n: 9 })).toBe('9 characters selected');
    expect(translate('en', 'editor.stat.selected_lines', { n: 3 })).toBe('on 3 lines');
    expect(translate('ru', 'editor.stat.lines', { n: 5 })).toBe('5 строк');
  });
});

describe('language by file name', () => {
  it.each([
    ['Dockerfile', 'Dockerfile'],
    ['nginx.conf', 'Nginx'],
    ['x.py', 'Python'],
    ['notes.md', 'Markdown'],
    ['README.MD', null],
    ['data.unknownext', null],
  ])('%s gets %s', (name, language) => expect(matchLanguage(name)?.name ?? null).toBe(language));
});

describe('phrases', () => {
  it('gives Russian all seventeen and English its own wording', () => {
    expect(Object.keys(phrasesFor('ru'))).toHaveLength(17);
    expect(phrasesFor('ru')['replaced $ matches']).toBe('заменено совпадений: $');
    expect(phrasesFor('en').Replace).toBe('Replace with');
    expect(phrasesFor('en').Find).toBeUndefined();
  });
});

describe('a copy on this computer', () => {
  it.each([
    ['a\nb\n', true, 'a\r\nb\r\n'],
    ['a\nb', false, 'a\nb'],
  ])('%j with CR LF %s is written as %j', (text, crlf, written) => expect(copyText(text, crlf)).toBe(written));
});

describe('texts as this system reads them', () => {
  it.each([
    ['files.this_mac', 'This computer'],
    ['files.trash', 'Move to the trash'],
    ['files.trashed', 'Moved to the trash'],
    ['files.copy_to_mac', 'Copy to this computer'],
    ['editor.save_copy', 'Save a copy to this computer…'],
    ['files.delete.local', 'The selected items will be moved to the trash on this computer.'],
  ])('%s reads %j', (key, text) => expect(translate('en', key)).toBe(text));
});
