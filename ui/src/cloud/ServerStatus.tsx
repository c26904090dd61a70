import { RotateCw } from 'lucide-react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import type { CloudCheck } from './check';

// The product's own web domain; any other server is a development one.
export const PRODUCT_DOMAIN = 'kelvo.app';

export function serverLabel(host: string): string {
  const name = host.startsWith('[') ? host.slice(0, host.indexOf(']') + 1) : host.replace(/:\d*$/, '');
  const lower = name.toLowerCase();
  return lower === PRODUCT_DOMAIN || lower.endsWith(`.${PRODUCT_DOMAIN}`) ? PRODUCT_DOMAIN : 'dev';
}

export function ServerStatus({ check, checking, recheck }: CloudCheck) {
  const t = useT();
  const state = check === null ? 'checking' : check.online ? 'online' : 'offline';
  const dot = { checking: 'connecting', online: 'connected', offline: 'closed' }[state];
  return (
    <div className={classNames('server-status', state)} role="status" data-testid="server-status" data-state={state}>
      <span className={classNames('dot', dot)} />
      <div className="server-status-main">
        <div className="server-status-title">
          <span>{t(`cloud.server.${state}`)}</span>
          {check && check.host !== '' && (
            <span className="server-label mono">
              <span className="bracket">[</span>
              {serverLabel(check.host)}
              <span className="bracket">]</span>
            </span>
          )}
        </div>
        {state === 'offline' && <div className="server-status-hint">{t('cloud.server.offline.hint')}</div>}
      </div>
      {state !== 'online' && (
        <button
          type="button"
          className="btn ghost icon small"
          title={t('cloud.server.recheck')}
          aria-label={t('cloud.server.recheck')}
          disabled={checking}
          onClick={recheck}
        >
          <RotateCw size={14} className={classNames(checking && 'spin')} />
        </button>
      )}
    </div>
  );
}
