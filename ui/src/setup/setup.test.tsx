import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, HOLD, rejected } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { emptySnapshot, useVault } from '../stores/vault';
import type { HostView, ImportSource } from '../api';
import { $, $$, key, mouse, render } from '../test/render';
import { INTRO_EXIT_MS, Intro } from './Intro';
import { SetupWizard } from './SetupWizard';
import { setupSteps } from './steps';
import { Welcome } from './Welcome';
import { settle } from '../test/settle';

const status = (cloud: boolean) => ({
  version: '0.2.3',
  data_dir: '/data',
  debug: false,
  vault_error: null,
  cloud_available: cloud,
  updates: true,
});
const host = { id: 'h-1', label: 'web', address: 'web.example', port: 22 } as HostView;
const putty = { kind: 'putty', location: 'registry', hosts: [{ exists: false }, { exists: true }] };

// Disk encryption is never answered; the scan answers `scan`; the rest null.
const backEnd = (scan: unknown) => fakeBackEnd({ import_scan: scan, disk_encryption: HOLD }, { otherwise: null });

function reducedMotion(on: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: on && query === '(prefers-reduced-motion: reduce)',
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
}

const buttons = () => $$('.setup-nav button').map((b) => b.textContent);
const press = (text: string) =>
  mouse(
    $$('button').find((b) => b.textContent === text)!,
    'click',
  );
const step = () => $('[data-testid="setup-wizard"]')?.dataset.step;

beforeEach(() => {
  useSettings.setState({ ...defaultSettings('en') });
  useVault.setState({ ...useVault.getInitialState(), loaded: true, status: status(false), snapshot: emptySnapshot });
  reducedMotion(true);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('setupSteps', () => {
  const sources = [putty] as ImportSource[];
  it.each([
    [false, false, [], 0, 'look'],
    [true, false, [], 0, 'look account'],
    [true, false, sources, 0, 'look account import'],
    [false, false, sources, 3, 'look'], // a vault with hosts never gets the import step
    [false, true, sources, 3, 'look import'], // once reached, it stays
  ])('cloud %s, reached %s, %j sources, %i hosts: %s', (cloudAvailable, reachedImport, list, vaultHosts, expected) => {
    expect(setupSteps({ cloudAvailable, reachedImport, sources: list as ImportSource[], vaultHosts }).join(' ')).toBe(expected);
  });
});

describe('the set-up wizard', () => {
  it('without cloud and import sources has the one step "look": Skip setup and Done', async () => {
    backEnd([]);
    await render(<SetupWizard />);
    await settle();
    expect($$('.setup-step')).toHaveLength(1);
    expect(buttons()).toEqual(['Skip setup', 'Done']);
    press('Done');
    expect(useSettings.getState()).toMatchObject({ setupDone: true, welcomed: true });
  });

  it('skipping keeps what the look step changed', async () => {
    backEnd([]);
    await render(<SetupWizard />);
    press('Light');
    press('Skip setup');
    expect(useSettings.getState()).toMatchObject({ theme: 'light', setupDone: true, welcomed: true });
  });

  it('goes look → account → import; the import step says "Not now" until hosts arrive, then "Done"', async () => {
    useVault.setState({ status: status(true) });
    backEnd([putty, { kind: 'open_ssh', location: '~/.ssh/config', hosts: [{ exists: true }] }]);
    await render(<SetupWizard />);
    await settle();
    expect($$('.setup-step')).toHaveLength(3);
    press('Next');
    expect(step()).toBe('account');
    expect(buttons()).toEqual(['Back']); // the account step brings its own buttons
    press('Continue without an account');
    expect(step()).toBe('import');
    expect($('.setup-head p').textContent).toContain('hold 1 host that is');
    expect(buttons()).toEqual(['Back', 'Not now']);
    act(() => useVault.setState({ snapshot: { ...emptySnapshot, hosts: [host] } }));
    expect(step()).toBe('import');
    expect(buttons()).toEqual(['Back', 'Done']);
    expect($('.setup-import-done').textContent).toBe('1 host in Kelvo now');
    press('Back');
    // The sign-in form asks whether the cloud is reachable as it mounts.
    await settle();
    expect(step()).toBe('account');
    expect(useSettings.getState().setupDone).toBe(false);
  });

  it('a failed scan means no import step', async () => {
    backEnd(rejected('no'));
    await render(<SetupWizard />);
    await settle();
    expect($$('.setup-step')).toHaveLength(1);
  });

  it('plays the intro first unless reduced motion is asked for', async () => {
    reducedMotion(false);
    backEnd([]);
    await render(<SetupWizard />);
    expect($('[data-testid="intro"]')).not.toBeNull();
    expect($('[data-testid="setup-wizard"]')).toBeNull();
  });
});

describe('the intro', () => {
  it('types the greeting and ends 520 ms after a key press', async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    await render(<Intro onDone={done} />);
    act(() => vi.advanceTimersByTime(820));
    expect($('.intro-hello').textContent).toBe('H');
    act(() => vi.advanceTimersByTime(42));
    expect($('.intro-hello').textContent).toBe('Hi');
    key(document.body, 'x');
    expect($('.intro').classList.contains('leaving')).toBe(true);
    act(() => vi.advanceTimersByTime(INTRO_EXIT_MS - 1));
    expect(done).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
    // Leaving once is enough: later keys and the 3.3 s timer change nothing.
    key(document.body, 'y');
    act(() => vi.advanceTimersByTime(5000));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('leaves by itself after 3.3 s', async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    await render(<Intro onDone={done} />);
    act(() => vi.advanceTimersByTime(3300 + INTRO_EXIT_MS - 1));
    expect(done).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('the welcome screen', () => {
  it('"Continue without an account" turns welcomed on', async () => {
    backEnd([]);
    await render(<Welcome />);
    expect($$('.security-fact')).toHaveLength(4);
    press('Continue without an account');
    expect(useSettings.getState().welcomed).toBe(true);
  });
});
