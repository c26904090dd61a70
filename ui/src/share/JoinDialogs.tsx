import { useState } from 'react';
import { useT } from '../i18n';
import { ConfirmDialog, Modal } from '../kit';
import { setSharing } from './SharingSettings';
import type { SocketFactory } from './guest_session';
import { openGuestSocket } from './guest_socket';
import { openGuest, useInvite } from './join';

// An invitation that came while sharing was off: turn it on and join, or drop it.
export function GuestDialog({ openSocket = openGuestSocket }: { openSocket?: SocketFactory }) {
  const t = useT();
  const pending = useInvite((s) => s.pending);
  if (pending === null) return null;
  const drop = () => useInvite.getState().set(null);
  const enable = () => {
    setSharing(true);
    drop();
    openGuest(pending, openSocket);
  };
  return (
    <ConfirmDialog
      title={t('sharing.off.title')}
      text={t('sharing.off.text')}
      confirmLabel={t('sharing.off.enable')}
      onClose={drop}
      onConfirm={enable}
    />
  );
}

// From the new-tab page: a pasted invitation, joined whatever the setting says.
export function JoinDialog({ onClose }: { onClose(): void }) {
  const t = useT();
  const [text, setText] = useState('');
  const submit = () => {
    if (text.trim() !== '' && openGuest(text)) onClose();
  };
  return (
    <Modal
      title={t('join.title')}
      onClose={onClose}
      onSubmit={submit}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={text.trim() === ''}>
            {t('join.action')}
          </button>
        </>
      }
    >
      <label className="field">
        <span className="field-label">{t('join.label')}</span>
        <input
          className="mono"
          data-autofocus
          data-testid="join-link"
          value={text}
          placeholder="https://…/s/…#…"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          onChange={(e) => setText(e.target.value)}
        />
        <span className="field-hint">{t('join.hint')}</span>
      </label>
    </Modal>
  );
}
