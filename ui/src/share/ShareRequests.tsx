// What a shared tab shows the host over its terminal: a guest's request for the
// keyboard, the guest who types, and the typist's name at the cursor.
import type { Terminal } from '@xterm/xterm';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useVault } from '../stores/vault';
import { CursorBadge } from './CursorBadge';
import { denyKeyboard, giveKeyboard, takeKeyboardBack, toneOf, useShares } from './host';
import { namedGuests } from './SharePanel';

export function ShareRequests({ tabId }: { tabId: string }) {
  const t = useT();
  const share = useShares((s) => s.shares[tabId]);
  if (!share) return null;
  const asking = share.guests.find((g) => g.asking);
  const typing = share.control !== 0 ? share.guests.find((g) => g.id === share.control) : undefined;
  if (!asking && !typing) return null;
  return (
    <div className={classNames('share-bar', asking && 'asking')} role="status" data-testid="share-bar">
      {asking ? (
        <>
          <div className="share-bar-text">
            <b>{t('share.asks', { name: asking.name })}</b>
            <span>{t('share.asks.hint')}</span>
          </div>
          <button type="button" className="btn small" onClick={() => denyKeyboard(tabId, asking.id)}>
            {t('share.deny')}
          </button>
          <button
            type="button"
            className="btn small primary"
            data-testid="share-allow"
            onClick={() => giveKeyboard(tabId, asking.id)}
          >
            {t('share.allow')}
          </button>
        </>
      ) : (
        <>
          <div className="share-bar-text">
            <b>{t('share.guest_types', { name: typing!.name })}</b>
          </div>
          <button type="button" className="btn small" data-testid="share-take" onClick={() => takeKeyboardBack(tabId)}>
            {t('share.take')}
          </button>
        </>
      )}
    </div>
  );
}

// While a named guest watches: the host's own name at the cursor when it types, else the guest's.
export function ShareCursor({ tabId, term }: { tabId: string; term: Terminal }) {
  const share = useShares((s) => s.shares[tabId]);
  const email = useVault((s) => s.snapshot.cloud?.email ?? '');
  if (!share || namedGuests(share).length === 0) return null;
  const name = share.control === 0 ? email || share.hostName : (share.guests.find((g) => g.id === share.control)?.name ?? '');
  return <CursorBadge term={term} name={name} tone={toneOf(share.control)} />;
}
