import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, type AnswerTable } from '../../test/fake_transport';
import { useSettings } from '../../stores/settings';
import type { TabState } from '../../stores/ui';
import { emptySnapshot, useVault } from '../../stores/vault';
import { shellEscape, Suggester, useSuggestions, type SuggestHost, type SuggestState } from './suggester';

const TAB = 'tab-suggest';
import { parseContainerTables } from './containers';
import { settleTimers } from '../../test/settle';
import { pressedKeys } from '../typed_text';
import { snippetRecord } from '../../test/records';

// A controller stand-in over a real widget: what is "typed" is echoed into the
// widget unless the test says the shell does not echo.
function harness(answers: AnswerTable) {
  const { calls } = fakeBackEnd(answers, { otherwise: null });
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  let tab: Partial<TabState> = { status: 'connected' };
  useSuggestions.getState().put(TAB, null);
  let echo = true;
  const host: SuggestHost = {
    tabId: TAB,
    term,
    hostId: 'h',
    liveSessionId: 3,
    tab: () => tab as TabState,
    patch: (fields) => (tab = { ...tab, ...fields }),
    workingDirectory: async () => '/srv',
    type: (text) => {
      if (echo && !/[\x00-\x1f]/.test(text)) term.write(text);
    },
    paste: (text) => term.paste(text),
  };
  const suggester = new Suggester(host);
  const write = async (text: string) => {
    term.write(text);
    await vi.advanceTimersByTimeAsync(5);
  };
  const key = async (data: string) => {
    suggester.onInput(data);
    host.type(pressedKeys(data));
    await vi.advanceTimersByTimeAsync(5);
  };
  // Waits out the pause after which the list refreshes, then for the refresh.
  const afterPause = () => settleTimers(100);
  return {
    calls,
    suggester,
    write,
    typeLine: async (text: string) => {
      for (const c of text) await key(c);
      await afterPause();
    },
    key,
    afterPause,
    state: () => useSuggestions.getState().byTab[TAB] ?? null,
    noEcho: () => (echo = false),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  useSettings.getState().set({ suggestions: true, locale: 'en' });
  useVault.setState({ snapshot: { ...emptySnapshot } });
});
afterEach(() => vi.useRealTimers());

const labels = (s: SuggestState | null) => s?.items.map((i) => `${i.kind}:${i.label}`) ?? [];

describe('suggestion list', () => {
  // "git status" and "git stash" are subcommand lines, so their catalogue rows give way.
  it("puts this host's history before other hosts' and catalogue commands after", async () => {
    const h = harness({
      history_suggest: [
        { command: 'git log --graph', this_host: false },
        { command: 'git status -s', this_host: true },
      ],
    });
    await h.write('$ ');
    await h.typeLine('git st');
    expect(labels(h.state()).slice(0, 3)).toEqual(['history:git status -s', 'history:git log --graph', 'command:git stash pop']);
    expect(h.state()!.items[0].insert).toBe('atus -s');
    expect(labels(h.state())).toContain('subcommand:stash');
  });

  // A shell without bracketed paste (sh, bash with it turned off) would run the
  // first line of a pasted script at once.
  it.each([
    ['asked for bracketed paste', '\x1b[?2004h$ ', ['history:deploy\nrestart', 'history:deploy --dry', 'snippet:deploy all']],
    ['without bracketed paste', '$ ', ['history:deploy --dry']],
  ])('offers rows holding a line end only to a shell that %s', async (_what, prompt, shown) => {
    useVault.setState({
      snapshot: { ...emptySnapshot, snippets: [snippetRecord({ name: 'deploy all', script: 'make\nmake install\n' })] },
    });
    const h = harness({
      history_suggest: [
        { command: 'deploy\nrestart', this_host: true },
        { command: 'deploy --dry', this_host: true },
      ],
    });
    await h.write(prompt);
    await h.typeLine('dep');
    expect(labels(h.state()).filter((l) => !l.startsWith('command:'))).toEqual(shown);
  });

  it('shows nothing for a one-character line', async () => {
    const h = harness({ history_suggest: [{ command: 'ls -la', this_host: true }] });
    await h.typeLine('l');
    expect(h.state()).toBeNull();
  });

  // Even where the shell echoes, as some prompts for a token do.
  it.each([
    ['Passwort: ', false],
    ['Neues Kennwort: ', false],
    ['Mot de passe : ', false],
    ['Contraseña: ', false],
    ['Enter token: ', false],
    ['Password for alice：', false],
    ['spinning: ', true],
    ['$ ', true],
  ])('after the prompt %j suggests: %s', async (prompt, suggests) => {
    const h = harness({ history_suggest: [{ command: 'hunter2x', this_host: true }] });
    await h.write(prompt);
    await h.typeLine('hunter2');
    expect(labels(h.state()).includes('history:hunter2x')).toBe(suggests);
  });

  it('never suggests at a password prompt and never records what was typed there', async () => {
    const h = harness({ history_suggest: [{ command: 'hunter2x', this_host: true }] });
    await h.write('Password: ');
    h.noEcho();
    await h.typeLine('hunter2');
    expect(h.state()).toBeNull();
    await h.key('\r');
    await h.afterPause();
    expect(h.calls.filter((c) => c.cmd === 'history_record')).toEqual([]);
  });

  it('records an echoed line once on Enter', async () => {
    const h = harness({});
    await h.write('$ ');
    await h.typeLine('uptime');
    await h.key('\r');
    expect(h.calls.filter((c) => c.cmd === 'history_record').map((c) => c.args)).toEqual([{ hostId: 'h', command: 'uptime' }]);
  });

  it('offers directories only after cd, hidden ones only for a dot, escaped', async () => {
    const h = harness({
      sftp_list: [
        { name: 'my dir', is_dir: true },
        { name: '.cache', is_dir: true },
        { name: 'notes.txt', is_dir: false },
        { name: 'bad\x1bname', is_dir: true },
      ],
    });
    await h.write('$ ');
    await h.typeLine('cd ');
    expect(
      h
        .state()!
        .items.filter((i) => i.kind === 'path')
        .map((i) => i.insert),
    ).toEqual(['my\\ dir/']);
    const list = h.calls.find((c) => c.cmd === 'sftp_list')!;
    expect(list.args).toEqual({ id: 3, path: '/srv/' });
  });

  it('stays quiet after the up arrow until a printable key', async () => {
    const h = harness({ history_suggest: [{ command: 'ls -la', this_host: true }] });
    await h.write('$ ');
    await h.key('\x1b[A');
    await h.afterPause();
    expect(h.state()).toBeNull();
    await h.typeLine('ls');
    expect(labels(h.state())).toContain('history:ls -la');
  });

  it('narrows the list at once when the ghost is typed through', async () => {
    const h = harness({ history_suggest: [{ command: 'docker ps -a', this_host: true }] });
    await h.write('$ ');
    await h.typeLine('docker p');
    const before = h.state()!;
    h.suggester.onInput('s');
    const after = h.state()!;
    expect(after.col).toBe(before.col + 1);
    expect(after.items[after.index].label).toBe(before.items[before.index].label);
    expect(after.items[after.index].insert).toBe(before.items[before.index].insert.slice(1));
  });
});

describe('shellEscape', () => {
  it.each([
    ['my file', 'my\\ file'],
    ["it's", "it\\'s"],
    ['a$(b)', 'a\\$\\(b\\)'],
    ['[x]{y}#!', '\\[x\\]\\{y\\}\\#\\!'],
  ])('%s → %s', (name, escaped) => expect(shellEscape(name)).toBe(escaped));
});

describe('container tables', () => {
  it('reads names from ps tables and compose progress lines', () => {
    const lines = [
      'CONTAINER ID   IMAGE     COMMAND   CREATED   STATUS    PORTS     NAMES',
      '0123456789ab   nginx     "nginx"   1 h ago   Up 1 h    80/tcp    web,web-alias',
      'abcdef012345   redis     "redis"   1 h ago   Up 1 h              cache',
      'not a row',
      ' ✔ Container api-1  Started',
    ];
    expect(parseContainerTables(lines)).toEqual([['web', 'web-alias', 'cache'], ['api-1']]);
  });
});
