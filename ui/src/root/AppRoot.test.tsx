import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, HOLD, notFound, rejected, type AnswerTable } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { $, $$, render } from '../test/render';
import { VaultErrorScreen } from '../home/VaultErrorScreen';
import { AppRoot } from './AppRoot';
import { useLinksProbe } from './dev_status';
import { resetStartupForTests } from './use_app_startup';
import { settle } from '../test/settle';

// The settings mirror has its own tests; left running here, its debounced
// save from one test would reach the next test's back end.
vi.mock('../sync', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sync')>()),
  startCloudSync: () => {},
}));

const status = (vault_error: unknown = null) => ({
  version: '0.2.3',
  data_dir: '/home/u/.local/share/app.kelvo.desktop',
  debug: false,
  vault_error,
  cloud_available: true,
  updates: true,
});
const keyMissing = { code: 'vault_key_missing', message: 'master.key is missing', detail: null };

// Answers each command from the table; one not in it is refused as the back
// end refuses a command it does not have.
const backEnd = (answers: AnswerTable) => fakeBackEnd(answers, { otherwise: notFound });

const byTestId = (id: string) => $(`[data-testid="${id}"]`);

beforeEach(() => {
  resetStartupForTests();
  useVault.setState(useVault.getInitialState(), true);
  useUi.setState(useUi.getInitialState(), true);
  useLinksProbe.setState({ state: 'pending' }, true);
  useSettings.getState().set({ setupDone: true, welcomed: true, theme: 'dark', accent: 'orange', locale: 'en' });
});

const base = {
  session_close_all: null,
  app_status: status(),
  vault_snapshot: emptySnapshot,
  links_take: [],
  menu_set_locale: null,
  'plugin:window|is_maximized': false,
};

describe('AppRoot', () => {
  it('starts with session_close_all, then the status and the snapshot; links and language follow', async () => {
    const { calls } = backEnd(base);
    await render(<AppRoot />);
    await settle();
    const order = calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
    expect(order[0]).toBe('session_close_all');
    expect(order).toEqual(expect.arrayContaining(['app_status', 'vault_snapshot', 'links_take', 'menu_set_locale']));
    expect(order.indexOf('app_status')).toBeLessThan(order.indexOf('vault_snapshot'));
    expect(calls.find((c) => c.cmd === 'menu_set_locale')?.args).toEqual({ locale: 'en' });
    expect(byTestId('status-line').dataset.state).toBe('ok');
    expect(byTestId('status-value').textContent).toBe('[]');
    expect(document.documentElement.lang).toBe('en');
  });

  it('names each damaged store file the start set aside, once, by its new name', async () => {
    const copies = ['/d/known_hosts.json.damaged.2', '/d/history.damaged\u202e'];
    backEnd({ ...base, app_status: { ...status(), set_aside: copies } });
    await render(<AppRoot />);
    await settle();
    const toasts = useUi.getState().toasts.map((t) => [t.kind, t.text, t.detail]);
    expect(toasts).toEqual(
      copies.map((copy) => [
        'error',
        'A damaged file could not be read and was set aside; what it held starts empty.',
        `The old file is kept as ${copy}`,
      ]),
    );
    // The toast draws a name from the file system with its controls made visible.
    expect(document.body.textContent).toContain('/d/history.damaged\\u202E');
  });

  it('keeps the developer corner out of the application window', async () => {
    backEnd(base);
    const holder = globalThis as { webkit?: unknown };
    holder.webkit = { messageHandlers: { kelvo: { postMessage: () => Promise.resolve('') } } };
    try {
      await render(<AppRoot />);
      await settle();
      expect($('[data-testid="status-line"]')).toBeNull();
    } finally {
      delete holder.webkit;
    }
  });

  it('while the snapshot loads shows only the title bar', async () => {
    backEnd({ ...base, vault_snapshot: HOLD });
    await render(<AppRoot />);
    await settle();
    expect(byTestId('titlebar')).not.toBeNull();
    expect($('.body')!.children).toHaveLength(0);
  });

  it('failing start-up calls other than the vault are quiet', async () => {
    backEnd({ app_status: status(), vault_snapshot: emptySnapshot });
    await render(<AppRoot />);
    await settle();
    expect($('.home')).not.toBeNull();
    expect(useUi.getState().toasts).toEqual([]);
    expect(byTestId('status-line').dataset.state).toBe('error');
    expect(byTestId('status-value').textContent).toBe('Something went wrong');
  });

  it('the home view: counts above zero only, the version, and a new local tab per press', async () => {
    const host = (forwards: number) => ({
      id: crypto.randomUUID(),
      label: 'h',
      address: 'a',
      port: 22,
      pinned: false,
      auth: { kind: 'inline', username: '' },
      tags: [],
      forwards: Array(forwards).fill({}),
    });
    backEnd({ ...base, vault_snapshot: { ...emptySnapshot, hosts: [host(2), host(1)], keys: [{ id: 'k' }], snippets: [] } });
    await render(<AppRoot />);
    await settle();
    const counts = Object.fromEntries(
      $$('.nav-item').map((b) => [b.dataset.view ?? 'local', b.querySelector('.count')?.textContent ?? null]),
    );
    expect(counts).toEqual({
      hosts: '2',
      keychain: '1',
      snippets: null,
      forwards: '3',
      known_hosts: null,
      local: null,
      settings: null,
    });
    expect($('.sidebar-version')!.textContent).toBe('Kelvo 0.2.3');
    act(() => $<HTMLButtonElement>('.nav-local').click());
    act(() => useUi.getState().goHome());
    act(() => $<HTMLButtonElement>('.nav-local').click());
    expect(useUi.getState().tabs.map((t) => t.title)).toEqual(['Local', 'Local']);
    expect(useUi.getState().active).toBe(useUi.getState().tabs[1].id);
    // Each terminal connects once its font is in; this back end has no local
    // shell, so both tabs end closed.
    await act(() =>
      vi.waitFor(() => expect(useUi.getState().tabs.map((t) => t.status)).toEqual(['closed', 'closed']), { timeout: 10_000 }),
    );
  });

  it('gives up the keyboard of a tab left for Home, so keys typed there reach no hidden shell', async () => {
    backEnd(base);
    await render(<AppRoot />);
    await settle();
    act(() => $<HTMLButtonElement>('.nav-local').click());
    const pane = () => $<HTMLElement>('.term-pane')!;
    await act(() => vi.waitFor(() => expect(pane().querySelector('textarea, button')).not.toBeNull(), { timeout: 10_000 }));
    const inside = pane().querySelector<HTMLElement>('textarea, button')!;
    act(() => inside.focus());
    expect(document.activeElement).toBe(inside);
    act(() => useUi.getState().cycle(1));
    expect(useUi.getState().active).toBe('home');
    expect(pane().hidden).toBe(true);
    expect(pane().contains(document.activeElement)).toBe(false);
  });

  it('sets theme, accent and platform attributes and follows a theme switch', async () => {
    backEnd(base);
    await render(<AppRoot />);
    await settle();
    const root = document.documentElement;
    expect([root.dataset.theme, root.dataset.accent, root.style.getPropertyValue('--accent-base')]).toEqual([
      'dark',
      'orange',
      '#ff7a45',
    ]);
    await act(async () => useSettings.getState().set({ theme: 'light', accent: 'teal' }));
    expect([root.dataset.theme, root.dataset.accent, root.style.getPropertyValue('--accent-base')]).toEqual([
      'light',
      'teal',
      '#22c3c3',
    ]);
    await act(async () => useSettings.getState().set({ accent: 'unknown' }));
    expect(root.style.getPropertyValue('--accent-base')).toBe('#ff7a45');
  });

  it('a language change redraws the texts and tells the back end', async () => {
    const { calls } = backEnd(base);
    await render(<AppRoot />);
    await settle();
    await act(async () => useSettings.getState().set({ locale: 'ru' }));
    expect($('.nav-item[data-view="settings"]')!.textContent).toBe('Настройки');
    expect(byTestId('tab-home').textContent).toBe('Главная');
    expect(document.documentElement.lang).toBe('ru');
    expect(calls.filter((c) => c.cmd === 'menu_set_locale').map((c) => c.args)).toEqual([{ locale: 'en' }, { locale: 'ru' }]);
  });

  it('a "menu" event runs its action, an unknown id does nothing', async () => {
    const backend = backEnd(base);
    await render(<AppRoot />);
    await settle();
    act(() => backend.deliver({ type: 'event', event: 'menu', payload: 'settings' }));
    expect(useUi.getState().view).toBe('settings');
    // The settings page asks about disk encryption as it opens; this back end
    // does not know the command, which reads as unknown.
    await settle();
    expect($('[data-item="disk"] .chip')).not.toBeNull();
    const before = useUi.getState();
    act(() => backend.deliver({ type: 'event', event: 'menu', payload: 'explode' }));
    expect(useUi.getState()).toBe(before);
  });

  it('window buttons reach the shell, and the maximise button follows the window state', async () => {
    const backend = backEnd({
      ...base,
      'plugin:window|is_maximized': true,
      'plugin:window|minimize': null,
      'plugin:window|toggle_maximize': null,
      'plugin:window|close': null,
    });
    await render(<AppRoot />);
    await settle();
    const maximize = byTestId('window-maximize');
    expect(maximize.dataset.maximized).toBe('true');
    expect(maximize.title).toBe('Restore');
    expect(byTestId('titlebar').hasAttribute('data-kelvo-drag-region')).toBe(true);
    const before = backend.calls.length;
    for (const id of ['window-minimize', 'window-maximize', 'window-close']) await act(async () => byTestId(id).click());
    expect(backend.calls.slice(before).map((c) => c.cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
  });
});

describe('vault error screen', () => {
  const buttons = () =>
    $$('button')
      .filter((b) => !b.closest('.titlebar'))
      .map((b) => b.textContent);

  it.each([
    ['vault_key_missing', true, true],
    ['vault_decrypt', true, false],
    ['vault_format', false, false],
    ['vault_unavailable', false, false],
  ])('%s: new vault offered %s, key hint %s', async (code, replace, hint) => {
    backEnd({ ...base, app_status: status({ code, message: 'm', detail: 'the detail' }) });
    await render(<AppRoot />);
    await settle();
    expect($('.fatal h1')!.textContent).toBe('The vault could not be opened');
    expect($('.fatal-detail')!.textContent).toBe('the detail');
    expect($('.fatal-path')!.textContent).toBe(status().data_dir);
    expect(buttons()).toEqual(replace ? ['Retry', 'Create a new vault…'] : ['Retry']);
    expect($('.fatal .note') !== null).toBe(hint);
  });

  it('a failed app_status is shown on the screen', async () => {
    backEnd({ ...base, app_status: rejected('Command app_status not allowed') });
    await render(<AppRoot />);
    await settle();
    expect($('.fatal-text')!.textContent).toBe('Something went wrong');
    expect(buttons()).toEqual(['Retry']);
  });

  it('retry that still fails reads the status again; one that works reloads', async () => {
    let retryAnswer: unknown = status({ code: 'vault_decrypt', message: 'm', detail: null });
    const backend = backEnd({ ...base, app_status: () => status(keyMissing), vault_retry: () => retryAnswer });
    useVault.setState({ loaded: true, loadError: keyMissing, status: status(keyMissing) as never });
    const reload = vi.fn();
    await render(<VaultErrorScreen reload={reload} />);
    await act(async () => $<HTMLButtonElement>('.fatal-actions .btn.primary').click());
    await settle();
    expect(reload).not.toHaveBeenCalled();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['vault_retry', 'app_status']);
    retryAnswer = status();
    await act(async () => $<HTMLButtonElement>('.fatal-actions .btn.primary').click());
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('replace takes two confirmations, locks while busy, then turns welcomed off and reloads', async () => {
    const backend = fakeBackEnd({ vault_replace: HOLD }, { otherwise: status(keyMissing) });
    useVault.setState({ loaded: true, loadError: keyMissing, status: status(keyMissing) as never });
    const reload = vi.fn();
    await render(<VaultErrorScreen reload={reload} />);
    act(() => $$('.fatal-actions .btn')[1].click());
    expect($('.modal h2')!.textContent).toBe('Create a new vault?');
    expect(document.activeElement!.textContent).toBe('Cancel');
    expect($$('.fatal-lost li').map((li) => li.textContent)).toEqual([
      'hosts, groups and saved passwords',
      'SSH keys and identities',
      'snippets and command history',
    ]);
    act(() => $<HTMLButtonElement>('.modal button[type="submit"]').click());
    expect($('.modal h2')!.textContent).toBe('Delete the local vault?');
    await act(async () => $<HTMLButtonElement>('.modal button[type="submit"]').click());
    // Busy: every button is off and nothing closes the dialog.
    expect($$('.modal button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    act(() => {
      $('.overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      $('.modal')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect($('.modal')).not.toBeNull();
    await act(async () =>
      backend.answer(
        backend.calls.find((c) => c.cmd === 'vault_replace')!,
        null,
      ),
    );
    expect(useSettings.getState().welcomed).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a failed replace closes the dialogs, shows the error and reads the status again', async () => {
    const backend = backEnd({
      app_status: status(keyMissing),
      vault_replace: rejected({ code: 'io', message: 'cannot move vault.bin', detail: 'the trash is full' }),
    });
    useVault.setState({ loaded: true, loadError: keyMissing, status: status(keyMissing) as never });
    const reload = vi.fn();
    await render(<VaultErrorScreen reload={reload} />);
    act(() => $$('.fatal-actions .btn')[1].click());
    act(() => $<HTMLButtonElement>('.modal button[type="submit"]').click());
    await act(async () => $<HTMLButtonElement>('.modal button[type="submit"]').click());
    await settle();
    expect($('.modal')).toBeNull();
    expect(useUi.getState().toasts.map((t) => [t.text, t.detail])).toEqual([['Read or write error', 'the trash is full']]);
    // The app's own update check may come due meanwhile on a slow machine; it is not this test's.
    expect(backend.calls.map((c) => c.cmd).filter((c) => c !== 'update_check')).toEqual(['vault_replace', 'app_status']);
    expect(reload).not.toHaveBeenCalled();
  });
});
