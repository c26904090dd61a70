// Per-tab forward runtime: which rules the user wants open in each tab, and the
// live state of each while the tab's session runs.
import { create } from 'zustand';
import { api, toAppError, type AppError, type ForwardStatus, type ForwardStatusMap, type PortForward } from '../../api';
import { useVault } from '../../stores/vault';

export interface ForwardLive {
  state: 'opening' | 'open' | 'failed';
  status: ForwardStatus | null;
  error: AppError | null;
  spec: string;
}

export interface TabForwards {
  wanted: string[];
  open: Record<string, ForwardLive>;
}

export const forwardSpec = (rule: Pick<PortForward, 'local_port' | 'remote_host' | 'remote_port'>) =>
  `${rule.local_port}>${rule.remote_host}:${rule.remote_port}`;

// `takenHere`: local ports a forward of this run found taken by another app
// (until one opens there), which the rule editor then does not offer.
export const useForwardRuntime = create<{ tabs: Record<string, TabForwards>; takenHere: number[] }>()(() => ({
  tabs: {},
  takenHere: [],
}));

function noteTaken(port: number, taken: boolean): void {
  useForwardRuntime.setState((s) => {
    const others = s.takenHere.filter((p) => p !== port);
    return { takenHere: taken ? [...others, port] : others };
  });
}

// Asks whether another app listens on a port the rule editor is about to
// offer; a taken one joins `takenHere`, so the editor offers the next. A
// failed question changes nothing: the forward's own start still reports.
export async function checkLocalPort(port: number): Promise<void> {
  if (useForwardRuntime.getState().takenHere.includes(port)) return;
  const taken = await api.forwardPortTaken(port).catch(() => false);
  if (taken) noteTaken(port, true);
}

const attached = new Map<string, { session: number; hostId: string }>();
const autoDone = new Set<string>();

export function tabForwards(tabId: string): TabForwards {
  return useForwardRuntime.getState().tabs[tabId] ?? { wanted: [], open: {} };
}

function update(tabId: string, change: (t: TabForwards) => TabForwards): void {
  useForwardRuntime.setState((s) => ({ tabs: { ...s.tabs, [tabId]: change(s.tabs[tabId] ?? { wanted: [], open: {} }) } }));
}

export function hostRules(hostId: string): PortForward[] {
  const host = useVault.getState().snapshot.hosts.find((h) => h.id === hostId);
  return host?.forwards ?? [];
}

// The latest start of each tab's rule: an older one's answer is stale.
const starting = new Map<string, object>();

export async function startForward(tabId: string, rule: PortForward): Promise<void> {
  update(tabId, (t) => ({ ...t, wanted: [...t.wanted.filter((id) => id !== rule.id), rule.id] }));
  const at = attached.get(tabId);
  if (!at) return;
  const spec = forwardSpec(rule);
  // Saving an edited rule restarts it, and "save and open" asks again: a
  // second start of the same rule would find its own listener on the port
  // and report it taken while the forward runs.
  const now = tabForwards(tabId).open[rule.id];
  if (now && now.spec === spec && now.state !== 'failed') return;
  const key = `${tabId}\n${rule.id}`;
  const attempt = {};
  starting.set(key, attempt);
  update(tabId, (t) => ({ ...t, open: { ...t.open, [rule.id]: { state: 'opening', status: null, error: null, spec } } }));
  let live: ForwardLive;
  try {
    const status = await api.forwardStart(at.session, rule.id, {
      local_port: rule.local_port,
      remote_host: rule.remote_host,
      remote_port: rule.remote_port,
    });
    live = { state: 'open', status, error: null, spec };
  } catch (error) {
    live = { state: 'failed', status: null, error: toAppError(error), spec };
  }
  if (live.state === 'open') noteTaken(rule.local_port, false);
  else if (live.error?.code === 'port_in_use') noteTaken(rule.local_port, true);
  if (attached.get(tabId)?.session !== at.session || starting.get(key) !== attempt) return;
  starting.delete(key);
  update(tabId, (t) => ({ ...t, open: { ...t.open, [rule.id]: live } }));
}

export function stopForward(tabId: string, ruleId: string): void {
  update(tabId, (t) => {
    const open = { ...t.open };
    delete open[ruleId];
    return { wanted: t.wanted.filter((id) => id !== ruleId), open };
  });
  const at = attached.get(tabId);
  if (at) api.forwardStop(at.session, ruleId).catch(() => {});
}

export function attachForwards(tabId: string, session: number, hostId: string): void {
  attached.set(tabId, { session, hostId });
  const rules = hostRules(hostId);
  if (!autoDone.has(tabId)) {
    autoDone.add(tabId);
    const autos = rules.filter((r) => r.auto).map((r) => r.id);
    update(tabId, (t) => ({ ...t, wanted: [...t.wanted.filter((id) => !autos.includes(id)), ...autos] }));
  }
  update(tabId, (t) => ({ ...t, open: {} }));
  const wanted = tabForwards(tabId).wanted;
  for (const rule of rules) if (wanted.includes(rule.id)) void startForward(tabId, rule);
}

export function detachForwards(tabId: string): void {
  attached.delete(tabId);
  update(tabId, (t) => ({ ...t, open: {} }));
}

export function forgetTabForwards(tabId: string): void {
  attached.delete(tabId);
  autoDone.delete(tabId);
  useForwardRuntime.setState((s) => {
    const tabs = { ...s.tabs };
    delete tabs[tabId];
    return { tabs };
  });
}

export async function pollForwardStatus(tabId: string): Promise<void> {
  const at = attached.get(tabId);
  if (!at) return;
  let answer: ForwardStatusMap;
  try {
    answer = await api.forwardStatus(at.session);
  } catch {
    return;
  }
  if (attached.get(tabId)?.session !== at.session) return;
  update(tabId, (t) => {
    const open = { ...t.open };
    for (const [id, status] of Object.entries(answer)) {
      if (open[id]?.state === 'open') open[id] = { ...open[id], status };
    }
    return { ...t, open };
  });
}

// Rule edits reach the running forwards: a gone rule stops, an edited one restarts.
export function followRuleEdits(): void {
  for (const [tabId, at] of attached) {
    const rules = hostRules(at.hostId);
    const t = tabForwards(tabId);
    for (const id of t.wanted) {
      const rule = rules.find((r) => r.id === id);
      if (!rule) stopForward(tabId, id);
      else if (t.open[id] && t.open[id].spec !== forwardSpec(rule)) void startForward(tabId, rule);
    }
  }
}

useVault.subscribe((state, previous) => {
  if (state.snapshot.hosts !== previous.snapshot.hosts) followRuleEdits();
});

export function resetForwardsForTests(): void {
  attached.clear();
  starting.clear();
  autoDone.clear();
  useForwardRuntime.setState({ tabs: {}, takenHere: [] });
}
