// Server load: what a sample shows, how long a host's sample stays fresh, and
// the store of samples kept across restarts.
import { create } from 'zustand';
import { tr } from '../../i18n';
import type { HostStats, HostView } from '../../api';

export interface StatsView {
  cpu: number | null;
  cores: number | null;
  memUsed: number | null;
  memTotal: number | null;
  diskFree: number | null;
  diskTotal: number | null;
  uptime: number | null;
  load: number | null;
}

export type LoadProblem = 'sign_in' | 'offline' | 'silent';
export interface HostLoad {
  at: number;
  stats?: HostStats;
  problem?: LoadProblem;
  version?: number;
  kept?: boolean;
}

export const STATS_BAR_MS = 5000;
export const POLL_MS = 60000;
export const FRESH_MS = 59000;
export const OFFLINE_RETRY_MS = 300000;
export const PARALLEL = 4;
export const KEEP_MS = 86400000;
export const WRITE_DELAY_MS = 1000;
export const LOADS_KEY = 'kelvo.hostLoads';
export const SIGN_IN_CODES = new Set(['cancelled', 'host_key_rejected', 'auth_failed', 'key_encrypted', 'key']);

const known = (v: unknown): v is number => typeof v === 'number';

export function hasData(s: Partial<HostStats> | null | undefined): boolean {
  return !!s && (known(s.mem_total) || known(s.disk_total) || known(s.uptime_secs));
}

export function statsView(s: HostStats): StatsView {
  return {
    cpu: s.cpu_percent ?? null,
    cores: s.cores ?? null,
    memUsed: known(s.mem_total) && known(s.mem_available) ? s.mem_total - s.mem_available : null,
    memTotal: s.mem_total ?? null,
    diskFree: s.disk_free ?? null,
    diskTotal: s.disk_total ?? null,
    uptime: s.uptime_secs ?? null,
    load: s.load1 ?? null,
  };
}

export function formatDuration(seconds: number): string {
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const d = tr('stats.unit.d');
  const h = tr('stats.unit.h');
  const min = tr('stats.unit.min');
  if (days > 0) return `${days} ${d} ${hours} ${h}`;
  if (hours > 0) return `${hours} ${h} ${minutes} ${min}`;
  return `${minutes} ${min}`;
}

export type MeterTone = 'ok' | 'warn' | 'danger';
export const meterTone = (percent: number): MeterTone => (percent >= 92 ? 'danger' : percent >= 80 ? 'warn' : 'ok');
export const meterWidth = (percent: number): number => Math.min(100, Math.max(2, percent));
export const share = (used: number, total: number): number => Math.min(100, Math.max(0, (used / total) * 100));

// A host whose credentials are inline with neither password nor key cannot
// sign in unattended; one that uses an identity always counts as able.
export function canSignInUnattended(host: HostView): boolean {
  return host.auth.kind === 'identity' || host.auth.has_password || host.auth.key_id !== null;
}

export function isDue(host: HostView, entry: HostLoad | undefined, now: number): boolean {
  if (!entry || entry.kept) return true;
  if (entry.problem === 'sign_in') return entry.version !== host.updated_at;
  if (entry.problem === 'offline') return now - entry.at >= OFFLINE_RETRY_MS;
  return now - entry.at >= FRESH_MS;
}

function readStored(now: number): Record<string, HostLoad> {
  try {
    const raw = typeof localStorage === 'undefined' ? null : localStorage.getItem(LOADS_KEY);
    const parsed = raw ? (JSON.parse(raw) as unknown) : null;
    if (!parsed || typeof parsed !== 'object') return {};
    const out: Record<string, HostLoad> = {};
    for (const [id, entry] of Object.entries(parsed as Record<string, HostLoad>)) {
      if (entry && typeof entry.at === 'number' && now - entry.at < KEEP_MS) out[id] = { ...entry, kept: true };
    }
    return out;
  } catch {
    return {};
  }
}

export const useHostLoads = create<{ loads: Record<string, HostLoad> }>()(() => ({ loads: readStored(Date.now()) }));

let writeTimer: ReturnType<typeof setTimeout> | null = null;
useHostLoads.subscribe(() => {
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = setTimeout(() => {
    writeTimer = null;
    try {
      const loads = Object.fromEntries(
        Object.entries(useHostLoads.getState().loads).map(([id, { kept: _kept, ...entry }]) => [id, entry]),
      );
      localStorage.setItem(LOADS_KEY, JSON.stringify(loads));
    } catch {
      // Storage may be full or closed; the samples are only a cache.
    }
  }, WRITE_DELAY_MS);
});

export function setHostLoad(hostId: string, entry: HostLoad): void {
  useHostLoads.setState((s) => ({ loads: { ...s.loads, [hostId]: entry } }));
}
