import { useT } from '../i18n';
import { useVault } from '../stores/vault';
import type { ImportSourceRecord } from './steps';

// The hosts other programs hold, one button per source. The import dialog
// each button opens comes with the import module; until then they stand
// disabled.
export function SetupImportStep({ sources }: { sources: ImportSourceRecord[] }) {
  const t = useT();
  const hosts = useVault((s) => s.snapshot.hosts.length);
  const fresh = (source: ImportSourceRecord) => source.hosts.filter((host) => host.exists === false).length;
  const n = sources.reduce((sum, source) => sum + fresh(source), 0);
  return (
    <>
      <div className="setup-head">
        <h1>{t('setup.import.title')}</h1>
        <p>{t('setup.import.text', { n })}</p>
        {hosts > 0 && <p className="setup-import-done">{t('setup.import.done', { hosts: t('hosts.count', { n: hosts }) })}</p>}
      </div>
      <div className="setup-sources">
        {sources.map((source) => (
          <button key={`${source.kind}:${source.location}`} type="button" className="btn setup-source" disabled>
            <span>{t(`import.kind.${source.kind}`)}</span>
            <span className="muted">{[String(fresh(source)), source.location].join(' · ')}</span>
          </button>
        ))}
      </div>
      <p className="dim">{t('setup.import.hint')}</p>
    </>
  );
}
