import { beforeEach, describe, expect, it } from 'vitest';
import { useSettings } from '../stores/settings';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { newTabState, useUi } from '../stores/ui';
import { runAppAction } from './actions';
import { onShortcutKey, shortcutAction } from './shortcuts';

const ctrl = { ctrlKey: true, altKey: false, metaKey: false, shiftKey: false };

beforeEach(() => {
  useUi.setState(useUi.getInitialState(), true);
  useSettings.getState().set({ fontSize: 13 });
});

describe('shortcuts', () => {
  it.each([
    [{ ...ctrl, shiftKey: true, code: 'KeyT' }, 'new_tab'],
    [{ ...ctrl, code: 'KeyT' }, undefined],
    [{ ...ctrl, shiftKey: true, altKey: true, code: 'KeyT' }, undefined],
    [{ ...ctrl, shiftKey: true, metaKey: true, code: 'KeyT' }, undefined],
    [{ ...ctrl, ctrlKey: false, shiftKey: true, code: 'KeyT' }, undefined],
    [{ ...ctrl, code: 'Equal' }, 'font_bigger'],
    [{ ...ctrl, shiftKey: true, code: 'Equal' }, undefined],
    [{ ...ctrl, code: 'Digit0' }, 'font_reset'],
    [{ ...ctrl, shiftKey: true, code: 'Tab' }, 'prev_tab'],
    [{ ...ctrl, code: 'Comma' }, 'settings'],
    // By the physical key: a Russian layout's "Е" on KeyT still opens a tab.
    [{ ...ctrl, shiftKey: true, code: 'KeyT', key: 'Е' }, 'new_tab'],
    [{ ...ctrl, code: 'toString' }, undefined],
  ])('%j → %s', (event, action) => {
    expect(shortcutAction(event)).toBe(action);
  });

  it('a shortcut in the capture phase runs and never reaches the focused widget', () => {
    const terminal = document.createElement('textarea');
    document.body.append(terminal);
    const seen: string[] = [];
    terminal.addEventListener('keydown', (e) => seen.push(e.code));
    window.addEventListener('keydown', onShortcutKey, true);
    try {
      const send = (init: KeyboardEventInit) => {
        const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        terminal.dispatchEvent(event);
        return event.defaultPrevented;
      };
      expect(send({ ctrlKey: true, code: 'Equal', key: '=' })).toBe(true);
      expect(send({ ctrlKey: true, code: 'KeyC', key: 'c' })).toBe(false);
      expect(seen).toEqual(['KeyC']);
      expect(useSettings.getState().fontSize).toBe(14);
    } finally {
      window.removeEventListener('keydown', onShortcutKey, true);
      terminal.remove();
    }
  });
});

describe('runAppAction', () => {
  const ui = () => useUi.getState();

  it('on the home view: close_tab, find and clear do nothing; snippets opens the page', () => {
    const before = ui();
    for (const id of ['close_tab', 'find', 'clear', 'files', 'no_such_action', 42]) runAppAction(id);
    expect(ui()).toBe(before);
    runAppAction('snippets');
    expect(ui()).toMatchObject({ active: 'home', view: 'snippets' });
  });

  it('files on a local tab does nothing; on a host tab it toggles', () => {
    ui().addTab(newTabState(LOCAL_HOST_ID, 'Local', true));
    runAppAction('files');
    expect(ui().tabs[0].files).toBe(false);
    ui().addTab(newTabState('host-1', 'web', false));
    runAppAction('files');
    runAppAction('find');
    runAppAction('snippets');
    expect(ui().tabs[1]).toMatchObject({ files: true, searchOpen: true, side: 'snippets' });
    runAppAction('snippets');
    expect(ui().tabs[1].side).toBeNull();
  });

  it('close_tab closes the editor first, then the tab, then the new-tab page', () => {
    ui().addTab({ ...newTabState('host-1', 'web', false), editor: { path: '/a', name: 'a' } });
    const id = ui().active;
    runAppAction('close_tab');
    expect(ui().tabs[0]).toMatchObject({ id, editor: null });
    runAppAction('close_tab');
    expect(ui().tabs).toEqual([]);
    runAppAction('new_tab');
    runAppAction('close_tab');
    expect(ui()).toMatchObject({ newTab: false, active: 'home' });
  });

  it('new_host opens the panel for a new host on the hosts page; font actions bump the size', () => {
    useUi.setState({ view: 'keychain', active: 'new', newTab: true });
    runAppAction('new_host');
    expect(ui()).toMatchObject({ active: 'home', view: 'hosts', hostPanel: { mode: 'new', groupId: null } });
    runAppAction('font_smaller');
    expect(useSettings.getState().fontSize).toBe(12);
    runAppAction('font_reset');
    expect(useSettings.getState().fontSize).toBe(13);
  });
});
