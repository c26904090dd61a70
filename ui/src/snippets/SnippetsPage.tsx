// The home view's snippets: find, make, edit, delete and run them, and save
// the commands used most often as new ones.
import { History, Pencil, Play, Plus, SquareTerminal, Trash2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { api, type FrequentCommand, type Snippet } from '../api';
import { useT } from '../i18n';
import { ConfirmDialog, EmptyState, TipCard, classNames, withToast } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { groupSnippets, snippetMatches } from '../terminal';
import { RunSnippetPanel } from './RunSnippetPanel';
import { scriptLines } from './run_plan';
import { SnippetEditor } from './SnippetEditor';

export const HISTORY_LIMIT = 40;
export const HISTORY_SHOWN = 6;

// What the page reads of a frequent command.
type Frequent = Pick<FrequentCommand, 'command' | 'count'>;

// The most used commands, fetched again whenever the snippet list changes; an
// answer that comes after the page closed is dropped.
function useFrequent(snippets: Snippet[]): Frequent[] {
  const [frequent, setFrequent] = useState<Frequent[]>([]);
  useEffect(() => {
    let gone = false;
    api.historyFrequent(HISTORY_LIMIT).then(
      (list) => !gone && setFrequent(list),
      () => !gone && setFrequent([]),
    );
    return () => {
      gone = true;
    };
  }, [snippets]);
  return frequent;
}

export function offeredCommands(frequent: Frequent[], snippets: Snippet[], query: string): Frequent[] {
  const scripts = new Set(snippets.map((s) => s.script.trim()));
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  return frequent.filter((f) => !scripts.has(f.command.trim()) && words.every((w) => f.command.toLowerCase().includes(w)));
}

type Editing = { snippet: Snippet | null; script?: string };

export function SnippetsPage() {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const snapshot = useVault((s) => s.snapshot);
  const snippets = snapshot.snippets;
  const [query, setQuery] = useState('');
  const [editing, setEditing] = useState<Editing | null>(null);
  const [deleting, setDeleting] = useState<Snippet | null>(null);
  const [running, setRunning] = useState<Snippet | null>(null);
  const [more, setMore] = useState(false);
  const frequent = useFrequent(snippets);
  const startupCount = (id: string) => snapshot.hosts.filter((h) => h.startup_snippet_id === id).length;

  const found = snippets.filter((s) => snippetMatches(s, query));
  const offered = offeredCommands(frequent, snippets, query);
  const shown = more ? offered : offered.slice(0, HISTORY_SHOWN);
  const newButton = (
    <button type="button" className="btn primary" onClick={() => setEditing({ snippet: null })}>
      <Plus size={15} /> {t('snippets.new')}
    </button>
  );

  let body: ReactNode;
  if (snippets.length === 0) {
    body = (
      <EmptyState
        icon={<SquareTerminal size={24} />}
        title={t('snippets.empty.title')}
        text={t('snippets.empty.text')}
        action={newButton}
      />
    );
  } else if (found.length === 0) {
    body = offered.length === 0 && <EmptyState text={t('snippets.no_results', { query: query.trim() })} />;
  } else {
    body = groupSnippets(found, locale).map(([pkg, list]) => (
      <section key={pkg} className="snip-group">
        <h3 className="section-title">
          {pkg === '' ? t('snippets.ungrouped') : pkg} <span className="muted">{list.length}</span>
        </h3>
        {list.map((s) => {
          const lines = scriptLines(s.script);
          const startup = startupCount(s.id);
          const remembered = s.targets?.length ?? 0;
          return (
            <div key={s.id} className="snip-item" data-snippet={s.id}>
              <div className="snip-item-head">
                <SquareTerminal size={16} />
                <span className="snip-name">{s.name}</span>
                {lines > 1 && <span className="chip">{t('snippets.lines', { n: lines })}</span>}
                {startup > 0 && <span className="chip accent">{t('snippets.startup_for', { n: startup })}</span>}
                <div className="grow" />
                <button
                  type="button"
                  className={classNames('btn small snip-run-open', running?.id === s.id && 'pressed')}
                  aria-pressed={running?.id === s.id}
                  title={t('run.hint')}
                  onClick={() => setRunning(running?.id === s.id ? null : s)}
                >
                  <Play size={13} /> {t('run.open')}
                  {remembered > 0 && <span className="count">{remembered}</span>}
                </button>
                <button
                  type="button"
                  className="btn ghost icon small"
                  title={t('common.edit')}
                  onClick={() => setEditing({ snippet: s })}
                >
                  <Pencil size={14} />
                </button>
                <button type="button" className="btn ghost icon small" title={t('common.delete')} onClick={() => setDeleting(s)}>
                  <Trash2 size={14} />
                </button>
              </div>
              {s.description !== '' && <div className="snip-desc">{s.description}</div>}
              <pre className="snip-script">{s.script.trimEnd()}</pre>
            </div>
          );
        })}
      </section>
    ));
  }

  return (
    <section className="page snippets-page">
      <header className="page-head">
        <h1>{t('snippets.title')}</h1>
        <div className="grow" />
        <input
          className="input search"
          placeholder={t('snippets.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && query !== '') {
              e.preventDefault();
              e.stopPropagation();
              setQuery('');
            }
          }}
        />
        {newButton}
      </header>
      <div className="page-split">
        <div className="page-body scroll">
          {snippets.length > 0 && (
            <TipCard id="snippets" title={t('tip.snippets.title')}>
              {t('tip.snippets.text')}
            </TipCard>
          )}
          {body}
          {offered.length > 0 && (
            <section className="snip-history">
              <h3 className="section-title">
                <History size={14} /> {t('snippets.history.title')}
              </h3>
              <p className="muted">{t('snippets.history.hint')}</p>
              {shown.map((f) => (
                <div key={f.command} className="snip-history-row">
                  <code>{f.command}</code>
                  <span className="chip">{t('snippets.history.count', { n: f.count })}</span>
                  <div className="grow" />
                  <button type="button" className="btn small" onClick={() => setEditing({ snippet: null, script: f.command })}>
                    {t('snippets.history.add')}
                  </button>
                </div>
              ))}
              {!more && offered.length > HISTORY_SHOWN && (
                <button type="button" className="btn ghost small" onClick={() => setMore(true)}>
                  {t('snippets.history.more')}
                </button>
              )}
            </section>
          )}
        </div>
        {running && <RunSnippetPanel key={running.id} snippet={running} onClose={() => setRunning(null)} />}
      </div>
      {editing && <SnippetEditor snippet={editing.snippet} script={editing.script} onClose={() => setEditing(null)} />}
      {deleting && (
        <ConfirmDialog
          danger
          title={t('snippet.delete.title')}
          text={t(startupCount(deleting.id) > 0 ? 'snippet.delete.startup' : 'snippet.delete.text', { name: deleting.name })}
          confirmLabel={t('common.delete')}
          onClose={() => setDeleting(null)}
          onConfirm={() => {
            const gone = deleting;
            setDeleting(null);
            void withToast(() => api.snippetDelete(gone.id), t('snippet.deleted'));
          }}
        />
      )}
    </section>
  );
}
