import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, rejected } from '../../test/fake_transport';
import { useSettings } from '../../stores/settings';
import type { TabState } from '../../stores/ui';
import { emptySnapshot, useVault } from '../../stores/vault';
import { aiPause } from '../../ai';
import { Suggester, useSuggestions, type SuggestHost } from './suggester';
import { settleTimers } from '../../test/settle';
import { pressedKeys } from '../typed_text';

const TAB = 'tab-suggest';

type Answer = { value: unknown } | { error: unknown };

// The engine over a real widget, a back end whose AI answers the test queues.
function harness() {
  const ai: Answer[] = [];
  const { calls } = fakeBackEnd(
    {
      ai_suggest: () => {
        const next = ai.shift() ?? { value: { suggestions: [], limited_until: null } };
        return 'error' in next ? rejected(next.error) : next.value;
      },
      session_shell: 'bash',
      history_suggest: [],
    },
    { otherwise: null },
  );
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  let tab: Partial<TabState> = { status: 'connected' };
  useSuggestions.getState().put(TAB, null);
  const typed: string[] = [];
  const pasted: string[] = [];
  const host: SuggestHost = {
    tabId: TAB,
    term,
    hostId: 'h1',
    liveSessionId: 3,
    tab: () => tab as TabState,
    patch: (fields) => (tab = { ...tab, ...fields }),
    workingDirectory: async () => '/srv/app',
    type: (text) => {
      typed.push(text);
      if (!/[\x00-\x1f]/.test(text)) term.write(text);
    },
    paste: (text) => void pasted.push(text),
  };
  const suggester = new Suggester(host);
  // Waits out the pause after which the list refreshes, then for the refresh.
  const afterPause = () => settleTimers(100);
  const write = async (text: string) => {
    term.write(text);
    await vi.advanceTimersByTimeAsync(5);
  };
  const typeLine = async (text: string) => {
    for (const c of text) {
      suggester.onInput(c);
      host.type(pressedKeys(c));
      await vi.advanceTimersByTimeAsync(5);
    }
    await afterPause();
  };
  // The whole line as one input, as a fast typist's burst arrives.
  const burst = async (text: string) => {
    h_onInput(text);
    await afterPause();
  };
  const h_onInput = (text: string) => {
    suggester.onInput(text);
    host.type(pressedKeys(text));
  };
  const asks = () => calls.filter((c) => c.cmd === 'ai_suggest').map((c) => (c.args as { ask: Record<string, string> }).ask);
  const ctrlEnter = async () => {
    const consumed = !suggester.handleKey(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    await afterPause();
    return consumed;
  };
  return {
    ai,
    typed,
    pasted,
    suggester,
    term,
    write,
    typeLine,
    burst,
    afterPause,
    asks,
    ctrlEnter,
    state: () => useSuggestions.getState().byTab[TAB] ?? null,
  };
}

const cloud = { server: 's', email: 'ann@example.com', device_id: 'd', last_sync_at: null, revoked: false, pending: 0 };
const suggestion = (command: string, danger = false) => ({ command, explanation: `does ${command}`, danger });

beforeEach(() => {
  vi.useFakeTimers();
  aiPause.until = 0;
  useSettings.getState().set({ suggestions: true, aiSuggestions: true, locale: 'en' });
  useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
});
afterEach(() => vi.useRealTimers());

describe('AI suggestions in the terminal', () => {
  it('offers the ask entry only for lines it may send', async () => {
    const cases: [string, boolean][] = [
      ['which files are big', true],
      [' which files are big', false],
      ['a b', false],
      ['x'.repeat(501), false],
      ['x'.repeat(500), true],
    ];
    const h = harness();
    await h.write('$ ');
    await h.typeLine('biggest files here');
    expect(h.state()?.items[0].label).toBe('Turn the text into a command with AI');
    for (const [line, offered] of cases) {
      aiPause.until = 0;
      const h = harness();
      await h.write('$ ');
      await h.burst(line);
      expect(h.state()?.items.map((i) => i.kind) ?? [], line.slice(0, 20)).toEqual(offered ? ['ask'] : []);
    }
  });

  it('sends nothing for secret input, without an account or while paused', async () => {
    const h = harness();
    await h.write('Password: ');
    await h.typeLine('which files are big');
    await h.ctrlEnter();
    useVault.setState({ snapshot: { ...emptySnapshot, cloud: { ...cloud, revoked: true } } });
    const g = harness();
    await g.write('$ ');
    await g.typeLine('which files are big');
    expect(g.state()).toBeNull();
    await g.ctrlEnter();
    expect([...h.asks(), ...g.asks()]).toEqual([]);
  });

  it('asks once per line, redacts what it sends and places the answer without Enter', async () => {
    const h = harness();
    h.ai.push({
      value: { suggestions: [suggestion('find / -size +100M'), suggestion('rm -rf /tmp/x', true)], limited_until: null },
    });
    await h.write('deploy token=abc123secret\r\n$ ');
    await h.typeLine('which files are big password=hunter2');
    // The "=" makes it look like a command.
    expect(h.state()?.items[0].label).toBe('Ask AI');
    expect(await h.ctrlEnter()).toBe(true);
    const [ask] = h.asks();
    expect(ask).toEqual({
      line: 'which files are big password=[REDACTED]',
      os: '',
      shell: 'bash',
      cwd: '/srv/app',
      user: '',
      context: 'deploy token=[REDACTED]\n$',
      locale: 'en',
    });
    const state = h.state()!;
    expect(state.entered).toBe(true);
    expect(state.items.map((i) => [i.kind, i.label, i.replace ?? false, i.danger ?? false])).toEqual([
      ['ai', 'find / -size +100M', true, false],
      ['ai', 'rm -rf /tmp/x', true, true],
    ]);
    // Enter places the command (Ctrl+U first, as it replaces the line) and sends no Enter.
    h.typed.length = 0;
    expect(h.suggester.handleKey(new KeyboardEvent('keydown', { key: 'Enter' }))).toBe(false);
    expect(h.typed).toEqual(['\x15', 'find / -size +100M']);
    // The same line again: the cached answers, no second request.
    h.suggester.reset();
    await h.write('\r\n$ ');
    await h.typeLine('which files are big password=hunter2');
    expect(h.state()?.items[0].kind).toBe('ai');
    expect(h.asks()).toHaveLength(1);
  });

  it('completes a line the answer begins with', async () => {
    const h = harness();
    h.ai.push({ value: { suggestions: [suggestion('git log --oneline -5')], limited_until: null } });
    await h.write('$ ');
    await h.typeLine('git log shortly');
    await h.ctrlEnter();
    expect(h.state()?.items[0]).toMatchObject({ kind: 'ai', replace: true });
    const g = harness();
    g.ai.push({ value: { suggestions: [suggestion('git lg --all')], limited_until: null } });
    await g.write('$ ');
    await g.typeLine('git lg');
    await g.ctrlEnter();
    // Nothing in the catalogue for "git lg", so the ask was offered; the answer completes it.
    expect(g.state()?.items[0]).toMatchObject({ kind: 'ai', insert: ' --all', match: 6 });
  });

  it('drops an answer that comes after a newer keystroke', async () => {
    const h = harness();
    h.ai.push({ value: { suggestions: [suggestion('ls -la')], limited_until: null } });
    await h.write('$ ');
    await h.typeLine('which files are mine');
    const asked = h.suggester.askAi();
    h.suggester.schedule();
    await asked;
    await h.afterPause();
    expect(h.state()?.items.some((i) => i.kind === 'ai') ?? false).toBe(false);
  });

  it('pauses on "not available" for ten minutes and on a limit until its time', async () => {
    vi.setSystemTime(new Date('2030-01-01T10:00:00Z'));
    const h = harness();
    h.ai.push({ error: { code: 'cloud', message: 'cloud error: AI is not available here', detail: null } });
    await h.write('$ ');
    await h.typeLine('which files are mine');
    await h.ctrlEnter();
    expect(h.state()?.note).toBe('AI did not answer. Try again a little later');
    expect(aiPause.until - Date.now()).toBeGreaterThan(599_000);
    expect(aiPause.until - Date.now()).toBeLessThanOrEqual(600_000);
    aiPause.until = 0;
    const g = harness();
    const limit = Math.floor(Date.now() / 1000) + 3600;
    g.ai.push({ value: { suggestions: [suggestion('ls')], limited_until: limit } });
    await g.write('$ ');
    await g.typeLine('which files are mine');
    await g.ctrlEnter();
    expect(aiPause.until).toBe(limit * 1000);
    expect(g.state()?.note).toMatch(/^AI suggestions are used up until /);
    g.suggester.reset();
    await g.typeLine('which files are old');
    expect(g.state()).toBeNull();
  });

  it('notes empty and malformed answers', async () => {
    const cases: [unknown, string][] = [
      [{ suggestions: [], limited_until: null }, 'AI has nothing to offer for this line'],
      [{ suggestions: [], limited_until: 0 }, 'AI has nothing to offer for this line'],
      [{ suggestions: [{ command: 1 }] }, 'AI did not answer. Try again a little later'],
      [null, 'AI did not answer. Try again a little later'],
    ];
    for (const [value, note] of cases) {
      const h = harness();
      h.ai.push({ value });
      await h.write('$ ');
      await h.typeLine('which files are mine');
      await h.ctrlEnter();
      expect(h.state()?.note, JSON.stringify(value)).toBe(note);
    }
  });

  it('offers a multi-line command only with bracketed paste, and pastes it', async () => {
    const answer = { value: { suggestions: [suggestion('cd /srv &&\nmake')], limited_until: null } };
    const off = harness();
    off.ai.push(answer);
    await off.write('$ ');
    await off.typeLine('build the thing');
    await off.ctrlEnter();
    expect(off.state()?.note).toBe('AI has nothing to offer for this line');
    const on = harness();
    on.ai.push(answer);
    await on.write('\x1b[?2004h$ ');
    await on.typeLine('build the thing');
    await on.ctrlEnter();
    on.suggester.handleKey(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(on.pasted).toEqual(['cd /srv &&\nmake']);
  });

  it('keeps the answers of the last 50 lines only', async () => {
    const h = harness();
    // A fresh prompt and line, as after Enter.
    const line = async (text: string) => {
      h.suggester.reset();
      await h.write('\r\n$ ');
      await h.burst(text);
    };
    for (let i = 0; i <= 50; i++) {
      await line(`which files are mine ${i}`);
      h.ai.push({ value: { suggestions: [suggestion(`ls ${i}`)], limited_until: null } });
      await h.ctrlEnter();
    }
    expect(h.asks()).toHaveLength(51);
    // The oldest line's answers went; the newest line's are shown from the cache.
    await line('which files are mine 0');
    expect(h.state()?.items.map((i) => i.kind)).toEqual(['ask']);
    await line('which files are mine 50');
    expect(h.state()?.items.map((i) => i.label)).toEqual(['ls 50']);
    expect(h.asks()).toHaveLength(51);
  });
});
