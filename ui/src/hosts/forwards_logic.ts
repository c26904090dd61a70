// The forward rules page's rules apart from the views: the list, search,
// presets, port checks, the writes a save makes, and which tab runs a rule.
import type { HostView, PortForward, PortForwardInput } from '../api';
import { errorText, visibleName, type TextParams } from '../i18n';
import { shownHostTitle } from '../kit';
import { hostTitle } from '../stores/hosts';
import type { ForwardLive, TabForwards } from '../terminal';

export interface RuleEntry {
  host: HostView;
  rule: PortForward;
}

export const rulesOf = (host: HostView) => host.forwards ?? [];

// Every rule of every host by local port; equal ports keep the snapshot's order.
export function ruleEntries(hosts: HostView[]): RuleEntry[] {
  return hosts
    .flatMap((host) => rulesOf(host).map((rule) => ({ host, rule })))
    .sort((a, b) => a.rule.local_port - b.rule.local_port);
}

export const ruleTarget = (rule: Pick<PortForward, 'remote_host' | 'remote_port'>) => `${rule.remote_host}:${rule.remote_port}`;

export const isLocalAddress = (text: string) => ['localhost', '127.0.0.1', '::1'].includes(text.trim().toLowerCase());

export function portOf(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n >= 1 && n <= 65535 ? n : null;
}

export const PRESETS: readonly { name: string; port: number }[] = [
  { name: 'PostgreSQL', port: 5432 },
  { name: 'MySQL', port: 3306 },
  { name: 'Redis', port: 6379 },
  { name: 'MongoDB', port: 27017 },
  { name: 'ClickHouse', port: 8123 },
  { name: 'Elasticsearch', port: 9200 },
  { name: 'RabbitMQ', port: 15672 },
  { name: 'Grafana', port: 3000 },
  { name: 'Prometheus', port: 9090 },
  { name: 'HTTP', port: 80 },
  { name: 'HTTP 8080', port: 8080 },
];

export function entryMatches({ host, rule }: RuleEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  return [rule.label, String(rule.local_port), ruleTarget(rule), hostTitle(host), host.address].some((text) =>
    text.toLowerCase().includes(q),
  );
}

export interface EditorValues {
  hostId: string | null;
  label: string;
  remoteHost: string;
  remotePort: string;
  localPort: string;
  localEdited: boolean;
  auto: boolean;
}

export function editorStart(entry: RuleEntry | null, hosts: HostView[]): EditorValues {
  if (entry) {
    const { rule } = entry;
    return {
      hostId: entry.host.id,
      label: rule.label,
      remoteHost: rule.remote_host,
      remotePort: String(rule.remote_port),
      localPort: String(rule.local_port),
      localEdited: true,
      auto: rule.auto,
    };
  }
  return {
    hostId: hosts.length === 1 ? hosts[0]!.id : null,
    label: '',
    remoteHost: 'localhost',
    remotePort: '',
    localPort: '',
    localEdited: false,
    auto: false,
  };
}

const NONE: ReadonlySet<number> = new Set();

// The local ports a new rule should not be offered: those of the other rules
// (on any host: two rules on one port cannot be open at once) and those this
// computer was found to have taken by another app.
export function takenPorts(entries: RuleEntry[], ruleId: string | null, inUse: Iterable<number>): ReadonlySet<number> {
  const taken = new Set(inUse);
  for (const e of entries) if (e.rule.id !== ruleId) taken.add(e.rule.local_port);
  return taken;
}

// The local field follows the remote port until it is typed in; a remote
// port that is taken here is followed by the first free port above it.
export function localPortText(v: EditorValues, taken: ReadonlySet<number> = NONE): string {
  if (v.localEdited) return v.localPort;
  const remote = portOf(v.remotePort);
  if (remote === null || !taken.has(remote)) return v.remotePort;
  for (let port = Math.max(remote, 1024) + 1; port <= 65535; port++) if (!taken.has(port)) return String(port);
  return v.remotePort;
}

export function applyPreset(v: EditorValues, preset: { name: string; port: number }): EditorValues {
  const blank = v.label.trim() === '' || PRESETS.some((p) => p.name === v.label);
  return {
    ...v,
    label: blank ? preset.name : v.label,
    remotePort: String(preset.port),
    localPort: v.localEdited ? v.localPort : String(preset.port),
  };
}

export type PortCheck =
  { kind: 'twice' } | { kind: 'other'; port: number; name: string } | { kind: 'privileged' } | { kind: 'hint' };

export function localPortCheck(
  v: EditorValues,
  entries: RuleEntry[],
  ruleId: string | null,
  linux: boolean,
  taken: ReadonlySet<number> = NONE,
): PortCheck {
  const port = portOf(localPortText(v, taken));
  if (port === null) return { kind: 'hint' };
  const same = entries.filter((e) => e.rule.id !== ruleId && e.rule.local_port === port);
  if (same.some((e) => e.host.id === v.hostId)) return { kind: 'twice' };
  const other = same[0];
  if (other)
    return { kind: 'other', port, name: other.rule.label !== '' ? visibleName(other.rule.label) : shownHostTitle(other.host) };
  if (linux && port < 1024) return { kind: 'privileged' };
  return { kind: 'hint' };
}

export const canSave = (v: EditorValues, check: PortCheck, busy: boolean, taken: ReadonlySet<number> = NONE) =>
  v.hostId !== null &&
  portOf(v.remotePort) !== null &&
  portOf(localPortText(v, taken)) !== null &&
  check.kind !== 'twice' &&
  !busy;

export const inputOf = (rule: PortForward): PortForwardInput => ({
  id: rule.id,
  label: rule.label,
  local_port: rule.local_port,
  remote_host: rule.remote_host,
  remote_port: rule.remote_port,
  auto: rule.auto,
});

// The rule a save sends.
export function savedRule(v: EditorValues, ruleId: string | null, taken: ReadonlySet<number> = NONE): PortForwardInput {
  return {
    id: ruleId,
    label: v.label.trim(),
    local_port: portOf(localPortText(v, taken))!,
    remote_host: v.remoteHost.trim() === '' ? 'localhost' : v.remoteHost.trim(),
    remote_port: portOf(v.remotePort)!,
    auto: v.auto,
  };
}

export interface ForwardsWrite {
  hostId: string;
  forwards: PortForwardInput[];
}

// The host_set_forwards calls of a save, in order. A rule moved to another host
// is written to the chosen host first and only then taken off the old one: if
// the second write fails the rule is on both hosts, never on neither.
export function saveWrites(entry: RuleEntry | null, chosen: HostView, rule: PortForwardInput): ForwardsWrite[] {
  const current = rulesOf(chosen).map(inputOf);
  if (entry && entry.host.id === chosen.id) {
    return [{ hostId: chosen.id, forwards: current.map((r) => (r.id === entry.rule.id ? rule : r)) }];
  }
  const writes: ForwardsWrite[] = [{ hostId: chosen.id, forwards: [...current, rule] }];
  if (entry) {
    writes.push({
      hostId: entry.host.id,
      forwards: rulesOf(entry.host)
        .filter((r) => r.id !== entry.rule.id)
        .map(inputOf),
    });
  }
  return writes;
}

// The rule as saved: by id, or for a new rule the one the chosen host lacked before.
export function savedRuleIn(saved: HostView, before: HostView, ruleId: string | null): PortForward | null {
  const rules = rulesOf(saved);
  if (ruleId !== null) return rules.find((r) => r.id === ruleId) ?? null;
  const old = new Set(rulesOf(before).map((r) => r.id));
  return rules.find((r) => !old.has(r.id)) ?? null;
}

export interface TabLike {
  id: string;
  hostId: string;
  group?: unknown;
  status: 'connecting' | 'connected' | 'closed';
  prompt?: unknown;
  reconnect?: unknown;
}

export const runningTab = <T extends TabLike>(entry: RuleEntry, tabs: T[], runtime: Record<string, TabForwards>): T | null =>
  tabs.find((tab) => tab.hostId === entry.host.id && (runtime[tab.id]?.wanted ?? []).includes(entry.rule.id)) ?? null;

// Where a start goes: a connected tab of the host, else a connecting one, never a run group's.
export function tabForStart<T extends TabLike>(hostId: string, tabs: T[]): T | null {
  const own = tabs.filter((tab) => tab.hostId === hostId && !tab.group);
  return own.find((tab) => tab.status === 'connected') ?? own.find((tab) => tab.status === 'connecting') ?? null;
}

export type Tone = 'dim' | 'warn' | 'bad' | 'ok';
type Translate = (key: string, params?: TextParams) => string;

export function stateLine(
  entry: RuleEntry,
  tab: TabLike,
  live: ForwardLive | undefined,
  t: Translate,
): { tone: Tone; text: string; toTab: boolean } {
  const host = shownHostTitle(entry.host);
  if (tab.status === 'connecting') {
    return tab.prompt
      ? { tone: 'warn', text: t('fwd.state.asks', { host }), toTab: true }
      : { tone: 'dim', text: t('fwd.state.connecting', { host }), toTab: false };
  }
  if (tab.status === 'closed') {
    return tab.reconnect
      ? { tone: 'dim', text: t('fwd.state.reconnecting'), toTab: false }
      : { tone: 'dim', text: t('fwd.state.disconnected'), toTab: true };
  }
  if (!live || live.state === 'opening') return { tone: 'dim', text: t('fwd.state.opening'), toTab: false };
  if (live.state === 'failed') {
    const text =
      live.error?.code === 'port_in_use' ? t('fwd.port_in_use') : live.error ? errorText(live.error) : t('fwd.state.failed');
    return { tone: 'bad', text, toTab: false };
  }
  const failure = live.status?.failure;
  if (failure) return { tone: 'bad', text: t(`fwd.failure.${failure.code}`, { target: ruleTarget(entry.rule) }), toTab: false };
  const n = live.status?.open ?? 0;
  return { tone: 'ok', text: n > 0 ? t('fwd.state.carrying', { n }) : t('fwd.state.open'), toTab: false };
}
