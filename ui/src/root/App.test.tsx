import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../shell/fake_transport';
import type { InvokeEnvelope } from '../shell/envelope';
import { App } from './App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
});

async function mount(answer: (call: InvokeEnvelope) => unknown) {
  const backEnd = fakeBackEnd(answer);
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<App />));
  await act(async () => {});
  return backEnd;
}

const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement;

describe('App', () => {
  it('shows the outcome of the round trip', async () => {
    await mount((call) =>
      call.cmd === 'links_take' ? { type: 'resolve', id: call.id, value: [] } : { type: 'reject', id: call.id, error: 'x' },
    );
    expect(byTestId('status-line').dataset.state).toBe('ok');
    expect(byTestId('status-value').textContent).toBe('[]');
  });

  it('shows a failed round trip with its error text', async () => {
    await mount((call) => ({ type: 'reject', id: call.id, error: 'Command links_take not found' }));
    expect(byTestId('status-line').dataset.state).toBe('error');
    expect(byTestId('status-value').textContent).toBe('Something went wrong');
  });

  it('window buttons reach the shell, and the maximise button follows the window state', async () => {
    const backEnd = await mount((call) => ({
      type: 'resolve',
      id: call.id,
      value: call.cmd === 'plugin:window|is_maximized' ? true : null,
    }));
    const maximize = byTestId('window-maximize');
    expect(maximize.dataset.maximized).toBe('true');
    expect(maximize.title).toBe('Restore');
    expect(byTestId('titlebar').hasAttribute('data-kelvo-drag-region')).toBe(true);
    const before = backEnd.calls.length;
    for (const id of ['window-minimize', 'window-maximize', 'window-close']) {
      await act(async () => byTestId(id).click());
    }
    expect(backEnd.calls.slice(before).map((c) => c.cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
  });

  it('keeps the maximise state when the read fails', async () => {
    await mount((call) => ({ type: 'reject', id: call.id, error: 'Command plugin:window|is_maximized not allowed by ACL' }));
    expect(byTestId('window-maximize').dataset.maximized).toBe('false');
    expect(byTestId('window-maximize').title).toBe('Maximize');
  });
});
