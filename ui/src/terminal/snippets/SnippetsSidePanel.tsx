// The snippets beside a terminal: insert one on the command line or run it.
import { X } from 'lucide-react';
import { useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { useSettings } from '../../stores/settings';
import { useUi, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { sessionOf } from '../registry';
import { escapeClearsOrCloses, groupSnippets, snippetMatches } from './snippets';

export function SnippetsSidePanel({ tab }: { tab: TabState }) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const snippets = useVault((s) => s.snapshot.snippets);
  const [query, setQuery] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  const session = sessionOf(tab.id);
  const connected = tab.status === 'connected';
  const close = () => {
    useUi.getState().patchTab(tab.id, { side: null });
    session?.focus();
  };
  const found = snippets.filter((s) => snippetMatches(s, query));
  return (
    <aside className="snip-side">
      <div className="snip-side-head">
        <span>{t('snippets.title')}</span>
        <button type="button" className="btn ghost icon small" title={t('common.close')} onClick={close}>
          <X size={14} />
        </button>
      </div>
      {snippets.length > 0 && (
        <input
          ref={input}
          className="input"
          placeholder={t('snippets.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={escapeClearsOrCloses(query, setQuery, close)}
        />
      )}
      <div className="snip-side-body">
        {snippets.length === 0 ? (
          <p className="muted">{t('snippets.panel.empty')}</p>
        ) : found.length === 0 ? (
          <p className="muted">{t('snippets.no_results', { query: query.trim() })}</p>
        ) : (
          <>
            {!connected && <p className="muted">{t('snippets.panel.offline')}</p>}
            {groupSnippets(found, locale).map(([pkg, list]) => (
              <section key={pkg}>
                <h4>{pkg === '' ? t('snippets.ungrouped') : pkg}</h4>
                {list.map((s) => (
                  <div key={s.id} className="snip-card">
                    <div className="snip-name">{s.name}</div>
                    {s.description && <div className="snip-desc">{s.description}</div>}
                    <pre className="snip-script">{s.script}</pre>
                    <div className="snip-actions">
                      <button
                        type="button"
                        className="btn small"
                        disabled={!connected}
                        title={t('snippets.insert.hint')}
                        onClick={() => session?.insert(s.script ?? '')}
                      >
                        {t('snippets.insert')}
                      </button>
                      <button
                        type="button"
                        className="btn small primary"
                        disabled={!connected}
                        title={t('snippets.run.hint')}
                        onClick={() => session?.run(s.script ?? '')}
                      >
                        {t('snippets.run')}
                      </button>
                    </div>
                  </div>
                ))}
              </section>
            ))}
          </>
        )}
      </div>
    </aside>
  );
}
