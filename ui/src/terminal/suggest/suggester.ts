// As-you-type suggestions: follows the keystrokes of the command line, offers
// history, paths, snippets, containers, corrections and catalogue commands
// under the cursor, and records each entered line into the history.
import type { Terminal } from '@xterm/xterm';
import { api, type FileEntry, type HistorySuggestion } from '../../api';
import { useSettings } from '../../stores/settings';
import { createTabStore, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { catalogueMatches, fixLine, looksLikeCommand, subcommandMatches } from '../catalogue/matching';
import { ContainerNames, containerArgument } from './containers';
import { passwordPrompt } from '../password_prompt';
import {
  AI_CACHE_MAX,
  AI_PAUSE_UNAVAILABLE_MS,
  aiAccountAllowed,
  aiLineOffered,
  aiPause,
  buildAsk,
  pausesAi,
  readAiAnswer,
  screenAbove,
  type AiAnswer,
  type AiSuggestion,
} from '../../ai';
import { formatTimeOrDate, tr } from '../../i18n';
import { ENTER, ERASE_LINE, pasteLines, pressKey, typeText, typedText, type TypedText } from '../typed_text';

export type SuggestionKind = 'history' | 'path' | 'snippet' | 'command' | 'fix' | 'container' | 'subcommand' | 'ai' | 'ask';

export interface SuggestionItem {
  kind: SuggestionKind;
  label: string;
  match?: number;
  detail?: string;
  args?: string;
  insert: string;
  replace?: boolean;
  danger?: boolean;
}

export interface SuggestState {
  items: SuggestionItem[];
  index: number;
  note?: string;
  col: number;
  row: number;
  entered?: boolean;
}

// The open list of each tab; the contribution drops a tab's when it goes.
export const useSuggestions = createTabStore<SuggestState>();

// What the engine needs of its tab's controller.
export interface SuggestHost {
  readonly tabId: string;
  readonly term: Terminal;
  readonly hostId: string;
  readonly liveSessionId: number | null;
  tab(): TabState | undefined;
  patch(fields: Partial<TabState>): void;
  workingDirectory(): Promise<string | null>;
  type(text: TypedText): void;
  paste(text: TypedText): void;
}

export const REFRESH_MS = 90;
export const ECHO_WAIT_MS = 250;
export const ECHO_WAITS = 6;
export const LISTING_TTL_MS = 4000;
export const LISTINGS_MAX = 30;

export const pathCommands = new Set(
  'cd ls ll cat less more head tail vi vim nvim nano rm cp mv mkdir rmdir touch chmod chown source du stat file tar unzip grep diff ln pushd bat open'.split(
    ' ',
  ),
);
const DIRS_ONLY = new Set(['cd', 'pushd', 'rmdir']);

// Names with control characters are never offered: they could not be typed back
// safely, and would carry escape sequences into the shell.
const CONTROL = /[\x00-\x1f\x7f]/;

export function shellEscape(name: string): string {
  return name.replace(/[\s\\'"()&;|<>*?$`!#[\]{}]/g, (c) => `\\${c}`);
}

// What path completion reads of a listed entry.
type FileRow = Pick<FileEntry, 'name' | 'is_dir'>;

const ARROW = /^\x1b[[O][AB]$/;

export class Suggester {
  private readonly host: SuggestHost;
  private start: { row: number; col: number } | null = null;
  private typed = '';
  private simple = true;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private ticket = 0;
  private aiTicket = 0;
  private cwd: string | null | undefined = undefined;
  private home: string | null | undefined = undefined;
  private listings = new Map<string, { at: number; entries: FileRow[] }>();
  private containers: ContainerNames | null = null;
  private echoWaits = 0;
  private quiet: null | 'history' | 'search' = null;

  constructor(host: SuggestHost) {
    this.host = host;
  }

  private get on(): boolean {
    return useSettings.getState().suggestions && this.host.term.buffer.active.type === 'normal';
  }

  private cursor(): { row: number; col: number; screenRow: number } {
    const b = this.host.term.buffer.active;
    return { row: b.baseY + b.cursorY, col: b.cursorX, screenRow: b.cursorY };
  }

  onInput(data: string): void {
    if (!this.on) return this.reset();
    if (data === '\r') return this.commit();
    if (data === '\x03' || data === '\x04') return this.reset();
    if (this.start === null) {
      const c = this.cursor();
      this.start = { row: c.row, col: c.col };
    }
    if (ARROW.test(data) || data === '\x10' || data === '\x0e') {
      if (this.quiet !== 'search') this.quiet = 'history';
      this.simple = false;
      this.hide();
      return;
    }
    if (data === '\x12' || data === '\x13') {
      this.quiet = 'search';
      this.simple = false;
      this.hide();
      return;
    }
    if (this.quiet === 'search') {
      if (data === '\x1b' || data === '\x07') this.quiet = null;
      this.simple = false;
      return;
    }
    if (this.quiet === 'history' && (data === '\x7f' || !CONTROL.test(data))) this.quiet = null;
    this.followGhost(data);
    if (data === '\x15') this.typed = '';
    else if (data === '\x7f') this.typed = [...this.typed].slice(0, -1).join('');
    else if (data === '\x17') this.typed = this.typed.replace(/\S+\s*$/, '');
    else if (CONTROL.test(data)) this.simple = false;
    else this.typed += data;
    this.schedule();
  }

  external(): void {
    if (!this.on) return;
    if (this.start === null) {
      const c = this.cursor();
      this.start = { row: c.row, col: c.col };
    }
    this.simple = false;
    this.hide();
  }

  schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.refresh(), REFRESH_MS);
    this.aiTicket++;
  }

  screenText(): string {
    if (!this.start) return '';
    const b = this.host.term.buffer.active;
    const c = this.cursor();
    let text = '';
    for (let row = this.start.row; row <= c.row; row++) {
      const line = b.getLine(row);
      if (!line) continue;
      const from = row === this.start.row ? this.start.col : 0;
      const to = row === c.row ? c.col : this.host.term.cols;
      text += line.translateToString(false, from, to);
    }
    return text;
  }

  private promptText(): string {
    if (!this.start) return '';
    return this.host.term.buffer.active.getLine(this.start.row)?.translateToString(false, 0, this.start.col) ?? '';
  }

  get currentInput(): string {
    return this.simple ? this.typed : this.screenText();
  }

  get unechoed(): boolean {
    return this.simple && this.typed.trim() !== '' && this.screenText().trim() === '';
  }

  get secret(): boolean {
    return passwordPrompt.test(this.promptText()) || this.unechoed;
  }

  async refresh(): Promise<void> {
    const ticket = ++this.ticket;
    const line = this.currentInput.replace(/^\s+/, '');
    if (this.quiet) return this.hide();
    if (!this.start || line.replace(/\s/g, '').length < 2 || this.host.liveSessionId === null || this.secret) {
      this.hide();
      if (this.unechoed && this.echoWaits < ECHO_WAITS) {
        this.echoWaits++;
        this.timer = setTimeout(() => {
          if (ticket === this.ticket) void this.refresh();
        }, ECHO_WAIT_MS);
      }
      return;
    }
    const [history, paths] = await Promise.all([
      api.historySuggest(this.host.hostId, line, 6).catch((): HistorySuggestion[] => []),
      this.pathItems(line).catch(() => [] as SuggestionItem[]),
    ]);
    if (ticket !== this.ticket) return;
    const answers = Array.isArray(history) ? history : [];
    const historyItem = (a: { command: string }): SuggestionItem => ({
      kind: 'history',
      label: a.command,
      match: a.command.startsWith(line) ? line.length : 0,
      insert: a.command.slice(line.length),
    });
    const mine = answers.filter((a) => a.this_host).map(historyItem);
    const others = answers.filter((a) => !a.this_host).map(historyItem);
    const ru = useSettings.getState().locale === 'ru';

    const snippets: SuggestionItem[] = [];
    for (const s of useVault.getState().snapshot.snippets) {
      if (snippets.length >= 3) break;
      const script = typeof s.script === 'string' ? s.script : '';
      const byName = s.name.toLowerCase().startsWith(line.toLowerCase());
      if (!byName && !script.startsWith(line)) continue;
      const text = script.replace(/[\r\n]+$/, '');
      const oneLine = !/[\r\n]/.test(text);
      snippets.push({
        kind: 'snippet',
        label: s.name,
        match: byName ? line.length : 0,
        detail: text.split(/\r?\n/)[0],
        ...(oneLine && text.startsWith(line) ? { insert: text.slice(line.length) } : { insert: text, replace: true }),
      });
    }

    const fixes: SuggestionItem[] = [];
    const fix = fixLine(line, answers.length > 0);
    if (fix) {
      fixes.push({ kind: 'fix', label: fix.line.replace(/\s+$/, ''), insert: fix.line, replace: true });
      for (const c of fix.completions) {
        fixes.push({ kind: 'fix', label: c.label, detail: ru ? c.entry.ru : c.entry.en, insert: c.label, replace: true });
      }
    }
    const containers = this.containerItems(line);
    const commands = catalogueMatches(line, 15).map<SuggestionItem>((m) => ({
      kind: 'command',
      label: m.label,
      match: line.length,
      detail: ru ? m.entry.ru : m.entry.en,
      insert: m.label.slice(line.length),
    }));
    const sub = subcommandMatches(line);
    const prefix = sub ? line.slice(0, line.length - sub.typed.length) : '';
    const subItems = (sub?.found ?? []).map<SuggestionItem>((r) => ({
      kind: 'subcommand',
      label: r.name,
      match: sub!.typed.length,
      args: r.args,
      detail: ru ? r.ru : r.en,
      insert: r.name.slice(sub!.typed.length) + ' ',
    }));

    const seen = new Set<string>();
    const keyOf = (i: SuggestionItem) =>
      i.kind === 'path' || i.kind === 'snippet' || i.kind === 'container' ? `${i.kind}\0${i.label}` : i.label.trim();
    const unique = (items: SuggestionItem[]) =>
      items.filter((i) => {
        if (i.insert === '' || !this.arrivesInert(i.insert)) return false;
        const k = keyOf(i);
        if (seen.has(k)) return false;
        seen.add(k);
        return true;
      });
    const list = unique([...fixes, ...containers, ...mine, ...paths, ...others, ...snippets]);
    const subLines = new Set(sub?.found.map((r) => prefix + r.name));
    let added = 0;
    for (const c of commands) {
      if (list.length >= 8 || added >= 5) break;
      if (subLines.has(c.label.trim())) continue;
      const before = list.length;
      list.push(...unique([c]));
      if (list.length > before) added++;
    }
    list.push(...subItems);
    const cached = this.aiAnswers.get(line.trim());
    if (cached) return this.show(this.withAi(list, cached, line, -1), 0);
    if (list.length === 0 && this.aiOffered(this.currentInput)) return this.show([this.askItem(line)], -1);
    this.show(list, 0);
  }

  // Answers of the AI service by trimmed line, oldest first.
  private aiAnswers = new Map<string, AiSuggestion[]>();
  // The session's shell name, asked once per terminal.
  private aiShell: string | undefined = undefined;

  get aiAllowed(): boolean {
    return this.on && aiAccountAllowed(this.host.liveSessionId);
  }
  aiOffered(text: string): boolean {
    return this.aiAllowed && aiLineOffered(text);
  }
  askItem(line: string): SuggestionItem {
    const label = looksLikeCommand(line) ? tr('suggest.ai_ask_command') : tr('suggest.ai_ask');
    return { kind: 'ask', label, insert: '' };
  }
  // Without bracketed paste the shell takes a pasted line end as Enter and
  // runs the first line at once: text holding one is offered, and typed, only
  // where the shell asked for bracketed paste.
  private arrivesInert(insert: string): boolean {
    return this.host.term.modes.bracketedPasteMode || !/[\r\n]/.test(insert);
  }

  // Answers as entries: one that begins with the typed text completes it, any
  // other replaces the line.
  withAi(items: SuggestionItem[], answers: AiSuggestion[], typed: string, position: number): SuggestionItem[] {
    const head = typed.replace(/^\s+/, '');
    const fresh = answers
      .filter((a) => !items.some((i) => i.label.trim() === a.command))
      .filter((a) => this.arrivesInert(a.command))
      .map((a): SuggestionItem => {
        const item: SuggestionItem = { kind: 'ai', label: a.command, detail: a.explanation, insert: a.command };
        if (a.command.startsWith(head)) {
          item.match = head.length;
          item.insert = a.command.slice(head.length);
        } else {
          item.replace = true;
        }
        if (a.danger) item.danger = true;
        return item;
      });
    return position < 0 ? [...fresh, ...items] : [...items, ...fresh];
  }
  pauseNote(): string {
    return tr('suggest.ai_limit', { time: formatTimeOrDate(aiPause.until, useSettings.getState().locale) });
  }
  async askAi(): Promise<void> {
    if (!this.start || this.secret) return;
    const input = this.currentInput;
    if (!this.aiOffered(input)) return;
    const key = input.trim();
    const ticket = ++this.aiTicket;
    if (!this.aiAnswers.has(key)) {
      this.show([], -1, tr('suggest.ai_thinking'));
      const id = this.host.liveSessionId;
      if (this.aiShell === undefined) this.aiShell = id === null ? '' : ((await api.sessionShell(id).catch(() => null)) ?? '');
      if (this.cwd === undefined) this.cwd = await this.host.workingDirectory().catch(() => null);
      if (ticket !== this.aiTicket) return;
      const host = useVault.getState().snapshot.hosts.find((h) => h.id === this.host.hostId);
      const ask = buildAsk({
        line: input,
        host,
        shell: this.aiShell,
        cwd: this.cwd ?? null,
        context: screenAbove(this.host.term, this.start),
      });
      let answer: AiAnswer | null = null;
      try {
        answer = readAiAnswer(await api.aiSuggest(ask));
      } catch (error) {
        if (pausesAi(error)) aiPause.until = Date.now() + AI_PAUSE_UNAVAILABLE_MS;
      }
      if (ticket !== this.aiTicket) return;
      if (!answer) return this.show([], -1, tr('suggest.ai_failed'));
      if (answer.limited_until !== null) {
        aiPause.until = answer.limited_until * 1000;
        return this.show([], -1, this.pauseNote());
      }
      this.aiAnswers.set(key, answer.suggestions);
      if (this.aiAnswers.size > AI_CACHE_MAX) this.aiAnswers.delete(this.aiAnswers.keys().next().value!);
    }
    if (ticket !== this.aiTicket || this.currentInput.trim() !== key) return;
    const items = this.withAi([], this.aiAnswers.get(key) ?? [], input, -1);
    if (items.length === 0) return this.show([], -1, tr('suggest.ai_nothing'));
    this.show(items, 0);
    const state = this.state();
    if (state) this.put({ ...state, entered: true });
  }
  screenAbove(): string {
    return screenAbove(this.host.term, this.start);
  }

  show(items: SuggestionItem[], index: number, note?: string): void {
    if (items.length === 0 && !note) return this.hide();
    const c = this.cursor();
    const state: SuggestState = { items, index, col: c.col, row: c.screenRow, entered: false };
    if (note) state.note = note;
    this.put(state);
  }

  hide(): void {
    if (this.state() !== null) this.put(null);
  }

  private state(): SuggestState | null {
    return useSuggestions.getState().byTab[this.host.tabId] ?? null;
  }

  // A tab already gone keeps nothing.
  private put(state: SuggestState | null): void {
    if (state === null || this.host.tab()) useSuggestions.getState().put(this.host.tabId, state);
  }

  // Paths of the remote file system for the word at the end of the line.
  async pathItems(line: string): Promise<SuggestionItem[]> {
    const id = this.host.liveSessionId;
    if (id === null) return [];
    const words = line.split(/\s+/).filter((w) => w !== '');
    const word = /\s$/.test(line) ? '' : (words.at(-1) ?? '');
    const command = words[0] ?? '';
    const pathLike = word.includes('/') || word.startsWith('~') || word.startsWith('.');
    if (words.length === 1 && !/\s$/.test(line) && !pathLike) return [];
    if (!pathLike && !pathCommands.has(command)) return [];
    const slash = word.lastIndexOf('/');
    const folderPart = word.slice(0, slash + 1);
    const namePart = word.slice(slash + 1);
    if (namePart === '~' || namePart === '.' || namePart === '..') return [];
    let folder: string;
    if (folderPart.startsWith('/')) folder = folderPart;
    else if (folderPart.startsWith('~/')) {
      if (this.home === undefined) this.home = await api.sftpHome(id).catch(() => null);
      if (!this.home) return [];
      folder = `${this.home}/${folderPart.slice(2)}`;
    } else {
      if (this.cwd === undefined) this.cwd = await this.host.workingDirectory().catch(() => null);
      if (!this.cwd) return [];
      folder = `${this.cwd}/${folderPart}`;
    }
    const entries = await this.listDir(id, folder);
    const dirsOnly = DIRS_ONLY.has(command);
    const collator = new Intl.Collator(useSettings.getState().locale);
    return entries
      .filter((e) => !CONTROL.test(e.name))
      .filter((e) => e.name.startsWith(namePart))
      .filter((e) => !e.name.startsWith('.') || namePart.startsWith('.'))
      .filter((e) => !dirsOnly || e.is_dir)
      .filter((e) => e.is_dir || e.name !== namePart)
      .sort((a, b) => (a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : collator.compare(a.name, b.name)))
      .slice(0, 40)
      .map((e) => ({
        kind: 'path' as const,
        label: e.is_dir ? `${e.name}/` : e.name,
        match: namePart.length,
        insert: shellEscape(e.name.slice(namePart.length)) + (e.is_dir ? '/' : ''),
      }));
  }

  private async listDir(id: number, path: string): Promise<FileRow[]> {
    const cached = this.listings.get(path);
    if (cached && Date.now() - cached.at < LISTING_TTL_MS) return cached.entries;
    const entries: FileRow[] = await api.sftpList(id, path);
    this.listings.delete(path);
    this.listings.set(path, { at: Date.now(), entries });
    while (this.listings.size > LISTINGS_MAX) this.listings.delete(this.listings.keys().next().value!);
    return entries;
  }

  containerItems(line: string): SuggestionItem[] {
    this.containers ??= new ContainerNames(this.host.term);
    const names = this.containers.names();
    const word = containerArgument(line, names);
    if (!word || word.length < 2) return [];
    const lower = word.toLowerCase();
    const others = names.filter((n) => n !== word);
    const starts = others.filter((n) => n.toLowerCase().startsWith(lower));
    const contains = others.filter((n) => !n.toLowerCase().startsWith(lower) && n.toLowerCase().includes(lower));
    const base = line.slice(0, line.length - word.length);
    return [
      ...starts.map((n) => ({ kind: 'container' as const, label: n, match: word.length, insert: n.slice(word.length) })),
      ...contains.map((n) => ({ kind: 'container' as const, label: n, insert: base + n, replace: true })),
    ].slice(0, 5);
  }

  handleKey(event: KeyboardEvent): boolean {
    const state = this.state();
    if (event.type !== 'keydown' || !state) return true;
    const loneAsk = state.items.length === 1 && state.items[0].kind === 'ask';
    if (loneAsk && event.key === 'Enter' && event.ctrlKey && !event.altKey && !event.shiftKey) {
      this.accept(0);
      return false;
    }
    if (event.ctrlKey || event.altKey || event.metaKey) return true;
    if (loneAsk && event.key !== 'Escape') {
      if (event.key === 'Enter') this.hide();
      return true;
    }
    const patch = (fields: Partial<SuggestState>) => this.put({ ...state, ...fields });
    switch (event.key) {
      case 'ArrowDown':
        if (!state.entered) patch({ entered: true, index: Math.max(0, state.index) });
        else patch({ index: Math.min(state.items.length - 1, state.index + 1) });
        return false;
      case 'ArrowUp':
        if (!state.entered) return true;
        if (state.index <= 0) patch({ entered: false, index: 0 });
        else patch({ index: state.index - 1 });
        return false;
      case 'Tab':
        this.accept(state.index < 0 ? 0 : state.index);
        return false;
      case 'ArrowRight': {
        if (state.index < 0) return true;
        const b = this.host.term.buffer.active;
        const rest = b.getLine(b.baseY + b.cursorY)?.translateToString(true, b.cursorX) ?? '';
        if (rest.trim() !== '') return true;
        this.accept(state.index);
        return false;
      }
      case 'Enter': {
        const item = state.items[state.index];
        if (state.index < 0 || !state.entered || !item || item.kind === 'ask') {
          this.hide();
          return true;
        }
        this.accept(state.index);
        if (item.kind !== 'ai') {
          this.commit();
          pressKey(this.host, ENTER);
        }
        return false;
      }
      case 'Escape':
        this.aiTicket++;
        this.hide();
        return false;
      default:
        return true;
    }
  }

  accept(index: number): void {
    const item = this.state()?.items[index];
    if (!item) return;
    if (item.kind === 'ask') return void this.askAi();
    this.hide();
    // The shell may have turned bracketed paste off since the list was shown.
    if (!this.arrivesInert(item.insert)) return;
    if (item.replace) {
      pressKey(this.host, ERASE_LINE);
      this.typed = '';
    }
    if (/[\r\n]/.test(item.insert)) {
      pasteLines(this.host, item.insert);
      this.simple = false;
    } else {
      typeText(this.host, item.insert);
      this.typed += typedText(item.insert);
    }
    this.schedule();
  }

  followGhost(data: string): void {
    const state = this.state();
    if (!state) return;
    const selected = state.items[state.index];
    if (!selected || selected.replace || [...data].length !== 1 || CONTROL.test(data)) return;
    if (!selected.insert.startsWith(data) || state.col + 1 >= this.host.term.cols) return;
    const items = state.items
      .filter((i) => !i.replace && i.kind !== 'ask' && i.insert.startsWith(data) && i.insert.length > data.length)
      .map((i) => ({ ...i, insert: i.insert.slice(data.length), match: (i.match ?? 0) + 1 }));
    const index = items.findIndex((i) => i.label === selected.label && i.kind === selected.kind);
    if (index < 0) return this.hide();
    this.put({ ...state, items, index, col: state.col + 1, entered: false });
  }

  commit(): void {
    let line = '';
    if (!this.simple) line = this.screenText().replace(/\s+$/, '');
    else {
      const screen = this.screenText().trim();
      const typed = this.typed.trim();
      if (screen !== '' && (screen.startsWith(typed) || typed.startsWith(screen))) line = this.typed;
    }
    this.reset();
    if (line.trim() !== '') api.historyRecord(this.host.hostId, line).catch(() => {});
  }

  reset(): void {
    this.quiet = null;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.ticket++;
    this.aiTicket++;
    this.start = null;
    this.typed = '';
    this.simple = true;
    this.cwd = undefined;
    this.echoWaits = 0;
    this.hide();
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.ticket++;
  }
}
