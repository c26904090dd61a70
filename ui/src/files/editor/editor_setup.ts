// The code editor's set-up for one file: extensions, language, look, phrases
// and the status-bar figures.
import { indentLess, indentMore } from '@codemirror/commands';
import { LanguageDescription } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { Compartment, EditorState, Prec, type Extension } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { oneDark } from '@codemirror/theme-one-dark';
import { basicSetup } from 'codemirror';

export interface EditorStats {
  line: number;
  column: number;
  selected: number;
  selectedLines: number;
  lines: number;
  characters: number;
}

export function editorStats(state: EditorState): EditorStats {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  let selected = 0;
  let selectedLines = 0;
  for (const range of state.selection.ranges) {
    if (range.empty) continue;
    selected += range.to - range.from;
    selectedLines += state.doc.lineAt(range.to).number - state.doc.lineAt(range.from).number + 1;
  }
  return {
    line: line.number,
    column: head - line.from + 1,
    selected,
    selectedLines,
    lines: state.doc.lines,
    characters: state.doc.length,
  };
}

// By the file-name pattern first, then the extension as written: README.MD
// gets nothing.
export function matchLanguage(name: string): LanguageDescription | null {
  return LanguageDescription.matchFilename(languages, name);
}

const RU_PHRASES: Record<string, string> = {
  Find: 'Найти',
  Replace: 'Заменить на',
  next: 'Далее',
  previous: 'Назад',
  all: 'Все',
  'match case': 'С учётом регистра',
  regexp: 'Регулярное выражение',
  'by word': 'Слово целиком',
  replace: 'Заменить',
  'replace all': 'Заменить все',
  close: 'Закрыть',
  'Go to line': 'Перейти к строке',
  go: 'Перейти',
  'current match': 'текущее совпадение',
  'on line': 'в строке',
  'replaced $ matches': 'заменено совпадений: $',
  'replaced match on line $': 'заменено совпадение в строке $',
};
const EN_PHRASES: Record<string, string> = {
  Replace: 'Replace with',
  next: 'Next',
  previous: 'Previous',
  all: 'All',
  'match case': 'Match case',
  regexp: 'Regular expression',
  'by word': 'Whole word',
  replace: 'Replace',
  'replace all': 'Replace all',
  go: 'Go',
};

export const phrasesFor = (locale: string) => (locale === 'ru' ? RU_PHRASES : EN_PHRASES);
export const editorPhrases = (locale: string): Extension => EditorState.phrases.of(phrasesFor(locale));

const field = {
  height: '28px',
  margin: '3px 6px 3px 0',
  padding: '0 9px',
  borderRadius: 'var(--radius)',
  font: '12.5px var(--font-ui)',
  verticalAlign: 'middle',
};

export const editorTheme: Extension = [
  EditorView.theme({
    '&': { height: '100%', background: 'var(--bg-1)', color: 'var(--text)' },
    '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.5' },
    '.cm-gutters': { background: 'var(--bg-1)', color: 'var(--text-3)', border: 'none' },
    '.cm-activeLine, .cm-activeLineGutter': { background: 'var(--bg-2)' },
    '&.cm-focused': { outline: 'none' },
  }),
  Prec.highest(
    EditorView.theme({
      '.cm-panels': { background: 'var(--bg-0)', color: 'var(--text)', font: '12.5px var(--font-ui)' },
      '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--line)' },
      '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--line)' },
      '.cm-panel.cm-search, .cm-panel.cm-gotoLine': { position: 'relative', padding: '7px 40px 7px 10px' },
      '.cm-panel input[type=text], .cm-panel .cm-textfield': {
        ...field,
        width: '230px',
        border: '1px solid var(--line-strong)',
        background: 'var(--bg-1)',
        color: 'var(--text)',
        outline: 'none',
      },
      '.cm-panel .cm-textfield:focus, .cm-panel input[type=text]:focus': { borderColor: 'var(--accent)' },
      '.cm-panel .cm-textfield::placeholder': { color: 'var(--text-3)' },
      '.cm-panel button, .cm-panel .cm-button': {
        ...field,
        border: '1px solid var(--line)',
        background: 'var(--bg-2)',
        backgroundImage: 'none',
        color: 'var(--text-2)',
        fontWeight: '500',
        cursor: 'pointer',
      },
      '.cm-panel .cm-button:hover': { borderColor: 'var(--line-strong)', color: 'var(--text)' },
      '.cm-panel .cm-button:active': { background: 'var(--bg-1)', backgroundImage: 'none' },
      '.cm-panel label': {
        display: 'inline-flex',
        alignItems: 'center',
        gap: '6px',
        margin: '3px 12px 3px 2px',
        color: 'var(--text-2)',
        fontSize: '12px',
        cursor: 'pointer',
      },
      '.cm-search input[type=checkbox]': { margin: '0', accentColor: 'var(--accent)', cursor: 'pointer' },
      '.cm-search button[name=close]': {
        position: 'absolute',
        top: '9px',
        right: '9px',
        width: '26px',
        height: '26px',
        padding: '0',
        border: 'none',
        borderRadius: 'var(--radius)',
        background: 'transparent',
        color: 'var(--text-3)',
        fontSize: '17px',
        lineHeight: '1',
        margin: '0',
      },
      '.cm-search button[name=close]:hover': { background: 'var(--bg-2)', color: 'var(--text)' },
    }),
  ),
];

export interface EditorSlots {
  language: Compartment;
  dark: Compartment;
}

export interface EditorHooks {
  save(): void;
  changed(state: EditorState, docChanged: boolean): void;
}

export function editorExtensions(slots: EditorSlots, dark: boolean, locale: string, hooks: EditorHooks): Extension[] {
  return [
    // A lone CR stays a character: split only on LF, so the text round-trips.
    EditorState.lineSeparator.of('\n'),
    basicSetup,
    keymap.of([
      { key: 'Tab', run: indentMore, shift: indentLess },
      {
        key: 'Mod-s',
        run: () => {
          hooks.save();
          return true;
        },
        preventDefault: true,
      },
    ]),
    slots.language.of([]),
    slots.dark.of(dark ? oneDark : []),
    editorTheme,
    editorPhrases(locale),
    EditorView.updateListener.of((update) => {
      if (update.docChanged || update.selectionSet) hooks.changed(update.state, update.docChanged);
    }),
  ];
}

export { oneDark };
