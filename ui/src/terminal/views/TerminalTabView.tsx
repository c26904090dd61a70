// One terminal tab: the pane holding the widget of the tab's controller, with
// everything layered on it.
import { Check, ChevronDown, ChevronUp, Loader2, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText, useT, visibleName, visibleText } from '../../i18n';
import { classNames, dropTarget, shortcutHint, TipCard, useDrag } from '../../kit';
import { contributeDrop } from '../contributions';
import { ContributedViews } from './ContributedViews';
import { TerminalDemo } from './TerminalDemo';
import { isLocalTab } from '../../stores/hosts';
import { useSettings } from '../../stores/settings';
import { useUi, type TabState } from '../../stores/ui';
import { isDarkTheme, terminalColors } from '../../theme';
import type { AppError, PromptReply } from '../../api';
import { PasswordOfferPopup, PasswordSaveDialog } from '../passwords/PasswordViews';
import { usePasswordOffers, usePasswordSaves } from '../passwords/offers';
import { ConnectionProgress, editHost, FailedAttemptLog, useHost } from '../progress/ConnectionProgress';
import { disposeTab, sessionOf } from '../registry';
import { SnippetsSidePanel } from '../snippets/SnippetsSidePanel';
import { StatsBar, useSessionStats } from '../stats/StatsViews';
import { GhostText, SuggestionPopup } from '../suggest/SuggestionViews';
import { useSuggestions } from '../suggest/suggester';
import { PromptDialog } from './PromptDialog';

export const LOCAL_INTRO_READY_MS = 420;
export const LOCAL_INTRO_FADE_MS = 220;
export const RUN_DONE_MS = 2400;

export async function fontReady(size: number, family: string): Promise<void> {
  try {
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    if (!fonts) return;
    await fonts.load(`${size}px "${family}"`);
    await fonts.ready;
  } catch {
    // A font that does not load leaves the fallback stack.
  }
}

export function TerminalTabView({ tab, active }: { tab: TabState; active: boolean }) {
  const t = useT();
  const host = useRef<HTMLDivElement>(null);
  const local = isLocalTab(tab);
  const hostRecord = useHost(tab.hostId);
  const [card, setCard] = useState(!local);
  const [intro, setIntro] = useState(local);
  const settings = useSettings();
  const session = sessionOf(tab.id);
  const suggesting = useSuggestions((s) => tab.id in s.byTab);
  const offering = usePasswordOffers((s) => tab.id in s.byTab);
  const saveRequest = usePasswordSaves((s) => s.byTab[tab.id] ?? null);
  const live = session?.liveSessionId ?? null;
  const stats = useSessionStats(tab.status === 'connected' && !local ? live : null, active);

  useEffect(() => {
    const element = host.current;
    if (!element || !session) return;
    let gone = false;
    void fontReady(useSettings.getState().fontSize, useSettings.getState().fontFamily).then(() => {
      if (!gone) session.mount(element);
    });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => session.refit());
    observer?.observe(element);
    return () => {
      gone = true;
      observer?.disconnect();
    };
  }, [session]);

  // Before the pane is drawn, so it never shows a scheme held back while hidden.
  useLayoutEffect(() => {
    if (active) session?.shown();
  }, [active, session]);

  const dropKey = `term:${tab.id}`;
  const dragOver = useDrag((s) => s.over === dropKey);
  const covered = card || !!tab.prompt || tab.searchOpen || tab.side !== null || tab.files || tab.editor !== null;
  useEffect(() => {
    if (active && !covered && session) {
      session.refit();
      session.focus();
    }
  }, [active, covered, tab.status, session]);

  const onReply = useCallback(
    (reply: PromptReply) => {
      session?.reply(reply);
      if (!card) session?.focus();
    },
    [session, card],
  );
  const hideCard = useCallback(() => setCard(false), []);
  const hideIntro = useCallback(() => setIntro(false), []);

  const colors = terminalColors(settings.termTheme, isDarkTheme(settings.theme), settings.cursorColor);
  return (
    <div
      className="term-tab term-pane"
      hidden={!active}
      aria-hidden={!active}
      data-tab={tab.id}
      data-status={tab.status}
      style={{ background: colors.background }}
    >
      <RunDoneBadge state={tab.runState} />
      <ContributedViews place="top" tab={tab} active={active} controller={session} />
      <div className="term-main">
        <div
          className={classNames('term-wrap', dragOver && 'drop-over')}
          ref={dropTarget<{ kind?: string; paths?: string[] }>({
            key: dropKey,
            accepts: (p) => p?.kind === 'files' && tab.status === 'connected' && !tab.files && tab.editor === null && !card,
            drop: (p) => session && void contributeDrop(tab, session, p.paths ?? []),
          })}
        >
          {dragOver && <div className="term-drop-label">{t(local ? 'term.drop.paths' : 'term.drop.upload')}</div>}
          <div
            className="term-host"
            ref={host}
            onContextMenu={(e) => e.preventDefault()}
            onMouseDown={(e) => {
              // The padding around the widget belongs to the terminal too.
              if (e.target !== e.currentTarget) return;
              e.preventDefault();
              session?.focus();
            }}
          />
          <ContributedViews place="widget" tab={tab} active={active} controller={session} />
          {suggesting && active && (
            <>
              <GhostText tab={tab} />
              <SuggestionPopup tab={tab} />
            </>
          )}
          {offering && active && !suggesting && <PasswordOfferPopup tab={tab} />}
          {saveRequest && <PasswordSaveDialog key={JSON.stringify(saveRequest)} tab={tab} />}
        </div>
        {tab.side === 'snippets' && <SnippetsSidePanel tab={tab} />}
      </div>
      {settings.serverStats && settings.statsBar && tab.status === 'connected' && !local && <StatsBar stats={stats} />}
      {tab.searchOpen && <TerminalSearchBar tab={tab} />}
      {active && tab.status === 'connected' && !local && !tab.files && tab.editor === null && (
        <TipCard id="terminal" className="tip-float term-tip" title={t('tip.terminal.title')} art={<TerminalDemo />}>
          {t('tip.terminal.text', {
            files: shortcutHint('files'),
            snippets: shortcutHint('snippets'),
            find: shortcutHint('find'),
          })}
        </TipCard>
      )}
      <ContributedViews place="cover" tab={tab} active={active} controller={session} />
      {card && <ConnectionProgress tab={tab} active={active} onDone={hideCard} />}
      {intro && <LocalIntro tab={tab} onDone={hideIntro} />}
      {!card && !local && tab.status === 'connecting' && !tab.prompt && (
        <div className="term-connecting" data-testid="term-connecting">
          <Loader2 size={14} className="spin" />
          <span>{t(`term.stage.${tab.stage ?? 'connecting'}`, { host: visibleName(hostRecord?.address ?? tab.title) })}</span>
          <button type="button" className="btn small" onClick={() => session?.cancelConnecting()}>
            {t('term.cancel')}
          </button>
        </div>
      )}
      {!card && tab.status === 'closed' && !tab.reconnect && <FailedAttemptLog tab={tab} />}
      {!card && tab.status === 'closed' && <ClosedView tab={tab} />}
      {active && tab.prompt && <PromptDialog key={tab.prompt.id} prompt={tab.prompt.prompt} onReply={onReply} />}
    </div>
  );
}

export function RunDoneBadge({ state }: { state: TabState['runState'] }) {
  const t = useT();
  const previous = useRef(state);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const was = previous.current;
    previous.current = state;
    if (was === 'running' && state === 'done') {
      setShown(true);
      const timer = setTimeout(() => setShown(false), RUN_DONE_MS);
      return () => clearTimeout(timer);
    }
  }, [state]);
  if (!shown) return null;
  return (
    <div className="run-done" role="status">
      <Check size={14} /> {t('run.done')}
    </div>
  );
}

export function LocalIntro({ tab, onDone }: { tab: TabState; onDone(): void }) {
  const t = useT();
  const [ready, setReady] = useState(false);
  const [fading, setFading] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setReady(true), LOCAL_INTRO_READY_MS);
    return () => clearTimeout(timer);
  }, []);
  useEffect(() => {
    if (!ready || tab.status === 'connecting') return;
    setFading(true);
    const timer = setTimeout(onDone, LOCAL_INTRO_FADE_MS);
    return () => clearTimeout(timer);
  }, [ready, tab.status, onDone]);
  return (
    <div className={classNames('local-intro', fading && 'leaving')} data-testid="local-intro">
      <div className="local-intro-mark" aria-hidden="true">
        <span className="local-intro-chevron">›</span>
        <span className="local-intro-cursor" />
      </div>
      <div className="local-intro-title">{t('local.this_pc')}</div>
    </div>
  );
}

export function reconnectSeconds(at: number, now: number): number {
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export function ReconnectCountdown({ at, attempt }: { at: number; attempt: number }) {
  const t = useT();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  return <span>{t('term.reconnecting_in', { s: reconnectSeconds(at, now), n: attempt })}</span>;
}

const asError = (e: unknown): AppError | null =>
  e && typeof e === 'object' && typeof (e as AppError).code === 'string' ? (e as AppError) : null;

export function ClosedView({ tab }: { tab: TabState }) {
  const t = useT();
  const host = useHost(tab.hostId);
  const local = isLocalTab(tab);
  const closed = tab.closed;
  const session = sessionOf(tab.id);
  if (!closed) return null;
  let title: string;
  let tone = '';
  if (closed.reason === 'exited') {
    title = closed.exit_status ? t('term.closed.exited.status', { status: closed.exit_status }) : t('term.closed.exited');
  } else if (closed.reason === 'user') title = t('term.closed.cancelled');
  else if (closed.reason === 'lost') {
    title = t('term.closed.lost');
    tone = 'warn';
  } else {
    title = t('term.closed.failed');
    tone = 'danger';
  }
  const error = asError(closed.error);
  let detail: React.ReactNode;
  let tooltip: string | undefined;
  if (!local && !host) detail = t('term.host_missing');
  else if (tab.reconnect?.network) detail = t('term.reconnect.network');
  else if (tab.reconnect) detail = <ReconnectCountdown at={tab.reconnect.at} attempt={tab.reconnect.attempt} />;
  else if (tab.gaveUp !== null) detail = t('term.reconnect.gave_up', { n: tab.gaveUp });
  else if (error) detail = visibleText(errorText(error) + (error.detail ? ` — ${error.detail}` : ''));
  else detail = t('term.enter_hint');
  if (typeof detail === 'string') tooltip = detail;
  const hostExists = local || !!host;
  return (
    <div className="term-closed" data-testid="term-closed">
      <div className="term-closed-text">
        <div className={classNames('term-closed-title', tone)}>{title}</div>
        <div className="term-closed-detail" title={tooltip}>
          {detail}
        </div>
      </div>
      <div className="term-closed-actions">
        {tab.reconnect && !tab.reconnect.network && (
          <button type="button" className="btn" onClick={() => session?.stopReconnecting()}>
            {t('term.reconnect.stop')}
          </button>
        )}
        {!local && host && closed.reason === 'failed' && (
          <button type="button" className="btn" onClick={() => editHost(tab)}>
            {t('term.edit_host')}
          </button>
        )}
        {!local && hostExists && (
          <button type="button" className="btn primary" onClick={() => void session?.reconnect()}>
            {t('term.reconnect')}
          </button>
        )}
        <button type="button" className="btn" onClick={() => disposeTab(tab.id)}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}

export function searchCount(index: number, count: number): { current: number; count: number } | null {
  return count > 0 ? { current: index + 1, count } : null;
}

export function TerminalSearchBar({ tab }: { tab: TabState }) {
  const t = useT();
  const session = sessionOf(tab.id);
  const dark = useSettings((s) => isDarkTheme(s.theme));
  const [query, setQuery] = useState('');
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  useEffect(() => {
    if (!session) return;
    const sub = session.search.onDidChangeResults(({ resultIndex, resultCount }) =>
      setResult({ index: resultIndex, count: resultCount }),
    );
    return () => sub.dispose();
  }, [session]);
  const decorations = {
    matchBackground: dark ? '#5a4a2a' : '#ffe2a8',
    matchOverviewRuler: '#f2bd4b',
    activeMatchBackground: '#ff7a45',
    activeMatchColorOverviewRuler: '#ff7a45',
  };
  const find = (text: string, back = false, incremental = false) => {
    if (!session) return;
    if (text === '') {
      session.search.clearDecorations();
      setResult(null);
      return;
    }
    const options = { decorations, incremental };
    if (back) session.search.findPrevious(text, options);
    else session.search.findNext(text, options);
  };
  const close = () => {
    session?.search.clearDecorations();
    useUi.getState().patchTab(tab.id, { searchOpen: false });
    session?.focus();
  };
  const count = result ? searchCount(result.index, result.count) : null;
  return (
    <div className="term-search" onBlur={(e) => !e.currentTarget.contains(e.relatedTarget) && session?.search.clearDecorations()}>
      <input
        ref={input}
        className="input"
        placeholder={t('term.search.placeholder')}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          find(e.target.value, false, true);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            find(query, e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            close();
          }
        }}
      />
      <span className="term-search-count">
        {query === '' ? '' : count ? `${count.current} / ${count.count}` : t('term.search.none')}
      </span>
      <button type="button" className="btn ghost icon small" title={t('term.search.prev')} onClick={() => find(query, true)}>
        <ChevronUp size={14} />
      </button>
      <button type="button" className="btn ghost icon small" title={t('term.search.next')} onClick={() => find(query)}>
        <ChevronDown size={14} />
      </button>
      <button type="button" className="btn ghost icon small" title={t('common.close')} onClick={close}>
        <X size={14} />
      </button>
    </div>
  );
}
