import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { $, $$, key, mouse, render } from '../test/render';
import { ContextMenu } from './ContextMenu';
import { toastError, withToast } from './toast';
import { Toasts } from './Toasts';

beforeEach(() => {
  useUi.setState(useUi.getInitialState(), true);
  useVault.setState(useVault.getInitialState(), true);
});

describe('toastError and withToast', () => {
  it.each([
    [{ code: 'not_found', message: 'host not found', detail: null }, 'It no longer exists', undefined],
    [
      { code: 'invalid', message: 'the port must be between 1 and 65535', detail: null },
      'the port must be between 1 and 65535',
      undefined,
    ],
    ['Command nope not found', 'Something went wrong', 'Command nope not found'],
    [{ code: 'io', message: 'x', detail: 'disk full' }, 'Read or write error', 'disk full'],
  ])('%j', (thrown, text, detail) => {
    const error = toastError(thrown);
    expect(error.code).toBe(typeof thrown === 'string' ? 'unknown' : (thrown as { code: string }).code);
    expect(useUi.getState().toasts.map((t) => [t.kind, t.text, t.detail])).toEqual([['error', text, detail]]);
  });

  it('success refreshes the snapshot, then shows the text; failure shows the error and skips the refresh', async () => {
    const { calls } = fakeBackEnd({ vault_snapshot: { ...emptySnapshot, hosts: [{ id: 'h' }] } });
    expect(await withToast(async () => 7, 'Saved')).toBe(7);
    expect(calls.map((c) => c.cmd)).toEqual(['vault_snapshot']);
    expect(useVault.getState().snapshot.hosts).toHaveLength(1);
    expect(await withToast(() => Promise.reject({ code: 'conflict', message: 'changed' }), 'Saved')).toBeUndefined();
    expect(calls).toHaveLength(1);
    expect(useUi.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['success', 'Saved'],
      ['error', 'The file changed on the server'],
    ]);
  });

  it('a click on a toast dismisses it', async () => {
    await render(<Toasts />);
    act(() => useUi.getState().toast('error', 'boom', 'why'));
    expect($('.toast.error .detail')!.textContent).toBe('why');
    act(() => $('.toast')!.click());
    expect($$('.toast')).toHaveLength(0);
  });
});

describe('ContextMenu', () => {
  it('runs an entry after closing, and closes on a press outside or Escape, letting the key through', async () => {
    const onClose = vi.fn();
    const chosen = vi.fn(() => expect(onClose).toHaveBeenCalledTimes(1));
    await render(
      <ContextMenu
        x={10}
        y={10}
        onClose={onClose}
        entries={[
          { label: 'Edit', onSelect: () => {} },
          { label: 'Delete', danger: true, separatorBefore: true, onSelect: chosen },
        ]}
      />,
    );
    expect($$('[role="separator"]')).toHaveLength(1);
    act(() => $$('[role="menuitem"]')[1].click());
    expect(chosen).toHaveBeenCalledTimes(1);
    mouse($('.menu button')!, 'mousedown');
    expect(onClose).toHaveBeenCalledTimes(1);
    mouse(document.body, 'mousedown');
    expect(onClose).toHaveBeenCalledTimes(2);
    const below = vi.fn();
    document.body.addEventListener('keydown', below);
    key(document.body, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(below).toHaveBeenCalled();
  });
});

describe('a toast naming what came from outside', () => {
  it.each(OUTSIDE_TEXTS)('shows %s as an escape, in its text and its detail', async (_what, text, shown) => {
    await render(<Toasts />);
    act(() => useUi.getState().toast('error', `${text}: refused`, `server said ${text}`));
    expect([$('.toast-main > div').textContent, $('.toast .detail').textContent]).toEqual([
      `${shown}: refused`,
      `server said ${shown}`,
    ]);
  });
});
