import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudView } from '../api';
import { fakeBackEnd } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetSync, useSync } from '../sync';
import { $, key, mouse, render } from '../test/render';
import { AccountMenu } from './AccountMenu';
import { PENDING_SHOWN_AFTER_MS, resetPendingWatchForTests, watchPending } from './status';

const account = (fields: Partial<CloudView> = {}): CloudView => ({
  server: 's',
  email: 'ada@example.com',
  device_id: 'd',
  last_sync_at: Date.now(),
  revoked: false,
  pending: 0,
  ...fields,
});
const setVault = (cloud: CloudView | null, available = true) =>
  act(() =>
    useVault.setState({
      loaded: true,
      status: { version: '0.2.3', data_dir: '/d', debug: false, vault_error: null, cloud_available: available, updates: false },
      snapshot: { ...emptySnapshot, cloud },
    }),
  );
const pill = () => $('[data-testid="account-pill"]');

beforeEach(() => {
  fakeBackEnd();
  resetSync();
  resetPendingWatchForTests();
  useSettings.setState({ ...defaultSettings('en'), welcomed: true });
  useUi.setState({ active: 'tab-1', view: 'hosts' });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('account menu', () => {
  it.each([
    ['the cloud is unavailable', account(), false, true],
    ['no account and not welcomed', null, true, false],
  ])('renders nothing when %s', async (_name, cloud, available, welcomed) => {
    useSettings.setState({ welcomed });
    setVault(cloud, available);
    await render(<AccountMenu />);
    expect(pill()).toBeNull();
  });

  it('without an account: the off pill; a click brings the welcome screen back', async () => {
    setVault(null);
    await render(<AccountMenu />);
    expect(pill().className).toContain('off');
    expect(pill().title).toBe('This device does not sync with the cloud. Click to sign in.');
    mouse(pill(), 'click');
    expect(useSettings.getState().welcomed).toBe(false);
    expect(useUi.getState().active).toBe('home');
  });

  it('signed in: tone, label, initial and tooltip; Escape and a press outside close the menu', async () => {
    setVault(account({ email: 'élodie@example.com' }));
    act(() => useSync.setState({ state: 'error', error: { code: 'io', message: 'm', detail: 'disk full' } }));
    await render(<AccountMenu />);
    expect(pill().dataset.tone).toBe('bad');
    expect(pill().textContent).toBe('Sync stoppedÉ');
    expect(pill().title).toBe('élodie@example.com · Sync failed: Read or write error · disk full');
    mouse(pill(), 'click');
    expect($('[data-testid="account-menu"]')).not.toBeNull();
    key(document.body, 'Escape');
    expect($('[data-testid="account-menu"]')).toBeNull();
    mouse(pill(), 'click');
    mouse(document.body, 'mousedown');
    expect($('[data-testid="account-menu"]')).toBeNull();
  });

  it('"Account and devices…" goes to the cloud page', async () => {
    setVault(account());
    await render(<AccountMenu />);
    mouse(pill(), 'click');
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Account and devices…')!;
    mouse(item, 'click');
    expect(useUi.getState()).toMatchObject({ active: 'home', view: 'cloud' });
    expect($('[data-testid="account-menu"]')).toBeNull();
  });
});

describe('pending changes', () => {
  it('show after 6 s above 0; a return to 0 restarts the delay', async () => {
    vi.useFakeTimers();
    setVault(account());
    await render(<AccountMenu />);
    watchPending();
    const tone = () => pill().dataset.tone;
    setVault(account({ pending: 2 }));
    await act(() => vi.advanceTimersByTimeAsync(PENDING_SHOWN_AFTER_MS - 1_000));
    setVault(account({ pending: 0 }));
    setVault(account({ pending: 1 }));
    await act(() => vi.advanceTimersByTimeAsync(PENDING_SHOWN_AFTER_MS - 1));
    expect(tone()).toBe('ok');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(tone()).toBe('warn');
    expect(pill().title).toContain('1 change waiting to be sent');
    setVault(account({ pending: 0 }));
    expect(tone()).toBe('ok');
  });
});
