import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, rejected, type AnswerTable } from '../test/fake_transport';
import type { HostView, VaultSnapshot, Group, Snippet } from '../api';
import { newTabState, useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetRegistryForTests, SnippetsSidePanel } from '../terminal';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { hostRecord, snippetRecord } from '../test/records';
import { $, $$, key, render } from '../test/render';
import { planRun, scriptLines } from './run_plan';
import { RunSnippetPanel } from './RunSnippetPanel';
import { SnippetEditor } from './SnippetEditor';
import { offeredCommands, SnippetsPage } from './SnippetsPage';
import { settle } from '../test/settle';

const host = (id: string, label: string, group_id: string | null = null, startup: string | null = null): HostView =>
  hostRecord({
    id,
    label,
    address: `${label}.example`,
    group_id,
    auth: { kind: 'inline', username: 'u', has_password: false, key_id: null },
    startup_snippet_id: startup,
  });
const snippet = (id: string, name: string, script: string, extra: Partial<Snippet> = {}): Snippet =>
  snippetRecord({ id, name, script, ...extra });
const group = (id: string, name: string, parent_id: string | null = null) => ({ id, name, parent_id }) as unknown as Group;
const setSnapshot = (part: Partial<VaultSnapshot>) => useVault.setState({ snapshot: { ...emptySnapshot, ...part } });

// The snapshot is the vault store's own unless the table says otherwise;
// anything else not in the table resolves to null.
function backEnd(answers: AnswerTable = {}) {
  return fakeBackEnd({ vault_snapshot: () => useVault.getState().snapshot, ...answers }, { otherwise: null });
}
const type = (el: HTMLInputElement | HTMLTextAreaElement, text: string) =>
  act(() => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const buttonByText = (text: string) => $$('button').find((b) => b.textContent?.trim() === text);
const click = (el: Element | undefined) => act(() => (el as HTMLElement).click());

beforeEach(() => {
  useUi.setState(useUi.getInitialState(), true);
  useVault.setState(useVault.getInitialState(), true);
});
afterEach(() => resetRegistryForTests());

describe('counting and planning', () => {
  it.each([
    ['ls -la\n\n  \n', 1],
    ['', 0],
    ['cd /srv\n  git pull\n', 2],
    ['a\r\nb\r\nc', 3],
  ])('lines of %j: %i', (script, n) => {
    expect(scriptLines(script)).toBe(n);
  });

  const order = ['h1', 'h2', 'h3'];
  it.each([
    ['one host: no run group', ['h2'], true, [], ['h2'], ['h2'], false],
    ['three hosts picked out of order run in host-list order with one group', ['h3', 'h1', 'h2'], false, [], order, null, true],
    ['remember off with stored targets stores an empty list', ['h1'], false, ['h1'], ['h1'], [], false],
    ['the same remembered hosts again store nothing', ['h1', 'h3'], true, ['h1', 'h3'], ['h1', 'h3'], null, true],
    [
      'the same hosts in another stored order are stored again',
      ['h1', 'h3'],
      true,
      ['h3', 'h1'],
      ['h1', 'h3'],
      ['h1', 'h3'],
      true,
    ],
  ])('%s', (_, picked, remember, stored, hosts, store, grouped) => {
    const plan = planRun(order, new Set(picked), remember, stored, 'Deploy', 1234);
    expect(plan.hosts).toEqual(hosts);
    expect(plan.store).toEqual(store);
    expect(plan.group).toEqual(grouped ? { id: 'run-1234', title: 'Deploy' } : null);
  });

  it('a history command equal to a trimmed script is left out, and the query filters the rest', () => {
    const frequent = [
      { command: 'df -h', count: 9 },
      { command: 'sudo systemctl restart nginx', count: 5 },
      { command: 'uptime', count: 2 },
    ];
    const snippets = [snippet('s', 'disk', '  df -h\n')];
    expect(offeredCommands(frequent, snippets, '').map((f) => f.command)).toEqual(['sudo systemctl restart nginx', 'uptime']);
    expect(offeredCommands(frequent, snippets, 'NGINX  sudo').map((f) => f.command)).toEqual(['sudo systemctl restart nginx']);
  });
});

describe('SnippetsPage', () => {
  const frequent = Array.from({ length: 8 }, (_, i) => ({ command: `cmd-${i}`, count: 10 - i, hosts: 1, last_used: 0 }));

  it('shows groups, chips, the startup count and the history with Show more', async () => {
    backEnd({ history_frequent: [...frequent, { command: 'ls -la', count: 40, hosts: 1, last_used: 0 }] });
    setSnapshot({
      snippets: [
        snippet('a', 'list', 'ls -la\n\n'),
        snippet('b', 'deploy', 'cd /srv\ngit pull\n', { package: 'Ops', description: 'pulls the code' }),
      ],
      hosts: [host('h1', 'web', null, 'b'), host('h2', 'db', null, 'b')],
    });
    await render(<SnippetsPage />);
    await settle();
    expect($$('.snip-group h3').map((h) => h.textContent)).toEqual(['Ungrouped 1', 'Ops 1']);
    const chips = (id: string) => $$(`[data-snippet="${id}"] .chip`).map((c) => c.textContent);
    expect(chips('a')).toEqual([]);
    expect(chips('b')).toEqual(['2 lines', 'Runs on connect: 2 hosts']);
    expect($$('.snip-history-row code').map((c) => c.textContent)).toEqual(frequent.slice(0, 6).map((f) => f.command));
    click(buttonByText('Show more'));
    expect($$('.snip-history-row')).toHaveLength(8);
    expect(buttonByText('Show more')).toBeUndefined();
  });

  it('a two-word search needs both words; no match and no history shows the query', async () => {
    backEnd({ history_frequent: rejected({ code: 'invalid', message: 'no history' }) });
    setSnapshot({ snippets: [snippet('a', 'restart', 'systemctl restart nginx'), snippet('b', 'logs', 'journalctl -u nginx')] });
    await render(<SnippetsPage />);
    await settle();
    const search = $<HTMLInputElement>('.page-head input');
    type(search, 'nginx restart');
    expect($$('.snip-item .snip-name').map((n) => n.textContent)).toEqual(['restart']);
    type(search, ' nginx  apache ');
    expect($$('.snip-item')).toHaveLength(0);
    expect($('.empty')!.textContent).toBe('Nothing matches “nginx  apache”.');
    key(search, 'Escape');
    expect($$('.snip-item')).toHaveLength(2);
  });

  it.each([
    [
      'a startup snippet warns that hosts stop running it',
      'h1',
      '“deploy” will be deleted. Hosts that run it on connect will stop doing so.',
    ],
    ['another one says only that it goes', null, '“deploy” will be deleted.'],
  ])('delete: %s', async (_, startupHost, text) => {
    const { calls } = backEnd({ history_frequent: [] });
    setSnapshot({ snippets: [snippet('s', 'deploy', 'make')], hosts: [host('h1', 'web', null, startupHost && 's')] });
    await render(<SnippetsPage />);
    click($('[data-snippet="s"] button[title="Delete"]'));
    expect($('.modal.danger p')!.textContent).toBe(text);
    click(buttonByText('Delete'));
    await settle();
    expect($('.modal')).toBeNull();
    expect(calls.find((c) => c.cmd === 'snippet_delete')?.args).toEqual({ id: 's' });
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual(['Snippet deleted']);
  });

  it('Save as snippet opens the editor with the command as script', async () => {
    backEnd({ history_frequent: [{ command: 'tail -f /var/log/syslog', count: 3, hosts: 1, last_used: 0 }] });
    await render(<SnippetsPage />);
    await settle();
    expect($('.empty h2')!.textContent).toBe('No snippets yet');
    click(buttonByText('Save as snippet'));
    expect($('.modal h2')!.textContent).toBe('New snippet');
    expect($<HTMLTextAreaElement>('textarea').value).toBe('tail -f /var/log/syslog');
  });
});

describe('SnippetEditor', () => {
  it.each([
    ['', 'ls', false],
    ['list', '  \n\t', false],
    ['   ', 'ls', false],
    ['list', 'ls', true],
  ])('name %j and script %j: Save enabled %s', async (name, script, enabled) => {
    backEnd();
    await render(<SnippetEditor snippet={null} onClose={() => {}} />);
    type($<HTMLInputElement>('input[name="snippet-name"]'), name);
    type($<HTMLTextAreaElement>('textarea'), script);
    expect(buttonByText('Save')!.hasAttribute('disabled')).toBe(!enabled);
  });

  it.each([
    ['refused as invalid', { code: 'invalid', message: 'the name is too long' }, 'the name is too long'],
    ['deleted in another window meanwhile', { code: 'not_found', message: 'snippet not found' }, 'It no longer exists'],
  ])('a save %s keeps the editor open with the text and shows the error; a good one closes', async (_, error, shown) => {
    let refuse = true;
    const closed: number[] = [];
    const { calls } = fakeBackEnd(
      { snippet_save: () => (refuse ? rejected({ ...error, detail: null }) : {}), vault_snapshot: emptySnapshot },
      { otherwise: {} },
    );
    await render(<SnippetEditor snippet={snippet('s', 'old', 'ls')} onClose={() => closed.push(1)} />);
    expect($('.modal h2')!.textContent).toBe('Edit snippet');
    type($<HTMLInputElement>('input[name="snippet-name"]'), 'new name');
    type($<HTMLInputElement>('input[name="snippet-package"]'), '   ');
    click(buttonByText('Save'));
    await settle();
    expect(closed).toEqual([]);
    expect($<HTMLInputElement>('input[name="snippet-name"]').value).toBe('new name');
    expect(useUi.getState().toasts.map((t) => [t.kind, t.text])).toEqual([['error', shown]]);
    expect(calls.find((c) => c.cmd === 'snippet_save')?.args).toEqual({
      input: { id: 's', name: 'new name', description: '', script: 'ls', package: '   ' },
    });
    refuse = false;
    click(buttonByText('Save'));
    await settle();
    expect(closed).toEqual([1]);
  });

  it('flags a CR line end under the script and its fix replaces the script', async () => {
    backEnd({ script_check: { checked: false } });
    await render(<SnippetEditor snippet={null} script={'echo a\r\necho b'} onClose={() => {}} />);
    // The checks run after a pause in typing; wait for their answer, bounded.
    for (let i = 0; i < 100 && $$('.lint-row').length === 0; i++) {
      await act(async () => {
        await new Promise((r) => setTimeout(r, 50));
      });
    }
    expect($$('.lint-row').length, 'the script checks to show under the script').toBeGreaterThan(0);
    click($$('.lint-row button')[0]);
    expect($<HTMLTextAreaElement>('textarea').value).toBe('echo a\necho b');
  });
});

describe('RunSnippetPanel', () => {
  const hosts = [host('h1', 'alpha', 'g1'), host('h2', 'beta', 'g2'), host('h3', 'gamma', null), host('h4', 'delta', 'g3')];
  const groups = [group('g1', 'Prod'), group('g2', 'Prod EU', 'g1'), group('g3', 'Empty parent child'), group('g4', 'Nothing')];

  it('counts and selects the hosts of sub-groups, and runs three hosts in one run group with the first active', async () => {
    const { calls } = backEnd();
    setSnapshot({ hosts, groups, snippets: [snippet('s', 'Deploy', 'make deploy')] });
    let closed = 0;
    await render(<RunSnippetPanel snippet={useVault.getState().snapshot.snippets[0]} onClose={() => closed++} />);
    expect($$('[data-group] .muted').map((m) => m.textContent)).toEqual(['2 hosts', '1 hosts', '1 hosts']);
    expect($$('[data-group]').map((g) => g.dataset.group)).toEqual(['g1', 'g2', 'g3']);
    click($('[data-group="g1"]'));
    expect($('[data-group="g1"] .tick')!.className).toContain('all');
    expect($('[data-host="h1"] .tick')!.className).toContain('all');
    expect($('[data-host="h2"] .tick')!.className).toContain('all');
    click($('[data-host="h2"]'));
    expect($('[data-group="g1"] .tick')!.className).toContain('some');
    click($('[data-group="g1"]'));
    click($('[data-host="h3"]'));
    expect(buttonByText('Run · 3')).toBeDefined();
    click(buttonByText('Run · 3'));
    await settle();
    const tabs = useUi.getState().tabs;
    expect(tabs.map((t) => t.title)).toEqual(['alpha', 'beta', 'gamma']);
    expect(new Set(tabs.map((t) => t.group?.id)).size).toBe(1);
    expect(tabs[0].group?.title).toBe('Deploy');
    expect(tabs[0].group?.id).toMatch(/^run-\d+$/);
    expect(useUi.getState().active).toBe(tabs[0].id);
    expect(calls.some((c) => c.cmd === 'snippet_targets')).toBe(false);
    expect(closed).toBe(1);
  });

  it('opens with the remembered hosts ticked; a failed store of targets still runs', async () => {
    backEnd({ snippet_targets: rejected({ code: 'invalid', message: 'vault is read-only' }) });
    setSnapshot({ hosts, groups, snippets: [snippet('s', 'Deploy', 'make', { targets: ['h3', 'gone'] })] });
    await render(<RunSnippetPanel snippet={useVault.getState().snapshot.snippets[0]} onClose={() => {}} />);
    expect($('[role="switch"]')!.getAttribute('aria-checked')).toBe('true');
    expect($$('[data-host] .tick.all').map((t) => t.closest<HTMLElement>('[data-host]')!.dataset.host)).toEqual(['h3']);
    click(buttonByText('Run · 1'));
    await settle();
    expect(useUi.getState().tabs.map((t) => [t.title, t.group])).toEqual([['gamma', null]]);
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual(['vault is read-only']);
  });

  it('searches hosts by address and tags, groups by name, and says when nothing is found', async () => {
    backEnd();
    setSnapshot({ hosts: [...hosts.slice(0, 2), { ...host('h5', 'cache'), tags: ['redis'] }], groups, snippets: [] });
    let closed = 0;
    await render(<RunSnippetPanel snippet={snippet('s', 'x', 'x')} onClose={() => closed++} />);
    const search = $<HTMLInputElement>('.run-panel input');
    type(search, 'REDIS');
    expect($$('[data-host]').map((h) => h.dataset.host)).toEqual(['h5']);
    type(search, 'u@beta.example');
    expect($$('[data-host]').map((h) => h.dataset.host)).toEqual(['h2']);
    type(search, 'eu prod');
    expect($$('[data-group]').map((g) => g.dataset.group)).toEqual(['g2']);
    type(search, 'zzz');
    expect($('.run-panel-body')!.textContent).toBe('Nothing found');
    expect(buttonByText('Run')!.hasAttribute('disabled')).toBe(true);
    key(search, 'Escape');
    expect([search.value, closed]).toEqual(['', 0]);
    key(search, 'Escape');
    expect(closed).toBe(1);
  });
  it.each(OUTSIDE_TEXTS)("shows %s in a saved host's row as an escape", async (_what, text, shown) => {
    backEnd();
    setSnapshot({ hosts: [host('h1', `web ${text}`)], snippets: [] });
    await render(<RunSnippetPanel snippet={snippet('s', 'x', 'x')} onClose={() => {}} />);
    const row = $('[data-host="h1"]');
    expect([row.querySelector('.run-row-title')!.textContent, row.querySelector('.muted')!.textContent]).toEqual([
      `web ${shown}`,
      `u@web ${shown}.example`,
    ]);
  });
});

describe('SnippetsSidePanel', () => {
  it('in a disconnected tab shows the offline note and disables its buttons', async () => {
    backEnd();
    setSnapshot({ snippets: [snippet('s', 'list', 'ls')] });
    const tab = { ...newTabState('h1', 'web', false), status: 'closed' as const };
    await render(<SnippetsSidePanel tab={tab} />);
    expect($('.snip-side-body p')!.textContent).toBe('Connect to run or insert snippets.');
    expect($$('.snip-actions button').map((b) => b.hasAttribute('disabled'))).toEqual([true, true]);
  });
});
