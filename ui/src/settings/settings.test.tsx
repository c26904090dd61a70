import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, HOLD, rejected, type AnswerTable } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { $, $$, mouse, render } from '../test/render';
import { initialUpdates, useUpdates } from '../updates';
import { stepValue, Stepper } from './rows';
import { SettingsPage } from './SettingsPage';
import { settle } from '../test/settle';

const status = { version: '0.2.3', data_dir: '/data', debug: false, vault_error: null, cloud_available: true, updates: true };

const backEnd = (answers: AnswerTable) => fakeBackEnd(answers, { otherwise: null });

const row = (name: string) => $$('.setting').find((r) => r.querySelector('.name')?.textContent === name)!;
const switchOf = (name: string) => row(name).querySelector<HTMLElement>('[role="switch"]')!;
const isOn = (name: string) => switchOf(name).getAttribute('aria-checked') === 'true';
const button = (text: string) => $$('button').find((b) => b.textContent === text);

beforeEach(() => {
  useSettings.setState({ ...defaultSettings('en') });
  useUi.setState(useUi.getInitialState(), true);
  useVault.setState({ ...useVault.getInitialState(), status });
  useUpdates.setState(initialUpdates);
});

describe('Stepper', () => {
  it('steps line height 1.20 → 1.25 … and stops exactly at 1.80 and 1.00', async () => {
    let value = 1.2;
    const draw = () => (
      <Stepper value={value} min={1} max={1.8} step={0.05} format={(v) => v.toFixed(2)} onChange={(v) => (value = v)} />
    );
    const { rerender } = await render(draw());
    const [minus, plus] = $$('.stepper button') as HTMLButtonElement[];
    const shown = () => $('.stepper-value').textContent;
    mouse(plus, 'click');
    await rerender(draw());
    expect(shown()).toBe('1.25');
    for (let i = 0; i < 20; i++) {
      mouse(plus, 'click');
      await rerender(draw());
    }
    expect(value).toBe(1.8);
    expect(plus.disabled).toBe(true);
    for (let i = 0; i < 30; i++) {
      mouse(minus, 'click');
      await rerender(draw());
    }
    expect(value).toBe(1);
    expect(shown()).toBe('1.00');
    expect(minus.disabled).toBe(true);
  });

  it.each([
    [1.2, 0.05, 1.25],
    [1.75, 0.05, 1.8],
    [1.8, 0.05, 1.8],
    [1.05, -0.05, 1],
    [28, 1, 28],
    [9, -1, 9],
  ])('%d by %d gives %d', (value, step, expected) => {
    const [min, max] = step === 1 || step === -1 ? [9, 28] : [1, 1.8];
    expect(stepValue(value, step, min, max)).toBe(expected);
  });

  it('font size: plus disabled at 28, minus at 9', async () => {
    backEnd({ disk_encryption: HOLD });
    useSettings.getState().set({ fontSize: 28 });
    await render(<SettingsPage />);
    const [minus, plus] = [...row('Font size').querySelectorAll('button')] as HTMLButtonElement[];
    expect([minus.disabled, plus.disabled]).toEqual([false, true]);
    act(() => useSettings.getState().set({ fontSize: 9 }));
    expect([minus.disabled, plus.disabled]).toEqual([true, false]);
  });
});

describe('the settings page', () => {
  it('lays out its sections in order, sharing and agents before security', async () => {
    backEnd({ disk_encryption: HOLD });
    await render(<SettingsPage />);
    expect($$('.section-title').map((h) => h.textContent)).toEqual([
      'Appearance',
      'Terminal',
      'Connection',
      'Files',
      'Shared sessions',
      'Agents (Claude Code, Codex)',
      'Security and privacy',
      'About',
    ]);
  });

  it('AI suggestions read off while suggestions are off; turning them on turns both on', async () => {
    backEnd({ disk_encryption: HOLD });
    useSettings.getState().set({ suggestions: false, aiSuggestions: true });
    await render(<SettingsPage />);
    expect(isOn('AI suggestions')).toBe(false);
    mouse(switchOf('AI suggestions'), 'click');
    expect(useSettings.getState()).toMatchObject({ suggestions: true, aiSuggestions: true });
    mouse(switchOf('AI suggestions'), 'click');
    expect(useSettings.getState()).toMatchObject({ suggestions: true, aiSuggestions: false });
  });

  it('advanced mode off hides its two rows and keeps their values', async () => {
    backEnd({ disk_encryption: HOLD });
    useSettings.getState().set({ serverStats: true, statsTiles: false });
    await render(<SettingsPage />);
    expect($$('.setting.sub')).toHaveLength(2);
    mouse(switchOf('Advanced mode'), 'click');
    expect($$('.setting.sub')).toHaveLength(0);
    expect(useSettings.getState()).toMatchObject({ serverStats: false, statsTiles: false, statsBar: true });
  });

  it('"Show them again" comes only after a tip was dismissed and turns tips back on', async () => {
    backEnd({ disk_encryption: HOLD });
    useSettings.getState().set({ tips: false });
    await render(<SettingsPage />);
    expect(button('Show them again')).toBeUndefined();
    act(() => useSettings.getState().set({ tipsSeen: ['hosts'] }));
    mouse(button('Show them again')!, 'click');
    expect(useSettings.getState()).toMatchObject({ tips: true, tipsSeen: [] });
    expect(button('Show them again')).toBeUndefined();
  });

  it('scrollback lines read with the language’s grouping and are stored as numbers', async () => {
    backEnd({ disk_encryption: HOLD });
    await render(<SettingsPage />);
    const select = row('Scrollback lines').querySelector('select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['1,000', '5,000', '10,000', '50,000', '100,000']);
    act(() => {
      select.value = '50000';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(useSettings.getState().scrollback).toBe(50000);
  });

  it.each([
    ['succeeds', null, 'success', 'Command history cleared'],
    ['fails', rejected({ code: 'io', message: 'disk full', detail: 'write failed' }), 'error', undefined],
  ])('clearing the history that %s shows a toast', async (_name, answer, kind, text) => {
    const be = backEnd({ disk_encryption: HOLD, history_clear: answer });
    await render(<SettingsPage />);
    mouse(button('Clear command history')!, 'click');
    await settle();
    expect(be.calls.find((c) => c.cmd === 'history_clear')?.args).toEqual({ hostId: null });
    const toast = useUi.getState().toasts.at(-1)!;
    expect(toast.kind).toBe(kind);
    if (text) expect(toast.text).toBe(text);
    else expect(toast.detail).toBe('write failed');
  });
});

describe('the version row', () => {
  const versionRow = () => row('Version');

  it('before the status is known reads "—" and offers the check', async () => {
    backEnd({ disk_encryption: HOLD });
    useVault.setState({ status: null });
    await render(<SettingsPage />);
    expect($('[data-testid="settings-version"]').textContent).toBe('—');
    expect(button('Check for updates')).toBeDefined();
  });

  it('a copy that does not update itself offers no button', async () => {
    backEnd({ disk_encryption: HOLD });
    useVault.setState({ status: { ...status, updates: false } });
    await render(<SettingsPage />);
    expect(versionRow().querySelector('.hint')!.textContent).toBe('This copy does not update itself.');
    expect(versionRow().querySelectorAll('button')).toHaveLength(0);
  });

  it('a failed check shows its error; a check that finds nothing says so; a find opens the dialog', async () => {
    const be = backEnd({
      disk_encryption: HOLD,
      update_check: rejected({ code: 'network', message: 'x', detail: 'no route' }),
    });
    await render(<SettingsPage />);
    mouse(button('Check for updates')!, 'click');
    await settle();
    expect(useUi.getState().toasts.at(-1)).toMatchObject({ kind: 'error', detail: 'no route' });
    expect(be.calls.filter((c) => c.cmd === 'update_check')).toHaveLength(1);

    backEnd({ disk_encryption: HOLD, update_check: null });
    mouse(button('Check for updates')!, 'click');
    await settle();
    expect(versionRow().querySelector('.hint')!.textContent).toBe('You have the latest version');

    backEnd({ disk_encryption: HOLD, update_check: { version: '0.3.0', current: '0.2.3', notes: null, date: null } });
    mouse(button('Check for updates')!, 'click');
    await settle();
    expect(useUpdates.getState().dialog).toBe(true);
    expect(versionRow().querySelector('.hint')!.textContent).toBe('Update 0.3.0');
    expect(button('What is new')).toBeDefined();
  });

  it('the check button is disabled outside idle', async () => {
    backEnd({ disk_encryption: HOLD, update_check: HOLD });
    await render(<SettingsPage />);
    mouse(button('Check for updates')!, 'click');
    expect(button('Checking…')!.hasAttribute('disabled')).toBe(true);
  });
});

describe('the security section', () => {
  it('until disk encryption answers, its item has no chip and reads "…"', async () => {
    backEnd({ disk_encryption: HOLD });
    await render(<SettingsPage />);
    const item = $('[data-item="disk"]');
    expect(item.querySelector('.chip')).toBeNull();
    expect(item.querySelector('.security-text')!.textContent).toBe('…');
  });

  it.each([
    ['off', 'Off', true],
    ['on', 'On', false],
    [rejected('no probe'), 'Unknown', false],
  ])('disk encryption %o shows the chip %s', async (answer, chip, warn) => {
    backEnd({ disk_encryption: answer });
    await render(<SettingsPage />);
    const item = $('[data-item="disk"]');
    await settle();
    expect(item.querySelector('.chip')!.textContent).toBe(chip);
    expect(item.classList.contains('warn')).toBe(warn);
    expect(item.querySelector('.security-text')!.textContent).not.toBe('…');
  });
});
