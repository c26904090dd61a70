import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CloudView } from '../api';
import { fakeBackEnd, HOLD, rejected, type AnswerTable } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetSync, useSync } from '../sync';
import { resetScheduleForTests } from '../sync/schedule';
import { $, $$, key, render, typeText } from '../test/render';
import { closeChangeEmail, openChangeEmail } from './actions';
import { ChangeEmailDialog } from './ChangeEmailDialog';
import { CloudPage } from './CloudPage';
import { DeleteAccountSection } from './DeleteAccountSection';
import { SignInForm } from './SignInForm';
import { settle } from '../test/settle';

const fail = (code: string, detail: string | null = null) => rejected({ code, message: `${code} message`, detail });

// The snapshot is the vault store's own unless the table says otherwise; any
// other command answers null.
function backEnd(answers: AnswerTable = {}) {
  return fakeBackEnd({ vault_snapshot: () => useVault.getState().snapshot, ...answers }, { otherwise: null });
}
const online = { host: '127.0.0.1:4443', online: true, registration_open: true, error: null };

const account = (fields: Partial<CloudView> = {}): CloudView => ({
  server: 's',
  email: 'ada@example.com',
  device_id: 'd',
  last_sync_at: null,
  revoked: false,
  pending: 0,
  ...fields,
});
const setCloud = (cloud: CloudView | null) =>
  useVault.setState({
    loaded: true,
    loadError: null,
    status: { version: '0.2.3', data_dir: '/d', debug: false, vault_error: null, cloud_available: true, updates: false },
    snapshot: { ...emptySnapshot, cloud },
  });

const type = typeText;
const blur = (el: HTMLElement) => act(() => el.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
const click = (el: Element) => act(() => (el as HTMLElement).click());
const button = (text: string, root: ParentNode = document) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const input = (name: string) => $<HTMLInputElement>(`input[name="${name}"]`);
const calls = (b: ReturnType<typeof fakeBackEnd>, cmd: string) => b.calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  resetScheduleForTests();
  resetSync();
  closeChangeEmail();
  useSettings.setState({ ...defaultSettings('en'), welcomed: false });
  useUi.setState({ toasts: [], active: 'home', view: 'hosts' });
  setCloud(null);
});
// The dialog is still mounted here: closing it is a render like any other.
afterEach(() => act(() => closeChangeEmail()));

describe('sign-in form', () => {
  it('shows the e-mail error only once touched, and only for a text that is not empty', async () => {
    backEnd({ cloud_check: online });
    await render(<SignInForm />);
    await settle();
    const email = input('email');
    await type(email, 'ada@example');
    expect($('.field .error')).toBeNull();
    await blur(email);
    expect($('.field .error')?.textContent).toBe('Enter a valid e-mail address');
    await type(email, '   ');
    expect($('.field .error')).toBeNull();
  });

  it.each([
    ['two at signs', 'a@@b.com'],
    ['a blank', 'a b@c.com'],
    ['no dot', 'ada@example'],
  ])('an address with %s is not sent', async (_name, address) => {
    const b = backEnd({ cloud_check: online });
    await render(<SignInForm />);
    await settle();
    await type(input('email'), address);
    await type(input('password'), 'whatever it is');
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect(calls(b, 'cloud_sign_in')).toEqual([]);
    expect($('.field .error')?.textContent).toBe('Enter a valid e-mail address');
  });

  it('sign-up: 9 characters are short, a different repeat is refused, 10 pass', async () => {
    const b = backEnd({ cloud_check: online, cloud_sign_up: HOLD });
    await render(<SignInForm />);
    await settle();
    await click(button('Create account'));
    await type(input('email'), ' ada@example.com ');
    await type(input('password'), '123456789');
    expect(document.body.textContent).toContain('At least 10 characters');
    await type(input('password'), '😀😀😀😀😀');
    expect(document.body.textContent).not.toContain('At least 10 characters');
    await type(input('password-again'), 'something else');
    expect(document.body.textContent).toContain('The passwords do not match');
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(calls(b, 'cloud_sign_up')).toEqual([]);
    await type(input('password-again'), '😀😀😀😀😀');
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect(calls(b, 'cloud_sign_up').map((c) => c.args)).toEqual([{ email: 'ada@example.com', password: '😀😀😀😀😀' }]);
    expect(button('Signing in…').disabled).toBe(true);
  });

  it('with registration closed, sign-up is blocked, Enter too', async () => {
    const b = backEnd({ cloud_check: { ...online, registration_open: false } });
    await render(<SignInForm />);
    await settle();
    await click(button('Create account'));
    expect($('[data-testid="registration-closed"]')).not.toBeNull();
    await type(input('email'), 'ada@example.com');
    await type(input('password'), 'long enough password');
    await type(input('password-again'), 'long enough password');
    const submit = $$('button[type="submit"]')[0] as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect(calls(b, 'cloud_sign_up')).toEqual([]);
  });

  it('no_account offers creating one; typing clears it; success clears the passwords and sets welcomed', async () => {
    let answer: unknown = fail('no_account');
    const b = backEnd({
      cloud_check: online,
      cloud_sign_in: () => answer,
      cloud_sync: { pulled: 0, pushed: 0, pending: 0, conflicts: [] },
    });
    await render(<SignInForm />);
    await settle();
    await type(input('email'), 'ada@example.com');
    await type(input('password'), 'pw');
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect($('[data-testid="sign-in-error"]')).not.toBeNull();
    expect(button('Create an account')).toBeDefined();
    await type(input('email'), 'ada@example.co');
    expect($('[data-testid="sign-in-error"]')).toBeNull();
    answer = null;
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect(input('password').value).toBe('');
    expect(useSettings.getState().welcomed).toBe(true);
    expect(calls(b, 'vault_snapshot').length).toBeGreaterThan(0);
  });

  it('an offline failure checks the server again at once and shows its detail', async () => {
    const b = backEnd({ cloud_check: online, cloud_sign_in: fail('offline', 'connection refused') });
    await render(<SignInForm />);
    await settle();
    const checks = calls(b, 'cloud_check').length;
    await type(input('email'), 'ada@example.com');
    await type(input('password'), 'pw');
    await act(async () => $('form.sign-in').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle();
    expect(calls(b, 'cloud_check').length).toBe(checks + 1);
    expect($('[data-testid="sign-in-error"]').textContent).toMatch(/: connection refused$/);
  });
});

describe('change e-mail dialog', () => {
  const open = async (answers: AnswerTable = {}) => {
    setCloud(account());
    const b = backEnd(answers);
    await render(<ChangeEmailDialog />);
    act(() => openChangeEmail());
    await settle();
    return b;
  };
  const save = () => button('Change e-mail', $('.modal-foot'));

  it.each([
    ['the current address in capitals', 'ADA@Example.COM', 'This is the address you have now'],
    ['a domain without a dot', 'ada@example', null],
    ['an empty label', 'ada@example..com', null],
    ['a label empty at the end', 'ada@example.com.', null],
  ])('%s cannot be submitted', async (_name, address, error) => {
    await open();
    await type(input('new-email'), address);
    await type(input('password'), 'pw');
    expect(save().disabled).toBe(true);
    expect($('.modal .field .error')?.textContent ?? null).toBe(error);
  });

  it.each([
    ['bad_credentials', null, 'The master password is wrong. The e-mail did not change.'],
    ['account_exists', null, 'Another account already uses this address.'],
    ['offline', 'refused', 'The server cannot be reached: refused'],
  ])('%s keeps the dialog open with its text', async (code, detail, text) => {
    await open({ cloud_change_email: fail(code, detail) });
    await type(input('new-email'), '  New@Example.org ');
    await type(input('password'), 'pw');
    await click(save());
    await settle();
    const shown = $('[data-testid="change-email-error"]').textContent!;
    if (code === 'offline') expect(shown).toMatch(/: refused$/);
    else expect(shown).toBe(text);
    expect($('.modal')).not.toBeNull();
  });

  it('sends the trimmed lower-cased address; success closes and toasts', async () => {
    const b = await open({ cloud_change_email: 'new@example.org' });
    expect(useUi.getState()).toMatchObject({ active: 'home', view: 'cloud' });
    await type(input('new-email'), '  New@Example.org ');
    await type(input('password'), 'pw');
    await click(save());
    await settle();
    expect(calls(b, 'cloud_change_email')[0].args).toEqual({ password: 'pw', email: 'new@example.org' });
    expect($('.modal')).toBeNull();
    expect(useUi.getState().toasts.at(-1)?.text).toBe("The account's e-mail is now new@example.org");
  });

  it('does not close while busy', async () => {
    await open({ cloud_change_email: HOLD });
    await type(input('new-email'), 'new@example.org');
    await type(input('password'), 'pw');
    await click(save());
    key($('.modal'), 'Escape');
    expect($('.modal')).not.toBeNull();
  });

  it('does not open for a revoked account', async () => {
    setCloud(account({ revoked: true }));
    backEnd();
    await render(<ChangeEmailDialog />);
    act(() => openChangeEmail());
    await settle();
    expect($('.modal')).toBeNull();
    expect($('[data-testid="email-needs-account"]')).toBeNull();
  });

  it('asked for with no account, the cloud page says an account is needed first', async () => {
    setCloud(null);
    backEnd({ cloud_check: online });
    await render(
      <>
        <CloudPage />
        <ChangeEmailDialog />
      </>,
    );
    act(() => openChangeEmail());
    await settle();
    expect($('.modal')).toBeNull();
    expect($('[data-testid="email-needs-account"]').textContent).toBe(
      'Sign in to your account first: its e-mail can be changed once you are signed in.',
    );
  });

  it('asked for by a link before the vault has loaded, it opens once the account is known', async () => {
    setCloud(account());
    useVault.setState({ loaded: false, snapshot: { ...emptySnapshot, cloud: null } });
    backEnd();
    await render(<ChangeEmailDialog />);
    act(() => openChangeEmail());
    await settle();
    act(() => setCloud(account()));
    await settle();
    expect($('.modal')).not.toBeNull();
  });
});

describe('account deletion', () => {
  const toFinal = async (answers: AnswerTable = {}) => {
    setCloud(account());
    const b = backEnd(answers);
    await render(<DeleteAccountSection />);
    await click(button('Delete account'));
    await click(button('Continue'));
    return b;
  };
  const confirm = () => button('Delete the account for good');

  it.each(['delete', 'DELETE ', ' DELETE', 'Delete'])('the word %j keeps the button disabled', async (word) => {
    await toFinal();
    await type(input('password'), 'pw');
    await type(input('word'), word);
    expect(confirm().disabled).toBe(true);
  });

  it('a wrong password keeps the dialog; the right one resets the sync store and toasts', async () => {
    let answer: unknown = fail('bad_credentials');
    const b = await toFinal({
      cloud_delete_account: () => answer,
      vault_snapshot: () => ({ ...emptySnapshot, cloud: answer === null ? null : account() }),
    });
    useSync.setState({
      state: 'error',
      error: { code: 'io', message: 'x', detail: null },
      conflicts: [{ resolution: 'replaced', item: 'host', name: 'h' }],
    });
    await type(input('password'), 'pw');
    await type(input('word'), 'DELETE');
    await click(confirm());
    await settle();
    expect($('[data-testid="delete-error"]').textContent).toBe('The master password is wrong. Nothing was deleted.');
    answer = null;
    await click(confirm());
    await settle();
    expect(calls(b, 'cloud_delete_account').map((c) => c.args)).toEqual([{ password: 'pw' }, { password: 'pw' }]);
    expect(useSync.getState()).toMatchObject({ state: 'idle', error: null, conflicts: [] });
    expect(useUi.getState().toasts.at(-1)?.text).toMatch(/^The account is deleted\./);
    expect($('[data-testid="delete-account"]')).toBeNull();
  });

  it('closing clears the password and the word', async () => {
    await toFinal();
    await type(input('password'), 'pw');
    await type(input('word'), 'DELETE');
    await click(button('Cancel'));
    await click(button('Delete account'));
    await click(button('Continue'));
    expect(input('password').value).toBe('');
    expect(input('word').value).toBe('');
  });
});

describe('cloud page', () => {
  it('a revoked account shows only the revoked card, and settings no deletion block', async () => {
    setCloud(account({ revoked: true }));
    backEnd();
    await render(
      <>
        <CloudPage />
        <DeleteAccountSection />
      </>,
    );
    await settle();
    expect($('[data-testid="revoked-card"]')).not.toBeNull();
    for (const id of ['status-card', 'devices', 'devices-unavailable', 'delete-account'])
      expect($(`[data-testid="${id}"]`)).toBeNull();
  });

  it('devices: unavailable until the answer, no revoke for this device, a failed list refreshes the vault', async () => {
    setCloud(account({ last_sync_at: 1 }));
    let devices: unknown = HOLD;
    const b = backEnd({
      cloud_devices: () => devices,
      vault_snapshot: () => useVault.getState().snapshot,
    });
    await render(<CloudPage />);
    await settle();
    expect($('[data-testid="devices-unavailable"]')).not.toBeNull();
    devices = [
      { id: 'a', name: 'Work', platform: 'linux', created_at: 1_700_000_000, last_seen_at: 1_700_000_000, current: true },
      { id: 'b', name: 'Phone', platform: 'plan9', created_at: 1_700_000_000, last_seen_at: 1_700_000_000, current: false },
    ];
    act(() => useVault.setState((s) => ({ snapshot: { ...s.snapshot, cloud: account({ last_sync_at: 2 }) } })));
    await settle();
    const rows = $$('.device-row');
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelector('button')).toBeNull();
    expect(rows[0].textContent).toContain('Linux');
    expect(rows[1].textContent).toContain('plan9');
    expect($('[data-testid="device-left-over"]')).toBeNull();
    // A device the back end names as a possible left-over of a lost sign-in says so, and can be revoked.
    devices = [
      {
        id: 'a',
        name: 'Work',
        platform: 'linux',
        created_at: 1_700_000_000,
        last_seen_at: 1_700_000_000,
        current: true,
        maybe_left_over: false,
      },
      {
        id: 'c',
        name: 'Work',
        platform: 'linux',
        created_at: 1_699_999_990,
        last_seen_at: 1_699_999_990,
        current: false,
        maybe_left_over: true,
      },
    ];
    act(() => useVault.setState((s) => ({ snapshot: { ...s.snapshot, cloud: account({ last_sync_at: 2.5 }) } })));
    await settle();
    const marked = $$('.device-row')[1];
    expect(marked.querySelector('[data-testid="device-left-over"]')?.textContent).toContain(
      'may be left over from a sign-in on this device',
    );
    expect(marked.querySelector('button')?.textContent).toContain('Revoke access');
    expect($$('[data-testid="device-left-over"]')).toHaveLength(1);
    devices = fail('offline');
    const refreshes = calls(b, 'vault_snapshot').length;
    act(() => useVault.setState((s) => ({ snapshot: { ...s.snapshot, cloud: account({ last_sync_at: 3 }) } })));
    await settle();
    expect($('[data-testid="devices-unavailable"]')).not.toBeNull();
    expect(calls(b, 'vault_snapshot').length).toBe(refreshes + 1);
    expect(useUi.getState().toasts).toEqual([]);
  });

  it('conflict texts: settings have their own; names and the suffix fill the others', async () => {
    setCloud(account({ last_sync_at: 1 }));
    backEnd({ cloud_devices: [] });
    useSync.setState({
      conflicts: [
        { resolution: 'kept_both', item: 'host', name: 'web' },
        { resolution: 'replaced', item: 'settings', name: 'settings' },
      ],
    });
    await render(<CloudPage />);
    await settle();
    const rows = $$('.conflict-row').map((r) => r.textContent);
    expect(rows).toEqual([
      "Host“web” was changed on two devices. Both versions are kept; this device's is the copy marked “(conflict)”.",
      "SettingsSettings were changed on two devices; the other device's settings are now used.",
    ]);
    await click(button('Dismiss'));
    expect($$('.conflict-row')).toHaveLength(0);
  });
});
