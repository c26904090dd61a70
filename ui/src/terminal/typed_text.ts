// The one door for text the app types into a terminal for its user: a
// suggestion from any source, an AI answer, a history line, a snippet, a saved
// password, a dropped path. The shell reads such text as keys: Ctrl+O or a
// line end runs the line, ESC or a C1 control starts a sequence. So it keeps
// its printable characters and tabs, and a line end comes only where the user
// asked to run (a snippet's run, a password offer, Enter on a listed row).
//
// What the user types or pastes goes its own way (the controller's keyboard
// and paste path); so do a sharing guest's and an agent's keys, which are
// theirs to press.
//
// Every way in gives a `TypedText`, and a session takes nothing else: the
// brand is put on here alone.
import type { TypedText } from '../api';

export type { TypedText };

const typed = (text: string) => text as TypedText;

// Every C0 control but tab (ESC and the line ends with them), DEL and C1.
const CONTROLS = /[\u0000-\u0008\u000a-\u001f\u007f-\u009f]/g;
// The same but the line feed, for text pasted as lines.
const CONTROLS_BUT_LINE_FEED = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

// What a paste from the clipboard may carry to the shell: no ESC and no C1
// control, so that it can neither end the bracketed-paste frame early
// (ESC [201~, or its one-byte CSI form) nor start a sequence of its own.
export function clipboardText(text: string): TypedText {
  return typed(text.replace(/[\u001b\u0080-\u009f]/g, ''));
}

// One line as the app may type it: nothing in it acts as a key.
export function typedText(text: string): TypedText {
  return typed(text.replace(CONTROLS, ''));
}

// Lines as the app may paste them: each line as `typedText`, joined by line
// feeds (the widget's paste sends them as carriage returns inside the
// bracketed-paste frame, where the shell takes them as text). Trailing line
// ends go: what the app puts on the line is not run.
export function typedLines(text: string): TypedText {
  return typed(text.replace(/\r\n?/g, '\n').replace(CONTROLS_BUT_LINE_FEED, '').replace(/\n+$/, ''));
}

// A script as a run types it: each line as `typedText`, each followed by Enter.
export function runKeys(script: string): TypedText {
  const lines = script.replace(/\r\n?/g, '\n').replace(/\n+$/, '').split('\n');
  return typed(lines.map((line) => typedText(line) + ENTER).join(''));
}

// The keys the app presses on purpose.
export const ENTER = typed('\r');
export const ERASE_LINE = typed('\x15');

// Keys a person pressed, passed on as they came: the user's own through the
// widget (its paste comes the same way, framed by the widget), a sharing
// guest's in control, an agent's given control of the tab. Theirs to press,
// so nothing is taken out; only the keyboard paths call this.
export function pressedKeys(data: string): TypedText {
  return typed(data);
}

// Typed text cut into pieces or joined stays typed text: nothing is added.
export function typedSlice(text: TypedText, start: number, end?: number): TypedText {
  return typed(text.slice(start, end));
}
export function typedJoin(...parts: TypedText[]): TypedText {
  return typed(parts.join(''));
}

// The controller's sides the typing goes through: its keys and its paste.
export interface KeysPath {
  type(text: TypedText): void;
}
export interface PastePath {
  paste(text: TypedText): void;
}

// Puts text on the command line as typed keys, without running it.
export function typeText(to: KeysPath, text: string): void {
  const keys = typedText(text);
  if (keys !== '') to.type(keys);
}

// Whether a line holds a character `typedText` would drop.
export function holdsControls(text: string): boolean {
  return typedText(text) !== text;
}

// Types a line and Enter: the user chose to send it (a saved password). A line
// holding controls is not typed at all: what is left of it would be sent as
// if it were the whole (a different secret, failing as a wrong password).
export function typeLineAndEnter(to: KeysPath, text: string): boolean {
  if (holdsControls(text)) return false;
  to.type(typed(text + ENTER));
  return true;
}

// Types a script line by line, each with Enter: the user asked to run it.
export function typeAndRun(to: KeysPath, script: string): void {
  to.type(runKeys(script));
}

// Puts lines on the command line as one paste, without running them.
export function pasteLines(to: PastePath, text: string): void {
  const lines = typedLines(text);
  if (lines !== '') to.paste(lines);
}

// A key the app presses for the user: Enter on a row the user took, Ctrl+U
// before a row that replaces the line.
export function pressKey(to: KeysPath, key: typeof ENTER | typeof ERASE_LINE): void {
  to.type(key);
}
