import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { $, render } from '../test/render';
import { encodeLinkKey } from './frames';
import { GuestDialog } from './JoinDialogs';
import type { GuestSocket } from './guest_socket';
import { joinInvitation, useInvite } from './join';
import { setSharing, SharingSettings } from './SharingSettings';
import { settle } from '../test/settle';

const link = `kelvo://join/AbCdEfGhIjKlMnOpQr_-09#${encodeLinkKey(new Uint8Array(32))}`;

class IdleSocket {
  readyState = 0;
  binaryType = 'blob';
  close() {}
  send() {}
}

beforeEach(() => {
  fakeBackEnd({ share_join: { socket: 'wss://x/guest' } }, { otherwise: null });
  useSettings.getState().set({ sharing: false, locale: 'en' });
  useVault.setState({ snapshot: { ...emptySnapshot } });
  useUi.setState({ guests: [], toasts: [] });
  useInvite.getState().set(null);
});

describe('sharing settings and the invitation dialog', () => {
  it('turns sharing on from the dialog and joins; switching off closes the guest tab', async () => {
    joinInvitation(link);
    await render(<GuestDialog openSocket={() => new IdleSocket() as unknown as GuestSocket} />);
    expect(document.body.textContent).toContain('Shared sessions are off');
    await act(async () => {
      $('button[type=submit]').click();
    });
    expect(useSettings.getState().sharing).toBe(true);
    expect(useInvite.getState().pending).toBeNull();
    expect(useUi.getState().guests.map((g) => g.room)).toEqual(['AbCdEfGhIjKlMnOpQr_-09']);
    setSharing(false);
    expect(useUi.getState().guests).toEqual([]);
  });

  it('without WebRTC the direct check fails at once and says why', async () => {
    useSettings.getState().set({ sharing: true });
    const saved = globalThis.RTCPeerConnection;
    // @ts-expect-error the web view of the desktop window has none
    delete globalThis.RTCPeerConnection;
    try {
      await render(<SharingSettings />);
      await settle();
      expect(document.body.textContent).toContain('unavailable');
      expect(document.body.textContent).toContain('its web view has no WebRTC');
    } finally {
      if (saved) globalThis.RTCPeerConnection = saved;
    }
  });
});
