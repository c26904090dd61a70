// How often the user has put off one update version, kept across restarts so
// that a version put off twice, or known for three days, is fetched anyway.
export const PUT_OFF_KEY = 'kelvo.update.put_off';

export interface PutOffRecord {
  version: string;
  times: number;
  since: number;
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function readStored(store: Storage | undefined): PutOffRecord | null {
  let text: string | null;
  try {
    text = store?.getItem(PUT_OFF_KEY) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Partial<PutOffRecord>;
  if (typeof record.version !== 'string') return null;
  return {
    version: record.version,
    times: typeof record.times === 'number' && Number.isFinite(record.times) ? record.times : 0,
    since: typeof record.since === 'number' && Number.isFinite(record.since) ? record.since : Date.now(),
  };
}

export function storePutOff(record: PutOffRecord, store: Storage | undefined = storage()): void {
  try {
    store?.setItem(PUT_OFF_KEY, JSON.stringify(record));
  } catch {
    // A refused write only loses the count; the update still works.
  }
}

// The record of `version`; a different or damaged stored one is replaced at
// once, so a newer version starts counting afresh.
export function takePutOff(version: string, now: number = Date.now(), store: Storage | undefined = storage()): PutOffRecord {
  const stored = readStored(store);
  if (stored && stored.version === version) return stored;
  const fresh = { version, times: 0, since: now };
  storePutOff(fresh, store);
  return fresh;
}
