import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettings } from '../../stores/settings';
import { newTabState, useUi } from '../../stores/ui';
import { emptySnapshot, useVault } from '../../stores/vault';
import { fakeBackEnd } from '../../test/fake_transport';
import { OUTSIDE_TEXTS } from '../../test/outside_texts';
import { hostRecord } from '../../test/records';
import { $, render } from '../../test/render';
import { resetRegistryForTests } from '../registry';
import { ConnectionProgress, RunGroupView } from './ConnectionProgress';

beforeEach(() => {
  useSettings.getState().set({ locale: 'en', tips: false });
  fakeBackEnd({}, { otherwise: null });
  useUi.setState({ tabs: [], active: 'home' });
});
afterEach(() => resetRegistryForTests());

describe('a connecting tab', () => {
  it.each(OUTSIDE_TEXTS)("shows %s in a saved host's title and address as an escape", async (_what, text, shown) => {
    const host = hostRecord({
      id: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa',
      label: `web ${text}`,
      address: `${text}.example`,
      auth: { kind: 'inline', username: `ad${text}`, has_password: false, key_id: null },
    });
    useVault.setState({ loaded: true, snapshot: { ...emptySnapshot, hosts: [host] } });
    const tab = newTabState(host.id, 'web', false);
    await render(
      <>
        <ConnectionProgress tab={tab} active onDone={() => {}} />
        <RunGroupView tabs={[tab]} active={tab.id} />
      </>,
    );
    const seen = {
      address: $('.conn-address').textContent,
      stage: $('.conn-status-title').textContent,
      run: $('.run-row-title').textContent,
    };
    expect(seen).toEqual({
      address: expect.stringContaining(`ad${shown}@${shown}.example`),
      stage: expect.stringContaining(`${shown}.example`),
      run: `web ${shown}`,
    });
  });
});
