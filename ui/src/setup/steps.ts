// The steps of the first-run set-up, rebuilt on every render from what is known.
export type SetupStep = 'look' | 'account' | 'import';

export interface ImportHost {
  exists: boolean;
  [field: string]: unknown;
}

export interface ImportSourceRecord {
  kind: string;
  location: string;
  hosts: ImportHost[];
}

// A source counts while it holds a host the vault does not have yet.
export function countingSources(scanned: unknown): ImportSourceRecord[] {
  if (!Array.isArray(scanned)) return [];
  return scanned.filter(
    (source): source is ImportSourceRecord =>
      typeof source === 'object' &&
      source !== null &&
      Array.isArray((source as ImportSourceRecord).hosts) &&
      (source as ImportSourceRecord).hosts.some((host) => host?.exists === false),
  );
}

export interface StepInputs {
  cloudAvailable: boolean;
  reachedImport: boolean;
  sources: ImportSourceRecord[];
  vaultHosts: number;
}

export function setupSteps({ cloudAvailable, reachedImport, sources, vaultHosts }: StepInputs): SetupStep[] {
  const steps: SetupStep[] = ['look'];
  if (cloudAvailable) steps.push('account');
  if (reachedImport || (sources.length > 0 && vaultHosts === 0)) steps.push('import');
  return steps;
}
