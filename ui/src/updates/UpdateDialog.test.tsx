import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, HOLD, rejected, type AnswerTable } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { newTabState, useUi, type TabState } from '../stores/ui';
import { $, $$, key, mouse, render } from '../test/render';
import { initialUpdates, useUpdates } from './store';
import { UpdateDialog } from './UpdateDialog';
import { UpdatePill } from './UpdatePill';
import { settle } from '../test/settle';

const offer = { version: '0.3.0', current: '0.2.3', notes: 'Faster', date: null };
const tab = (fields: Partial<TabState>) => ({ ...newTabState('h', 't', false), ...fields });

const backEnd = (answers: AnswerTable) => fakeBackEnd(answers, { otherwise: null });

const button = (text: string) => $$('.modal button').find((b) => b.textContent === text) as HTMLButtonElement;
const submit = () => act(() => $('.modal').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));

beforeEach(() => {
  localStorage.clear();
  useSettings.setState({ ...defaultSettings('en') });
  useUi.setState(useUi.getInitialState(), true);
  useUpdates.setState({ ...initialUpdates, available: offer, dialog: true });
});

describe('the update dialog', () => {
  it('counts open connections; a closed tab is not one', async () => {
    backEnd({});
    useUi.setState({
      tabs: [tab({ status: 'connected' }), tab({ status: 'connecting' }), tab({ status: 'closed' })],
    });
    await render(<UpdateDialog />);
    expect($('.modal .notice').textContent).toContain('open connections (2)');
    expect($('.update-notes').textContent).toBe('Faster');
  });

  it('with an unsaved editor the primary button is disabled and Enter does nothing; Later still works', async () => {
    const be = backEnd({});
    useUi.setState({ tabs: [tab({ status: 'connected', editor: { path: '/a', name: 'a' }, editorDirty: true })] });
    await render(<UpdateDialog />);
    expect($('.modal .notice.error').textContent).toBe('A file open in the editor has unsaved changes. Save or close it first.');
    expect(button('Update and restart').disabled).toBe(true);
    submit();
    await settle();
    expect(be.calls.filter((c) => c.cmd === 'update_install')).toHaveLength(0);
    mouse(button('Later'), 'click');
    expect(useUpdates.getState()).toMatchObject({ dialog: false, putOff: 1 });
  });

  it('Escape closes it as a put-off; the last warning shows after the first', async () => {
    backEnd({});
    await render(<UpdateDialog />);
    expect($('.modal p.muted')).toBeNull();
    key($('.modal'), 'Escape');
    expect(useUpdates.getState()).toMatchObject({ dialog: false, putOff: 1 });
    act(() => useUpdates.getState().setDialog(true));
    expect($('.modal p.muted').textContent).toContain('Put it off once more');
  });

  it('"On next launch" downloads without counting a put-off, closes and says so', async () => {
    backEnd({ update_install: null });
    await render(<UpdateDialog />);
    mouse(button('On next launch'), 'click');
    await settle();
    expect(useUpdates.getState()).toMatchObject({ dialog: false, putOff: 0, phase: 'ready' });
    expect(useUi.getState().toasts.at(-1)?.text).toBe('Kelvo 0.3.0 is downloaded and will be installed when the app is closed');
  });

  it('while downloading with an unknown size: indeterminate bar, nothing closes it', async () => {
    backEnd({ update_install: HOLD });
    await render(<UpdateDialog />);
    submit();
    await settle();
    expect(useUpdates.getState().phase).toBe('downloading');
    expect($('.update-bar > div').classList.contains('indeterminate')).toBe(true);
    expect($('.update-progress').textContent).toBe('Downloading…');
    expect(button('Later').disabled).toBe(true);
    key($('.modal'), 'Escape');
    expect(useUpdates.getState().dialog).toBe(true);
    act(() => useUpdates.setState({ progress: 0.425 }));
    expect($('.update-progress').textContent).toBe('Downloading… 43%');
    expect($('.update-bar > div').getAttribute('style')).toContain('42.5%');
  });

  it('a failed download stays open with the error and its detail', async () => {
    backEnd({ update_install: rejected({ code: 'network', message: 'x', detail: 'reset by peer' }) });
    await render(<UpdateDialog />);
    submit();
    await settle();
    expect(useUpdates.getState().phase).toBe('idle');
    expect($('.modal .notice.error').textContent).toMatch(/: reset by peer$/);
    expect(useUpdates.getState().dialog).toBe(true);
  });

  it('when ready: the pill reads Restart, the dialog offers only Later and Restart now', async () => {
    const be = backEnd({ update_restart: HOLD });
    useUpdates.setState({ phase: 'ready' });
    await render(
      <>
        <UpdatePill />
        <UpdateDialog />
      </>,
    );
    expect($('.update-pill').textContent).toBe('Restart');
    expect($$('.modal-foot button').map((b) => b.textContent)).toEqual(['Later', 'Restart now']);
    submit();
    await settle();
    expect(be.calls.map((c) => c.cmd)).toContain('update_restart');
    expect(useUpdates.getState().phase).toBe('restarting');
    expect($('.update-progress').textContent).toBe('Restarting…');
  });
});
