// Installing one keychain key on several hosts: which hosts to offer, the run
// that installs on them one after another, and what each host's row says.
import type { ErrorBody, HostView, IdentityView, SessionEvent, SessionStage } from '../api';
import { toAppError } from '../api';
import { errorText, type TextParams } from '../i18n';
import { hostAddress, hostTitle } from '../stores/hosts';
import { parseEvent } from '../terminal';

export function hostUsesKey(host: HostView, keyId: string, identities: IdentityView[]): boolean {
  if (host.auth.kind === 'inline') return host.auth.key_id === keyId;
  const identityId = host.auth.identity_id;
  return identities.find((i) => i.id === identityId)?.key_id === keyId;
}

export interface HostChoice {
  fresh: HostView[];
  using: HostView[];
}

// The hosts a search shows, by title, those without the key first.
export function installChoice(
  snapshot: { hosts: HostView[]; identities: IdentityView[] },
  keyId: string,
  search: string,
): HostChoice {
  const terms = search.toLowerCase().split(/\s+/).filter(Boolean);
  const matching = snapshot.hosts
    .filter((host) => {
      const text = [hostTitle(host), hostAddress(host, snapshot), ...host.tags].join('\n').toLowerCase();
      return terms.every((term) => text.includes(term));
    })
    .sort((a, b) => hostTitle(a).localeCompare(hostTitle(b)));
  const choice: HostChoice = { fresh: [], using: [] };
  for (const host of matching) (hostUsesKey(host, keyId, snapshot.identities) ? choice.using : choice.fresh).push(host);
  return choice;
}

// Select-all over the shown hosts only: all ticked unticks them, else ticks them.
export function toggleShown(ticked: ReadonlySet<string>, shown: string[]): Set<string> {
  const next = new Set(ticked);
  const all = shown.length > 0 && shown.every((id) => next.has(id));
  for (const id of shown) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export interface InstallRow {
  host: HostView;
  state: 'waiting' | 'running' | 'done';
  stage: SessionStage | null;
  installed: 'added' | 'present' | null;
  verified: boolean;
  assigned: 'yes' | 'identity' | 'failed' | null;
  error: ErrorBody | null;
  cancelled: boolean;
}

export type RowTone = 'idle' | 'ok' | 'warn' | 'bad';

type Translate = (key: string, params?: TextParams) => string;

export function rowView(row: InstallRow, t: Translate): { tone: RowTone; text: string } {
  const e = row.error ? `: ${errorText(row.error)}${row.error.detail ? ` — ${row.error.detail}` : ''}` : '';
  if (row.state === 'waiting') return { tone: 'idle', text: t('install.waiting') };
  if (row.state === 'running') return { tone: 'idle', text: t(`install.stage.${row.stage ?? 'connecting'}`) };
  if (row.installed === null) {
    return row.cancelled ? { tone: 'idle', text: t('install.cancelled') } : { tone: 'bad', text: t('install.failed') + e };
  }
  const written = t(row.installed === 'present' ? 'install.present' : 'install.added');
  if (!row.verified) {
    return row.cancelled
      ? { tone: 'warn', text: `${written}. ${t('install.cancelled')}` }
      : { tone: 'warn', text: t('install.unverified') + e };
  }
  const parts = [written, t('install.verified')];
  if (row.assigned === 'yes') parts.push(t('install.assigned'));
  else if (row.assigned === 'identity') parts.push(t('install.assigned.identity'));
  else if (row.assigned === 'failed') parts.push(t('install.assigned.failed'));
  return { tone: row.assigned === 'failed' ? 'warn' : 'ok', text: parts.join('; ') };
}

// What the run needs of the outside: the commands and a fresh events channel.
// Sink: the api's event channel, or the tests' stand-in for it.
export interface InstallDeps<Sink extends EventSink = EventSink> {
  keyInstall(keyId: string, hostId: string, events: Sink): Promise<number>;
  sessionClose(id: number): Promise<unknown>;
  hostAssignKey(hostId: string, keyId: string): Promise<boolean>;
  channel(): Sink;
}

export interface EventSink {
  onmessage: ((message: SessionEvent) => void) | null;
}

export interface PendingPrompt {
  session: number;
  event: Extract<SessionEvent, { type: 'prompt' }>;
}

// One run over the chosen hosts, strictly one installation at a time.
export class InstallRun<Sink extends EventSink = EventSink> {
  rows: InstallRow[];
  #stopped = false;
  #current: number | null = null;

  constructor(
    private readonly deps: InstallDeps<Sink>,
    private readonly keyId: string,
    private readonly assign: boolean,
    hosts: HostView[],
    private readonly onChange: (rows: InstallRow[]) => void,
    private readonly onPrompt: (prompt: PendingPrompt | null) => void,
  ) {
    this.rows = hosts.map((host) => ({
      host,
      state: 'waiting',
      stage: null,
      installed: null,
      verified: false,
      assigned: null,
      error: null,
      cancelled: false,
    }));
  }

  get current(): number | null {
    return this.#current;
  }

  async run(): Promise<void> {
    for (let i = 0; i < this.rows.length; i += 1) {
      if (this.#stopped) this.#update(i, { state: 'done', cancelled: true });
      else await this.#installOne(i);
    }
  }

  // Ends the current installation; the hosts still waiting are never started.
  stop() {
    this.#stopped = true;
    if (this.#current !== null) void this.deps.sessionClose(this.#current).catch(() => {});
  }

  #update(index: number, change: Partial<InstallRow>) {
    this.rows = this.rows.map((row, i) => (i === index ? { ...row, ...change } : row));
    this.onChange(this.rows);
  }

  async #installOne(index: number): Promise<void> {
    const host = this.rows[index].host;
    this.#update(index, { state: 'running', stage: 'connecting' });
    let verified = false;
    let closed = false;
    // A question that comes before the session id is held until the id is known.
    let early: PendingPrompt['event'] | null = null;
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => {
      finish = resolve;
    });
    const events = this.deps.channel();
    events.onmessage = (message) => {
      const event = parseEvent(message);
      switch (event?.type) {
        case 'stage':
          this.#update(index, { stage: event.stage });
          break;
        case 'prompt':
          if (this.#current !== null) this.onPrompt({ session: this.#current, event });
          else early = event;
          break;
        case 'key_installed':
          this.#update(index, { installed: event.already_present ? 'present' : 'added' });
          break;
        case 'key_verified':
          verified = true;
          this.#update(index, { verified: true });
          break;
        case 'closed':
          events.onmessage = null;
          closed = true;
          early = null;
          this.#current = null;
          this.onPrompt(null);
          void this.#close(index, host, verified, event).then(finish);
          break;
        default:
          break;
      }
    };
    let session: number;
    try {
      session = await this.deps.keyInstall(this.keyId, host.id, events);
    } catch (thrown) {
      events.onmessage = null;
      this.#update(index, { state: 'done', stage: null, error: toAppError(thrown) as ErrorBody });
      return;
    }
    if (!closed) {
      this.#current = session;
      if (this.#stopped) void this.deps.sessionClose(session).catch(() => {});
      else if (early) this.onPrompt({ session, event: early });
    }
    await finished;
  }

  async #close(index: number, host: HostView, verified: boolean, event: Extract<SessionEvent, { type: 'closed' }>) {
    let assigned: InstallRow['assigned'] = null;
    if (verified && this.assign) {
      try {
        assigned = (await this.deps.hostAssignKey(host.id, this.keyId)) ? 'yes' : 'identity';
      } catch {
        assigned = 'failed';
      }
    }
    this.#update(index, {
      state: 'done',
      stage: null,
      assigned,
      error: event.error ?? null,
      cancelled: event.reason === 'user',
    });
  }
}
