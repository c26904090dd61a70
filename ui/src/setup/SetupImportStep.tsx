import { useState } from 'react';
import type { ImportSource } from '../api';
import { ImportDialog } from '../hosts';
import { useT, visibleName } from '../i18n';
import { useVault } from '../stores/vault';

// The hosts other programs hold, one button per source; each opens the import
// dialog on that source.
export function SetupImportStep({ sources }: { sources: ImportSource[] }) {
  const t = useT();
  const hosts = useVault((s) => s.snapshot.hosts.length);
  const fresh = (source: ImportSource) => source.hosts.filter((host) => host.exists === false).length;
  const n = sources.reduce((sum, source) => sum + fresh(source), 0);
  const [open, setOpen] = useState<ImportSource | null>(null);
  return (
    <>
      <div className="setup-head">
        <h1>{t('setup.import.title')}</h1>
        <p>{t('setup.import.text', { n })}</p>
        {hosts > 0 && <p className="setup-import-done">{t('setup.import.done', { hosts: t('hosts.count', { n: hosts }) })}</p>}
      </div>
      <div className="setup-sources">
        {sources.map((source) => (
          <button
            key={`${source.kind}:${source.location}`}
            type="button"
            className="btn setup-source"
            onClick={() => setOpen(source)}
          >
            <span>{t(`import.kind.${source.kind}`)}</span>
            <span className="muted">{[String(fresh(source)), visibleName(source.location)].join(' · ')}</span>
          </button>
        ))}
      </div>
      <p className="dim">{t('setup.import.hint')}</p>
      {open && <ImportDialog initial={open} onClose={() => setOpen(null)} />}
    </>
  );
}
