// Text that an input method delivers (compose key, dead keys, CJK input, the
// emoji picker, keys WebKitGTK hands to its input method) reaches the shell
// once, as the text the input method committed.
//
// The widget's own handling reads such text back out of its hidden text
// field, between offsets it remembers at compositionstart. WebKitGTK leaves
// every character its input method inserted in that field, and commits an
// emoji without a compositionstart, so the offsets were stale and everything
// typed since the field was last emptied went to the shell again. Here the
// input method's events are taken before the widget sees them, their data is
// the text, and the field is emptied after each commit.
import type { Terminal } from '@xterm/xterm';

// The key code browsers give a key press that their input method takes.
const IME_KEY = 229;

export function attachTextInput(term: Terminal, send: (text: string) => void): () => void {
  const root = term.element;
  const field = term.textarea;
  if (!root || !field) return () => {};
  const preedit = root.querySelector<HTMLElement>('.composition-view');

  let composing = false;
  // The text the current commit sent. WebKitGTK reports one commit more than
  // once (insertFromComposition and compositionend, in either order, in one
  // go), so the same text again before the next key, composition or task is
  // that commit; a later one (the same emoji picked twice) is a commit anew.
  let committed: string | null = null;
  // Which report sent it; the other report of the same text is that commit,
  // while a second report of the same kind is a commit anew.
  let committedBy: 'input' | 'end' | 'both' = 'both';
  let forget: ReturnType<typeof setTimeout> | null = null;
  // The widget sent the current key itself (its key press path).
  let keySent = false;

  const own = (event: Event) => event.target === field;
  const take = (event: Event) => {
    event.stopImmediatePropagation();
    event.stopPropagation();
  };
  const empty = () => {
    field.value = '';
  };
  const showPreedit = (text: string) => {
    if (!preedit) return;
    preedit.textContent = text;
    preedit.classList.toggle('active', text !== '');
    const screen = root.querySelector<HTMLElement>('.xterm-screen');
    if (!screen || term.cols === 0 || term.rows === 0) return;
    const buffer = term.buffer.active;
    const width = screen.clientWidth / term.cols;
    const height = screen.clientHeight / term.rows;
    preedit.style.left = `${Math.min(buffer.cursorX, term.cols - 1) * width}px`;
    preedit.style.top = `${buffer.cursorY * height}px`;
    preedit.style.height = preedit.style.lineHeight = `${height}px`;
    preedit.style.fontFamily = term.options.fontFamily ?? '';
    preedit.style.fontSize = `${term.options.fontSize}px`;
  };
  const commit = (text: string | null | undefined, by: 'input' | 'end') => {
    if (!text) return;
    if (text === committed && committedBy !== by && committedBy !== 'both') {
      committedBy = 'both';
      return;
    }
    committed = text;
    committedBy = by;
    send(text);
    if (forget) clearTimeout(forget);
    forget = setTimeout(() => {
      committed = null;
      forget = null;
    }, 0);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!own(event)) return;
    keySent = false;
    committed = null;
    if (event.isComposing || event.keyCode === IME_KEY) {
      // The input method has this key; what it makes of it comes as input.
      take(event);
    }
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (own(event)) keySent = false;
  };
  const onCompositionStart = (event: CompositionEvent) => {
    if (!own(event)) return;
    take(event);
    composing = true;
    committed = null;
  };
  const onCompositionUpdate = (event: CompositionEvent) => {
    if (!own(event)) return;
    take(event);
    composing = true;
    showPreedit(event.data ?? '');
  };
  const onCompositionEnd = (event: CompositionEvent) => {
    if (!own(event)) return;
    take(event);
    commit(event.data, 'end');
    composing = false;
    showPreedit('');
    empty();
  };
  const onInput = (event: Event) => {
    if (!own(event)) return;
    const { inputType, data } = event as InputEvent;
    switch (inputType) {
      case 'insertCompositionText':
        // A composition may show its text without a compositionstart first.
        take(event);
        composing = true;
        showPreedit(data ?? '');
        return;
      case 'deleteCompositionText':
        take(event);
        return;
      case 'insertFromComposition':
        take(event);
        commit(data, 'input');
        if (!composing) empty();
        return;
      case 'insertText':
        take(event);
        if (!composing) {
          if (data && !keySent && data !== committed) send(data);
          keySent = false;
          committed = null;
          empty();
        }
        return;
      default:
        return;
    }
  };
  const keys = term.onKey(() => {
    keySent = true;
  });

  const listeners: [string, EventListener][] = [
    ['keydown', onKeyDown as EventListener],
    ['keyup', onKeyUp as EventListener],
    ['compositionstart', onCompositionStart as EventListener],
    ['compositionupdate', onCompositionUpdate as EventListener],
    ['compositionend', onCompositionEnd as EventListener],
    ['input', onInput],
  ];
  // Capturing on an ancestor runs before the widget's own listeners on the field.
  for (const [type, listener] of listeners) root.addEventListener(type, listener, true);
  return () => {
    for (const [type, listener] of listeners) root.removeEventListener(type, listener, true);
    keys.dispose();
    if (forget) clearTimeout(forget);
  };
}
