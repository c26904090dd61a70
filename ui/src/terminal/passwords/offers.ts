// Saved-password offers at password prompts inside a connected terminal: the
// prompt is recognised at the cursor, the host's saved password is offered, and
// the output after it tells whether it worked.
import type { Terminal } from '@xterm/xterm';
import { api, type HostView, type VaultSnapshot } from '../../api';
import { tr } from '../../i18n';
import { useSettings, type PasswordOutcome } from '../../stores/settings';
import { createTabStore, useUi, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { holdsControls, typeLineAndEnter, type TypedText } from '../typed_text';
import { passwordPrompt } from '../password_prompt';

export const SETTLE_MS = 2500;
export const SAID_MAX = 2000;
export const BULLETS = '••••••••••••';

export const passwordForUser = /password for ([A-Za-z_][A-Za-z0-9_.-]*) *:\s*$/i;
export const suCommand = /(?:^|[\s;&|])su(?:\s+(?:-|-l|--login))?(?:\s+([A-Za-z_][A-Za-z0-9_.-]*))?\s*$/;
export const passwdCommand = /(?:^|[\s;&|])passwd\s+(?:-\S*\s+)*([A-Za-z_][A-Za-z0-9_.-]*)\s*$/;
export const passwordRefused = new RegExp(
  [
    'sorry, try again',
    'authentication (?:failure|failed)',
    'authentication token manipulation error',
    '(?:incorrect|wrong) (?:password|passphrase)',
    'bad passphrase',
    'permission denied',
    'access denied',
    'login incorrect',
    'passwords? do(?:es)? not match',
    'no password supplied',
    'неверн\\S* пароль',
    'пароли не совпадают',
    'ошибка аутентификации',
    'сбой при проверке подлинности',
    'в доступе отказано',
  ].join('|'),
  'iu',
);

// CSI, OSC and two-character escapes, as terminals send them.
const ESCAPES = /\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[\x40-\x5a\x5c-\x5f]/g;
export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, '');
}

export interface PasswordChoice {
  key: string;
  label: string;
  username: string;
  own: boolean;
  fetch(): Promise<string | null>;
}

export type SaveTarget = { kind: 'host' | 'identity'; id: string } | { kind: 'new'; username: string };

export interface PasswordSaveRequest {
  reason: 'add' | 'update';
  target: SaveTarget;
}

// Each tab's open list and its save dialog; the contribution drops a tab's
// when it goes.
export const usePasswordOffers = createTabStore<PasswordOffer>();
export const usePasswordSaves = createTabStore<PasswordSaveRequest>();

export interface PasswordOffer {
  row: number;
  col: number;
  index: number;
  user: string | null;
  failed: string | null;
  prompt: string;
}

export type PasswordOfferRow = { kind: 'saved'; choice: PasswordChoice; mark: 'worked' | 'failed' | null } | { kind: 'add' };

// Only the host's own secret is offered: its inline password, or the password
// of the identity it signs in with. Other identities' passwords never leave the
// vault for a prompt on this host.
export function passwordChoices(host: HostView | undefined, snapshot: Pick<VaultSnapshot, 'identities'>): PasswordChoice[] {
  if (!host) return [];
  const auth = host.auth;
  if (auth.kind === 'inline') {
    if (!auth.has_password) return [];
    return [
      {
        key: `host:${host.id}`,
        label: host.label || host.address,
        username: auth.username,
        own: true,
        fetch: () => api.hostPassword(host.id),
      },
    ];
  }
  const identity = snapshot.identities.find((i) => i.id === auth.identity_id);
  if (!identity || !identity.has_password) return [];
  return [
    {
      key: `identity:${identity.id}`,
      label: identity.label || identity.username,
      username: identity.username,
      own: true,
      fetch: () => api.identityPassword(identity.id),
    },
  ];
}

export function outcomeKey(hostId: string, user: string | null): string {
  return `${hostId}|${user ?? ''}`;
}

export function recordOutcome(
  used: Record<string, PasswordOutcome>,
  hostId: string,
  user: string | null,
  key: string,
  worked: boolean,
): Record<string, PasswordOutcome> {
  const at = outcomeKey(hostId, user);
  const old = used[at] ?? {};
  const failed = (old.failed ?? []).filter((k) => k !== key);
  let next: PasswordOutcome;
  if (worked) next = { worked: key, failed };
  else {
    next = { failed: [...failed, key] };
    if (old.worked !== undefined && old.worked !== key) next.worked = old.worked;
  }
  return { ...used, [at]: next };
}

export function offerRows(
  choices: PasswordChoice[],
  offer: Pick<PasswordOffer, 'user' | 'failed'>,
  record: PasswordOutcome | undefined,
): PasswordOfferRow[] {
  const rank = (row: { choice: PasswordChoice; mark: string | null }) => {
    if (row.mark === 'worked') return 0;
    if (offer.user !== null && row.choice.username === offer.user) return 1;
    if (row.choice.own) return 2;
    return 3;
  };
  const saved = choices.map((choice) => {
    const failed = choice.key === offer.failed || (record?.failed ?? []).includes(choice.key);
    const mark: 'worked' | 'failed' | null = failed ? 'failed' : record?.worked === choice.key ? 'worked' : null;
    return { kind: 'saved' as const, choice, mark };
  });
  const sorted = saved.map((row, i) => ({ row, i })).sort((a, b) => rank(a.row) - rank(b.row) || a.i - b.i);
  return [...sorted.map((s) => s.row), { kind: 'add' }];
}

// The account a prompt asks for: sudo's "password for NAME:", else the passwd
// or su command on the line above.
export function promptUser(promptLine: string, lineAbove: string): string | null {
  const forUser = passwordForUser.exec(promptLine);
  if (forUser) return forUser[1];
  const passwd = passwdCommand.exec(lineAbove);
  if (passwd) return passwd[1];
  const su = suCommand.exec(lineAbove);
  if (su) return su[1] ?? 'root';
  return null;
}

export interface OffersHost {
  readonly tabId: string;
  readonly term: Terminal;
  readonly hostId: string;
  tab(): TabState | undefined;
  forgetLine(): void;
  type(text: TypedText): void;
  focus(): void;
}

interface Watch {
  key: string;
  user: string | null;
  prompt: string;
  said: string;
}

export class PasswordOffers {
  readonly host: OffersHost;
  dismissed: string | null = null;
  watch: Watch | null = null;
  settleTimer: ReturnType<typeof setTimeout> | null = null;
  private decoder = new TextDecoder('utf-8', { fatal: false });

  constructor(host: OffersHost) {
    this.host = host;
  }

  private offer(): PasswordOffer | null {
    return usePasswordOffers.getState().byTab[this.host.tabId] ?? null;
  }

  // A tab already gone keeps nothing.
  private putOffer(offer: PasswordOffer | null): void {
    if (offer === null || this.host.tab()) usePasswordOffers.getState().put(this.host.tabId, offer);
  }

  private askToSave(request: PasswordSaveRequest): void {
    if (this.host.tab()) usePasswordSaves.getState().put(this.host.tabId, request);
  }

  private hostRecord(): HostView | undefined {
    return useVault.getState().snapshot.hosts.find((h) => h.id === this.host.hostId);
  }

  choices(): PasswordChoice[] {
    return passwordChoices(this.hostRecord(), useVault.getState().snapshot);
  }

  rows(offer: PasswordOffer): PasswordOfferRow[] {
    const record = useSettings.getState().passwordsUsed[outcomeKey(this.host.hostId, offer.user)];
    return offerRows(this.choices(), offer, record);
  }

  asking(): { line: string; at: string; row: number; col: number; above: string } | null {
    if (this.host.tab()?.status !== 'connected') return null;
    const b = this.host.term.buffer.active;
    if (b.type !== 'normal') return null;
    const y = b.baseY + b.cursorY;
    const line = (b.getLine(y)?.translateToString(true) ?? '').replace(/\s+$/, '');
    if (!passwordPrompt.test(line) || b.cursorX < line.length) return null;
    const above = y > 0 ? (b.getLine(y - 1)?.translateToString(true) ?? '') : '';
    return { line, at: `${y}:${b.cursorX}`, row: b.cursorY, col: b.cursorX, above };
  }

  onOutput(bytes: Uint8Array): void {
    if (this.watch) {
      const text = stripEscapes(this.decoder.decode(bytes, { stream: true }));
      this.watch.said = (this.watch.said + text).slice(-SAID_MAX);
      if (this.settleTimer) clearTimeout(this.settleTimer);
      this.settleTimer = setTimeout(() => this.settle(), SETTLE_MS);
    }
    this.look();
  }

  look(): void {
    const at = this.asking();
    const shown = this.offer();
    if (!at) {
      if (shown) this.putOffer(null);
      return;
    }
    if ((shown && shown.row === at.row && shown.col === at.col) || at.at === this.dismissed) return;
    let failed: string | null = null;
    if (this.watch && (passwordRefused.test(this.watch.said) || at.line === this.watch.prompt)) {
      const watch = this.watch;
      this.closeWatch();
      this.record(watch, false);
      failed = watch.key;
    }
    this.putOffer({ row: at.row, col: at.col, index: -1, user: promptUser(at.line, at.above), failed, prompt: at.line });
  }

  onInput(): void {
    if (this.offer()) this.putOffer(null);
    if (this.watch && !this.asking()) this.settle();
  }

  private closeWatch(): void {
    this.watch = null;
    if (this.settleTimer) clearTimeout(this.settleTimer);
    this.settleTimer = null;
  }

  settle(): void {
    if (this.settleTimer) clearTimeout(this.settleTimer);
    this.settleTimer = null;
    if (!this.watch || this.asking()) return;
    const watch = this.watch;
    this.closeWatch();
    const refused = passwordRefused.test(watch.said);
    this.record(watch, !refused);
    if (refused) useUi.getState().toast('error', tr('term.password.refused'));
  }

  private record(watch: Watch, worked: boolean): void {
    const settings = useSettings.getState();
    settings.set({ passwordsUsed: recordOutcome(settings.passwordsUsed, this.host.hostId, watch.user, watch.key, worked) });
  }

  handleKey(event: KeyboardEvent): boolean {
    const offer = this.offer();
    if (!offer || event.type !== 'keydown' || event.ctrlKey || event.altKey || event.metaKey) return true;
    const rows = this.rows(offer);
    switch (event.key) {
      case 'ArrowDown':
        this.putOffer({ ...offer, index: Math.min(rows.length - 1, offer.index + 1) });
        return false;
      case 'ArrowUp':
        this.putOffer({ ...offer, index: Math.max(-1, offer.index - 1) });
        return false;
      case 'Enter':
        if (offer.index < 0) return true;
        void this.choose(offer.index);
        return false;
      case 'Escape': {
        const b = this.host.term.buffer.active;
        this.dismissed = `${b.baseY + b.cursorY}:${b.cursorX}`;
        this.putOffer(null);
        return false;
      }
      default:
        return true;
    }
  }

  async choose(index: number): Promise<void> {
    const offer = this.offer();
    if (!offer) return;
    const row = this.rows(offer)[index];
    if (!row) return;
    if (row.kind === 'saved' && row.mark === 'failed') {
      this.askToSave({ reason: 'update', target: targetOf(row.choice.key) });
      return;
    }
    if (row.kind === 'saved') {
      let password: string | null = null;
      try {
        password = await row.choice.fetch();
      } catch {
        return;
      }
      if (password) this.send(password, { key: row.choice.key, user: offer.user, prompt: offer.prompt, said: '' });
      return;
    }
    this.askToSave({ reason: 'add', target: { kind: 'new', username: this.addUsername(offer) } });
  }

  private addUsername(offer: PasswordOffer): string {
    if (offer.user) return offer.user;
    const host = this.hostRecord();
    if (!host) return '';
    if (host.auth.kind === 'inline') return host.auth.username;
    const id = host.auth.identity_id;
    return useVault.getState().snapshot.identities.find((i) => i.id === id)?.username ?? '';
  }

  send(password: string, watch: Watch): void {
    if (this.host.tab()?.status !== 'connected') return;
    if (holdsControls(password)) {
      useUi.getState().toast('error', tr('term.password.controls'));
      return;
    }
    this.putOffer(null);
    this.closeWatch();
    this.watch = watch;
    this.host.forgetLine();
    typeLineAndEnter(this.host, password);
    this.host.focus();
  }

  saved(target: SaveTarget, password: string): void {
    const key = target.kind === 'new' ? null : `${target.kind}:${target.id}`;
    if (key) {
      const settings = useSettings.getState();
      const used = Object.fromEntries(
        Object.entries(settings.passwordsUsed).map(([k, v]) => [k, { ...v, failed: (v.failed ?? []).filter((f) => f !== key) }]),
      );
      settings.set({ passwordsUsed: used });
    }
    const offer = this.offer();
    if (offer && key && offer.failed === key) this.putOffer({ ...offer, failed: null });
    const still = this.offer();
    if (still && key) this.send(password, { key, user: still.user, prompt: still.prompt, said: '' });
  }

  dispose(): void {
    this.closeWatch();
  }
}

function targetOf(key: string): SaveTarget {
  const [kind, id] = key.split(':');
  return { kind: kind === 'host' ? 'host' : 'identity', id };
}
