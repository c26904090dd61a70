// The records the back end answers with, streams on channels and sends with
// events, key for key in the order it writes them. Every key is always there;
// an absent value is null. Integers typed `number` that can pass 2^53 (u64
// sizes, counters, ids) lose precision in JSON.parse: fine for display, never
// compare or send them back as identities.

export interface ErrorBody {
  code: string;
  message: string;
  detail: string | null;
}

// ---- terminal `events` channel

export type SessionStage = 'connecting' | 'handshake' | 'authenticating' | 'opening_shell' | 'installing_key' | 'verifying_key';

export interface KnownKey {
  algorithm: string;
  fingerprint: string;
  added_at: number;
}

export interface PromptLine {
  prompt: string;
  echo: boolean;
}

export type Prompt =
  | { kind: 'host_key'; host: string; port: number; algorithm: string; fingerprint: string; known: KnownKey[] }
  | { kind: 'username' }
  | { kind: 'password'; username: string; attempt: number }
  | { kind: 'key_passphrase'; key_label: string; attempt: number }
  | { kind: 'keyboard_interactive'; name: string; instructions: string; prompts: PromptLine[] };

export type AuthMethod = 'publickey' | 'password' | 'keyboard-interactive';

export type LogEntry =
  | { code: 'connecting'; host: string; port: number }
  | { code: 'reached'; address: string }
  | { code: 'host_key'; algorithm: string; fingerprint: string; status: 'trusted' | 'new' | 'changed' }
  | { code: 'host_key_accepted' }
  | { code: 'auth_offered'; methods: string[] }
  | { code: 'auth_not_required' }
  | { code: 'auth_unavailable'; method: AuthMethod }
  | { code: 'auth_trying'; method: AuthMethod; detail: string | null; saved: boolean }
  | { code: 'auth_accepted'; method: AuthMethod }
  | { code: 'auth_rejected'; method: AuthMethod; partial: boolean; remaining: string[] }
  | { code: 'waiting'; what: 'host_key' | 'username' | 'password' | 'passphrase' | 'answers' }
  | { code: 'shell_opening' }
  | { code: 'shell_ready' };

export type CloseReason = 'exited' | 'user' | 'failed' | 'lost';

export type SessionEvent =
  | { type: 'stage'; stage: SessionStage }
  // id: quoted back by session_reply.
  | { type: 'prompt'; id: number; prompt: Prompt }
  | { type: 'banner'; text: string }
  | { type: 'log'; entry: LogEntry }
  | { type: 'connected' }
  | { type: 'key_installed'; already_present: boolean }
  | { type: 'key_verified' }
  | { type: 'agent_used'; key: string }
  // The channel's last message.
  | { type: 'closed'; reason: CloseReason; exit_status: number | null; error: ErrorBody | null };

// ---- application, statistics, updates, menu

export interface AppInfo {
  version: string;
  data_dir: string;
  debug: boolean;
  vault_error: ErrorBody | null;
  cloud_available: boolean;
  updates: boolean;
  // Left out when an earlier run left nothing unfinished; given once.
  interrupted_transfers?: TransferNote[];
  // Damaged store files this start moved aside, each by its new name; left out when none.
  set_aside?: string[];
}

// A transfer that was still running when the program last ended: what it may
// have left behind. An upload's target is on the server, a download's here.
// host_id names the saved host, empty when none; closed: Kelvo was closed and
// stopped it; tag: the transfer's own, which its temporaries' names carry.
export interface TransferNote {
  direction: 'upload' | 'download';
  host: string;
  source: string;
  target: string;
  host_id: string;
  left: TransferLeft[];
  closed: boolean;
  tag: string;
}

// What such a transfer made on its way: a temporary of its own beside the
// target, the target folder itself, which may hold only part of the files, or
// the unfinished copies of a folder's files below path, named as pattern says
// (empty for the others); or a working copy of an edit in another program,
// kept because it holds edits that were never sent back.
export interface TransferLeft {
  on: 'server' | 'local';
  path: string;
  what: 'temporary' | 'incomplete' | 'partial' | 'rest' | 'unsent' | 'held';
  pattern: string;
}

export interface ScriptCheck {
  checked: boolean;
  error: string | null;
  line: number | null;
}

// Every figure is null when the server did not report it.
export interface HostStats {
  cpu_percent: number | null;
  cores: number | null;
  mem_total: number | null;
  mem_available: number | null;
  disk_total: number | null;
  disk_free: number | null;
  uptime_secs: number | null;
  load1: number | null;
}

// update_check answers null when nothing newer is offered.
export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

// disk_encryption: whether the system disk is encrypted, as far as it can tell.
export type DiskEncryption = 'on' | 'off' | 'unknown';

export interface MenuEntryStatus {
  available: boolean;
  installed: boolean;
}

// The `menu` event: the clicked item's id.
export type MenuEvent = string;

// The `window-resized` event: the window's inner size in device pixels.
export interface WindowSize {
  width: number;
  height: number;
}

// ---- files, transfers, forwards, history

export type EntryKind = 'file' | 'dir' | 'symlink' | 'other';

export interface FileEntry {
  name: string;
  path: string;
  kind: EntryKind;
  is_dir: boolean;
  size: number;
  modified: number | null;
  permissions: number | null;
  target: string | null;
  // Only when `path` lost bytes on its way here (a name that is not UTF-8):
  // the exact path, each such byte written as NUL and two hex digits, in the
  // form every path argument takes.
  raw_path?: string;
}

export interface FileVersion {
  size: number;
  modified: number | null;
}

export interface TextFile {
  content: string;
  crlf: boolean;
  version: FileVersion;
}

export interface LocalStamp {
  size: number;
  modified_ms: number;
}

export interface ExternalOpen {
  local: string;
  dir: string;
  version: FileVersion;
  stamp: LocalStamp;
}

export interface TransferProgress {
  done: number;
  total: number;
}

export interface TransferSummary {
  files: number;
  bytes: number;
  skipped: number;
}

export type ForwardFailureCode = 'prohibited' | 'refused' | 'timeout' | 'closed' | 'other';

export interface ForwardFailure {
  code: ForwardFailureCode;
  detail: string | null;
  at: number;
}

export interface ForwardStatus {
  local_port: number;
  open: number;
  total: number;
  failure: ForwardFailure | null;
}

// forward_status: forward id → state; read it by key, the order is unspecified.
export type ForwardStatusMap = { [forwardId: string]: ForwardStatus };

export interface KnownHost {
  host: string;
  port: number;
  algorithm: string;
  public_key: string;
  fingerprint: string;
  added_at: number;
}

export interface HistorySuggestion {
  command: string;
  this_host: boolean;
}

export interface FrequentCommand {
  command: string;
  count: number;
  hosts: number;
  last_used: number;
}

// The `drag-drop` event: a system file drag over the window. `leave` carries
// neither paths nor position.
export interface DropReport {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

// ---- import and sync

export type ImportSourceKind = 'open_ssh' | 'moba_xterm' | 'putty' | 'win_scp' | 'file_zilla' | 'tailscale';

export interface FoundForward {
  local_port: number;
  remote_host: string;
  remote_port: number;
}

// What import_apply takes back.
export interface FoundHost {
  label: string;
  address: string;
  port: number;
  username: string;
  folder: string[];
  key_file: string | null;
  password: string | null;
  tags: string[];
  forwards: FoundForward[];
}

export interface ScannedHost extends FoundHost {
  exists: boolean;
  key_name: string | null;
  key_found: boolean;
}

export interface ImportSource {
  kind: ImportSourceKind;
  location: string;
  hosts: ScannedHost[];
}

export interface ImportResult {
  hosts: number;
  groups: number;
  keys: number;
  keys_skipped: string[];
}

export interface TailscalePeer {
  dns: string;
  name: string;
  ips: string[];
  online: boolean;
  ssh: boolean;
}

export type ConflictResolution = 'kept_both' | 'kept_edited' | 'restored' | 'replaced';

export interface SyncConflict {
  resolution: ConflictResolution;
  item: 'host' | 'group' | 'identity' | 'key' | 'snippet' | 'settings';
  name: string;
}

export interface CloudStatus {
  host: string;
  online: boolean;
  registration_open: boolean;
  error: ErrorBody | null;
}

export interface SyncSummary {
  pulled: number;
  pushed: number;
  conflicts: SyncConflict[];
  pending: number;
}

export interface Device {
  id: string;
  name: string;
  platform: string;
  created_at: number;
  last_seen_at: number;
  current: boolean;
  // Of this device's name and never seen since it was added: may be left over
  // from a sign-in here whose answer was lost, for the user to revoke.
  maybe_left_over: boolean;
}

// ---- sharing and AI suggestions

// share_open: the relay socket the host end opens, the link for guests, and
// the name shown to them (the account e-mail before its "@").
export interface ShareLink {
  socket: string;
  link: string;
  host: string;
}

// share_join: the relay socket of the room the guest joins.
export interface ShareJoined {
  socket: string;
}

export interface AiSuggestion {
  command: string;
  explanation: string;
  danger: boolean;
}

// ai_suggest. limited_until: when asking is allowed again (Unix seconds), or
// null when not limited.
export interface AiReply {
  suggestions: AiSuggestion[];
  limited_until: number | null;
}

// ---- agents

export interface AgentClient {
  name: string;
  lastCall: number | null;
}

export interface AgentInfo {
  program: string;
  clients: AgentClient[];
}

// The `agent-clients` event.
export type AgentClientsEvent = AgentClient[];

// The `agent-call` event: a tool call for the page to run; `id` comes back
// with the answer.
export interface AgentCall {
  arguments: unknown;
  client: string;
  id: number;
  tool: string;
}
