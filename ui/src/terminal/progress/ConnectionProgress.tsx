// The connection card over a host tab while it connects, the log strip after a
// failed retry, and the side list of a run group.
import { Cable, Check, Fingerprint, KeyRound, Layers, Loader2, Minus, Terminal, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT, visibleName } from '../../i18n';
import { classNames, OsLogo, shownHostAddress, shownHostTitle } from '../../kit';
import { useUi, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { api, type HostView } from '../../api';
import { disposeTab, closeTab, sessionOf } from '../registry';
import {
  attemptLines,
  connectionHints,
  connectionSteps,
  HAND_OVER_MS,
  LEAVE_MS,
  STEP_MS,
  stepsReached,
  type AttemptLine,
} from './progress';

const stepIcons = [Cable, Fingerprint, KeyRound, Terminal];

export function useHost(hostId: string): HostView | undefined {
  return useVault((s) => s.snapshot.hosts.find((h) => h.id === hostId));
}

export function ConnectionLog({ lines }: { lines: AttemptLine[] }) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines.length]);
  return (
    <div className="conn-log selectable" ref={list}>
      {lines.map((line, i) => (
        <div key={i} className={classNames('conn-log-line', line.tone && `tone-${line.tone}`)}>
          <span className="conn-log-time">{line.time}</span>
          <span className="conn-log-text">{line.text}</span>
        </div>
      ))}
    </div>
  );
}

export function ConnectionProgress({ tab, active, onDone }: { tab: TabState; active: boolean; onDone(): void }) {
  const t = useT();
  const host = useHost(tab.hostId);
  const failure = !tab.everConnected ? tab.closed : null;
  const failed = failure !== null && failure.reason !== 'user';
  const target = tab.everConnected ? 4 : stepsReached(tab.log);
  const [shown, setShown] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [logChoice, setLogChoice] = useState<boolean | null>(null);
  const retry = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (target < shown) {
      setShown(target);
      return;
    }
    if (target === shown) return;
    const timer = setTimeout(() => setShown((s) => Math.min(target, s + 1)), STEP_MS);
    return () => clearTimeout(timer);
  }, [target, shown]);

  const caughtUp = shown === target;
  useEffect(() => {
    if (!(tab.everConnected && shown === 4)) return;
    const leave = setTimeout(() => setLeaving(true), LEAVE_MS);
    const done = setTimeout(onDone, HAND_OVER_MS);
    return () => {
      clearTimeout(leave);
      clearTimeout(done);
    };
  }, [tab.everConnected, shown, onDone]);

  // A new failure shows its log again until the user chooses.
  useEffect(() => setLogChoice(null), [failure?.at]);

  const failureShown = failure !== null && caughtUp;
  useLayoutEffect(() => {
    if (failureShown && active && !tab.prompt) retry.current?.focus();
  }, [failureShown, active, tab.prompt]);

  const { lines, reason } = attemptLines(tab);
  const hint = failed ? connectionHints(tab, host) : null;
  const logShown = logChoice ?? failureShown;
  const session = sessionOf(tab.id);
  const address = host ? shownHostAddress(host, useVault.getState().snapshot) : null;
  const stageHost = visibleName(host ? host.address : tab.title);

  const stateOf = (i: number) => {
    if (i < shown) return 'done';
    if (i > shown) return 'pending';
    if (!failure || !caughtUp) return 'active';
    return failed ? 'failed' : 'stopped';
  };

  let status: React.ReactNode;
  if (shown === 4) status = <div className="conn-status-title">{t('conn.ready')}</div>;
  else if (failureShown) {
    status = (
      <>
        <div className="conn-status-title">{t(failed ? 'term.closed.failed' : 'term.closed.cancelled')}</div>
        {failed && reason && <div className="conn-status-reason">{reason}</div>}
        {hint && <div className="conn-hint">{hint}</div>}
      </>
    );
  } else if (tab.prompt && caughtUp) status = <div className="conn-status-title">{t('conn.waiting')}</div>;
  else
    status = (
      <div className="conn-status-title">{t(`term.stage.${connectionSteps[Math.min(shown, 3)].stage}`, { host: stageHost })}</div>
    );

  const copyLog = () => {
    const text = lines.map((l) => `${l.time}  ${l.text}`).join('\n');
    navigator.clipboard
      ?.writeText(text)
      .then(() => useUi.getState().toast('success', t('conn.log.copied')))
      .catch(() => {});
  };

  return (
    <div className={classNames('conn-card-veil', leaving && 'leaving')}>
      <div className="conn-card" data-testid="conn-card">
        <div className="conn-head">
          <OsLogo os={host?.os ?? null} />
          <div>
            <div className="conn-title">{visibleName(tab.title)}</div>
            <div className="conn-address">{address ? `SSH · ${address}` : '—'}</div>
          </div>
        </div>
        <ol className="conn-steps">
          {connectionSteps.map((step, i) => {
            const state = stateOf(i);
            const Icon = stepIcons[i];
            return (
              <li key={step.key} className={classNames('conn-step', state)} data-state={state}>
                <span className="conn-node">
                  {state === 'done' ? (
                    <Check size={14} />
                  ) : state === 'failed' ? (
                    <X size={14} />
                  ) : state === 'stopped' ? (
                    <Minus size={14} />
                  ) : state === 'active' && !tab.prompt ? (
                    <Loader2 size={14} className="spin" />
                  ) : (
                    <Icon size={14} />
                  )}
                </span>
                <span className="conn-step-name">{t(step.key)}</span>
              </li>
            );
          })}
        </ol>
        {tab.authLink && !failureShown && (
          <div className="conn-tailscale">
            <div className="conn-status-title">{t('tailscale.check.title')}</div>
            <div>{t('tailscale.check.text')}</div>
            <button type="button" className="btn primary" onClick={() => api.openLink(tab.authLink!).catch(() => {})}>
              {t('tailscale.check.open')}
            </button>
          </div>
        )}
        <div className="conn-status" role="status" aria-live="polite">
          {status}
        </div>
        {logShown && <ConnectionLog lines={lines} />}
        <div className="conn-actions">
          <button type="button" className="btn ghost small" onClick={() => setLogChoice(!logShown)}>
            {t(logShown ? 'conn.log.hide' : 'conn.log.show')}
          </button>
          {logShown && lines.length > 0 && (
            <button type="button" className="btn ghost small" title={t('conn.log.copy')} onClick={copyLog}>
              {t('conn.log.copy')}
            </button>
          )}
          <span className="spacer" />
          {!tab.everConnected && failure && (
            <>
              <button type="button" className="btn" onClick={() => disposeTab(tab.id)}>
                {t('common.close')}
              </button>
              {host && (
                <button type="button" className="btn" onClick={() => editHost(tab)}>
                  {t('term.edit_host')}
                </button>
              )}
              {host && (
                <button type="button" className="btn primary" ref={retry} onClick={() => void session?.reconnect()}>
                  {t('conn.retry')}
                </button>
              )}
            </>
          )}
          {!tab.everConnected && !failure && (
            <button type="button" className="btn" onClick={() => session?.cancelConnecting()}>
              {t('term.cancel')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function editHost(tab: TabState): void {
  const ui = useUi.getState();
  ui.setHostPanel({ mode: 'edit', hostId: tab.hostId, tabId: tab.id });
  ui.goHome('hosts');
}

export function FailedAttemptLog({ tab }: { tab: TabState }) {
  const host = useHost(tab.hostId);
  if (tab.closed?.reason !== 'failed' || tab.log.length === 0) return null;
  const { lines } = attemptLines(tab);
  const hint = connectionHints(tab, host);
  return (
    <div className="conn-failed-strip">
      <ConnectionLog lines={lines} />
      {hint && <div className="conn-hint">{hint}</div>}
    </div>
  );
}

export function runGroupCount(tabs: TabState[]): { done: number; total: number } {
  return { done: tabs.filter((t) => t.runState === 'done').length, total: tabs.length };
}

export function RunGroupView({ tabs, active }: { tabs: TabState[]; active: string }) {
  const t = useT();
  const hosts = useVault((s) => s.snapshot.hosts);
  if (tabs.length === 0) return null;
  const { done, total } = runGroupCount(tabs);
  return (
    <aside className="run-side">
      <div className="run-side-head">
        <Layers size={15} />
        <span className="run-side-title">{tabs[0].group?.title}</span>
        <span className={classNames('run-side-count', done === total && 'all-done')}>
          {done}/{total}
        </span>
      </div>
      {tabs.map((tab) => {
        const state = tab.status === 'connecting' ? 'connecting' : tab.status === 'closed' ? 'closed' : (tab.runState ?? 'idle');
        const host = hosts.find((h) => h.id === tab.hostId);
        return (
          <div
            key={tab.id}
            role="button"
            tabIndex={0}
            className={classNames('run-row', tab.id === active && 'active')}
            onClick={() => useUi.getState().activate(tab.id)}
            onKeyDown={(e) => e.key === 'Enter' && useUi.getState().activate(tab.id)}
          >
            <OsLogo os={host?.os ?? null} />
            <div className="run-row-text">
              <div className="run-row-title">{host ? shownHostTitle(host) : visibleName(tab.title)}</div>
              <div className={classNames('run-row-state', state)}>{t(`rungroup.${state}`)}</div>
            </div>
            <span className="run-row-mark">
              {state === 'done' ? (
                <Check size={13} />
              ) : state === 'running' || state === 'connecting' ? (
                <Loader2 size={13} className="spin" />
              ) : (
                <span className={classNames('dot', tab.status)} />
              )}
            </span>
            <button
              type="button"
              className="btn ghost icon small run-row-close"
              title={t('tab.close')}
              onClick={(e) => {
                e.stopPropagation();
                closeTab(tab.id);
              }}
            >
              <X size={13} />
            </button>
          </div>
        );
      })}
    </aside>
  );
}
