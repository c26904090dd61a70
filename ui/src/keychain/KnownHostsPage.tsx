import { ShieldCheck } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api, type KnownHost } from '../api';
import { formatDate, useT } from '../i18n';
import { ConfirmDialog, EmptyState, toastError } from '../kit';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { knownHostText, sortKnownHosts } from './logic';

export function KnownHostsPage() {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const [list, setList] = useState<KnownHost[] | null>(null);
  const [forget, setForget] = useState<KnownHost | null>(null);

  const load = useCallback(async () => {
    try {
      setList(sortKnownHosts(await api.knownHosts()));
    } catch (thrown) {
      toastError(thrown);
      setList([]);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const confirmForget = async (entry: KnownHost) => {
    setForget(null);
    try {
      await api.knownHostForget(entry.host, entry.port);
      useUi.getState().toast('success', t('known.forgotten'));
    } catch (thrown) {
      toastError(thrown);
    }
    await load();
  };

  return (
    <section className="page" data-testid="known-hosts-page">
      <header className="page-head">
        <h1>{t('known.title')}</h1>
        <div className="grow" />
      </header>
      <div className="page-body scroll">
        <p className="muted lead">{t('known.text')}</p>
        {list !== null &&
          (list.length === 0 ? (
            <EmptyState icon={<ShieldCheck size={24} />} text={t('known.empty')} />
          ) : (
            <table className="table known-table">
              <thead>
                <tr>
                  <th>{t('known.host')}</th>
                  <th>{t('known.algorithm')}</th>
                  <th>{t('known.fingerprint')}</th>
                  <th>{t('known.added')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {list.map((entry) => (
                  <tr key={`${entry.host}:${entry.port}:${entry.algorithm}`} data-testid="known-host">
                    <td>{knownHostText(entry)}</td>
                    <td>{entry.algorithm}</td>
                    <td className="mono selectable" title={entry.fingerprint}>
                      {entry.fingerprint}
                    </td>
                    <td>{formatDate(entry.added_at, locale)}</td>
                    <td>
                      <button type="button" className="btn small" onClick={() => setForget(entry)}>
                        {t('known.forget')}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          ))}
      </div>
      {forget && (
        <ConfirmDialog
          danger
          title={t('known.forget.title')}
          text={t('known.forget.text', { host: knownHostText(forget) })}
          confirmLabel={t('known.forget')}
          onClose={() => setForget(null)}
          onConfirm={() => void confirmForget(forget)}
        />
      )}
    </section>
  );
}
