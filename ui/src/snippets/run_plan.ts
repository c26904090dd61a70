// What a run on hosts does, apart from the panel that asks for it.
import type { RunGroup } from '../stores/ui';

export function sameTargets(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

export interface RunPlan {
  hosts: string[];
  // The targets to store, or null when the stored ones stay.
  store: string[] | null;
  group: RunGroup | null;
}

export function planRun(
  orderedHostIds: readonly string[],
  selected: ReadonlySet<string>,
  remember: boolean,
  stored: readonly string[],
  title: string,
  now: number,
): RunPlan {
  const hosts = orderedHostIds.filter((id) => selected.has(id));
  const targets = remember ? hosts : [];
  return {
    hosts,
    store: sameTargets(targets, stored) ? null : targets,
    group: hosts.length > 1 ? { id: `run-${now}`, title } : null,
  };
}

// Lines of a script as the page counts them: trailing white space does not count.
export function scriptLines(script: string): number {
  const trimmed = script.trimEnd();
  return trimmed === '' ? 0 : trimmed.split('\n').length;
}
