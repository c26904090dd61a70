// The sync status shown by the account pill and the cloud page.
import { useEffect, useReducer } from 'react';
import { create } from 'zustand';
import type { AppError, CloudView } from '../api';
import { errorText, formatRelativeTime, translate } from '../i18n';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { useSync, type SyncState } from '../sync';

export type StatusTone = 'ok' | 'busy' | 'warn' | 'bad';
export interface SyncStatus {
  tone: StatusTone;
  text: string;
  detail?: string;
}

// An account that still syncs: present and not revoked by another device.
export const signedIn = (cloud: CloudView | null) => cloud !== null && !cloud.revoked;

// Pending changes the next sync sends at once are not worth a warning.
export const PENDING_SHOWN_AFTER_MS = 6_000;

export interface StatusInput {
  cloud: CloudView | null;
  state: SyncState;
  error: AppError | null;
  pendingShown: boolean;
  locale: string;
  fast: boolean;
  now?: number;
}

export function statusOf({ cloud, state, error, pendingShown, locale, fast, now = Date.now() }: StatusInput): SyncStatus | null {
  const t = (key: string, params?: Record<string, unknown>) => translate(locale, key, params);
  if (!cloud) return null;
  if (cloud.revoked) return { tone: 'bad', text: t('cloud.revoked.title') };
  if (state === 'syncing') return { tone: 'busy', text: t('cloud.status.syncing') };
  if (state === 'offline') return { tone: 'warn', text: t('cloud.status.offline') };
  if (state === 'error' && error) {
    const status: SyncStatus = { tone: 'bad', text: `${t('cloud.status.error')}: ${errorText(error, locale)}` };
    if (typeof error.detail === 'string' && error.detail !== '') status.detail = error.detail;
    return status;
  }
  if (pendingShown) return { tone: 'warn', text: t('cloud.status.pending', { n: cloud.pending }) };
  if (cloud.last_sync_at !== null) {
    const time = formatRelativeTime(cloud.last_sync_at, locale, fast, now);
    return { tone: 'ok', text: t('cloud.status.synced'), detail: t('cloud.status.synced_at', { time }) };
  }
  return { tone: 'warn', text: t('cloud.status.never') };
}

// Whether `pending` has stayed above 0 for 6 s; one watch for every reader, so
// the delay does not start over when a page opens.
const usePendingShown = create<{ shown: boolean }>()(() => ({ shown: false }));
let watching = false;
let timer: ReturnType<typeof setTimeout> | undefined;

function follow(pending: number): void {
  if (pending > 0) {
    if (timer === undefined && !usePendingShown.getState().shown) {
      timer = setTimeout(() => {
        timer = undefined;
        usePendingShown.setState({ shown: true });
      }, PENDING_SHOWN_AFTER_MS);
    }
    return;
  }
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  if (usePendingShown.getState().shown) usePendingShown.setState({ shown: false });
}

export function watchPending(): void {
  if (watching) return;
  watching = true;
  follow(useVault.getState().snapshot.cloud?.pending ?? 0);
  useVault.subscribe((s) => follow(s.snapshot.cloud?.pending ?? 0));
}

export function resetPendingWatchForTests(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  usePendingShown.setState({ shown: false });
}

// A hook: re-renders every second on the cloud page (`fast`), else every 20 s,
// so relative times stay current.
export function syncStatus(fast = false): SyncStatus | null {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    watchPending();
    const id = setInterval(tick, fast ? 1_000 : 20_000);
    return () => clearInterval(id);
  }, [fast]);
  const cloud = useVault((s) => s.snapshot.cloud);
  const state = useSync((s) => s.state);
  const error = useSync((s) => s.error);
  const pendingShown = usePendingShown((s) => s.shown);
  const locale = useSettings((s) => s.locale);
  return statusOf({ cloud, state, error, pendingShown, locale, fast });
}
