// The steps of the first-run set-up, rebuilt on every render from what is known.
import type { ImportSource } from '../api';

export type SetupStep = 'look' | 'account' | 'import';

// A source counts while it holds a host the vault does not have yet.
export function countingSources(scanned: unknown): ImportSource[] {
  if (!Array.isArray(scanned)) return [];
  return scanned.filter(
    (source): source is ImportSource =>
      typeof source === 'object' &&
      source !== null &&
      Array.isArray((source as ImportSource).hosts) &&
      (source as ImportSource).hosts.some((host) => host?.exists === false),
  );
}

export interface StepInputs {
  cloudAvailable: boolean;
  reachedImport: boolean;
  sources: ImportSource[];
  vaultHosts: number;
}

export function setupSteps({ cloudAvailable, reachedImport, sources, vaultHosts }: StepInputs): SetupStep[] {
  const steps: SetupStep[] = ['look'];
  if (cloudAvailable) steps.push('account');
  if (reachedImport || (sources.length > 0 && vaultHosts === 0)) steps.push('import');
  return steps;
}
