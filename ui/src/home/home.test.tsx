import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { openChangeEmail } from '../cloud';
import { emptySnapshot, useVault } from '../stores/vault';
import { useUi } from '../stores/ui';
import { $, $$, render } from '../test/render';
import { HomeView } from './HomeView';

describe('HomeView', () => {
  it('marks no sidebar entry once a page without one is opened from elsewhere', async () => {
    useVault.setState({ loaded: true, snapshot: { ...emptySnapshot } });
    useUi.setState({ active: 'home', view: 'hosts' });
    await render(<HomeView />);
    const hosts = $<HTMLButtonElement>('.nav-item[data-view="hosts"]');
    act(() => hosts.focus());
    act(() => openChangeEmail());
    expect(useUi.getState().view).toBe('cloud');
    expect($$('.nav-item.active')).toEqual([]);
    expect(document.activeElement).not.toBe(hosts);
  });
});
