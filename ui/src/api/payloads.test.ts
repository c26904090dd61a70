// The back end's writer tests produce tests/golden/payloads/*.json; here the
// same files are read against the front-end's payload types, so a key renamed,
// reordered, added or dropped on either side fails one of the two suites.

import { describe, expect, it } from 'vitest';
import type {
  AgentClient,
  AgentInfo,
  AppInfo,
  CloseReason,
  CloudStatus,
  Device,
  ErrorBody,
  ExternalOpen,
  FileEntry,
  FileVersion,
  ForwardFailure,
  ForwardStatus,
  ForwardStatusMap,
  FrequentCommand,
  HistorySuggestion,
  HostStats,
  ImportResult,
  ImportSource,
  KnownHost,
  KnownKey,
  LocalStamp,
  LogEntry,
  MenuEntryStatus,
  Prompt,
  PromptLine,
  ScannedHost,
  ScriptCheck,
  SessionEvent,
  SyncConflict,
  SyncSummary,
  TailscalePeer,
  TextFile,
  TransferLeft,
  TransferNote,
  TransferProgress,
  TransferSummary,
  UpdateInfo,
  UpdateProgress,
} from './payloads';
import {
  type Check,
  as,
  bool,
  checkFile,
  dictionary,
  golden,
  int,
  list,
  nullable,
  num,
  omitted,
  oneOf,
  omittedWhenEmpty,
  rawNumber,
  record,
  str,
  tagged,
} from '../test/golden_checks';

// ---- the payload checks

const errorBody = record<ErrorBody>({ code: str, message: str, detail: nullable(str) });
const authMethod = oneOf('publickey', 'password', 'keyboard-interactive');
const knownKey = record<KnownKey>({ algorithm: str, fingerprint: str, added_at: int });
const promptLine = record<PromptLine>({ prompt: str, echo: bool });

const prompt = tagged<Prompt, 'kind'>('kind', {
  host_key: { kind: oneOf('host_key'), host: str, port: int, algorithm: str, fingerprint: str, known: list(knownKey) },
  username: { kind: oneOf('username') },
  password: { kind: oneOf('password'), username: str, attempt: int },
  key_passphrase: { kind: oneOf('key_passphrase'), key_label: str, attempt: int },
  keyboard_interactive: {
    kind: oneOf('keyboard_interactive'),
    name: str,
    instructions: str,
    prompts: list(promptLine),
  },
});

const logEntry = tagged<LogEntry, 'code'>('code', {
  connecting: { code: oneOf('connecting'), host: str, port: int },
  reached: { code: oneOf('reached'), address: str },
  host_key: { code: oneOf('host_key'), algorithm: str, fingerprint: str, status: oneOf('trusted', 'new', 'changed') },
  host_key_accepted: { code: oneOf('host_key_accepted') },
  auth_offered: { code: oneOf('auth_offered'), methods: list(str) },
  auth_not_required: { code: oneOf('auth_not_required') },
  auth_unavailable: { code: oneOf('auth_unavailable'), method: authMethod },
  auth_trying: { code: oneOf('auth_trying'), method: authMethod, detail: nullable(str), saved: bool },
  auth_accepted: { code: oneOf('auth_accepted'), method: authMethod },
  auth_rejected: { code: oneOf('auth_rejected'), method: authMethod, partial: bool, remaining: list(str) },
  waiting: { code: oneOf('waiting'), what: oneOf('host_key', 'username', 'password', 'passphrase', 'answers') },
  shell_opening: { code: oneOf('shell_opening') },
  shell_ready: { code: oneOf('shell_ready') },
});

const sessionEvent = tagged<SessionEvent, 'type'>('type', {
  stage: {
    type: oneOf('stage'),
    stage: oneOf('connecting', 'handshake', 'authenticating', 'opening_shell', 'installing_key', 'verifying_key'),
  },
  prompt: { type: oneOf('prompt'), id: int, prompt },
  banner: { type: oneOf('banner'), text: str },
  log: { type: oneOf('log'), entry: logEntry },
  connected: { type: oneOf('connected') },
  key_installed: { type: oneOf('key_installed'), already_present: bool },
  key_verified: { type: oneOf('key_verified') },
  agent_used: { type: oneOf('agent_used'), key: str },
  closed: {
    type: oneOf('closed'),
    reason: oneOf<CloseReason>('exited', 'user', 'failed', 'lost'),
    exit_status: nullable(int),
    error: nullable(errorBody),
  },
});

const appInfo = record<AppInfo>({
  version: str,
  data_dir: str,
  debug: bool,
  vault_error: nullable(errorBody),
  cloud_available: bool,
  updates: bool,
  interrupted_transfers: omittedWhenEmpty(
    list(
      record<TransferNote>({
        direction: oneOf('upload', 'download'),
        host: str,
        source: str,
        target: str,
        host_id: str,
        left: list(
          record<TransferLeft>({
            on: oneOf('server', 'local'),
            path: str,
            what: oneOf('temporary', 'incomplete', 'partial', 'rest', 'unsent', 'held'),
            pattern: str,
          }),
        ),
        closed: bool,
        tag: str,
      }),
    ),
  ),
  set_aside: omittedWhenEmpty(list(str)),
});
const scriptCheck = record<ScriptCheck>({ checked: bool, error: nullable(str), line: nullable(int) });
const hostStats = record<HostStats>({
  cpu_percent: nullable(num),
  cores: nullable(int),
  mem_total: nullable(int),
  mem_available: nullable(int),
  disk_total: nullable(int),
  disk_free: nullable(int),
  uptime_secs: nullable(int),
  load1: nullable(num),
});
const updateInfo = record<UpdateInfo>({ version: str, current: str, notes: nullable(str), date: nullable(str) });
const updateProgress = record<UpdateProgress>({ downloaded: int, total: nullable(int) });
const menuEntryStatus = record<MenuEntryStatus>({ available: bool, installed: bool });

const fileEntry = record<FileEntry>({
  name: str,
  path: str,
  kind: oneOf('file', 'dir', 'symlink', 'other'),
  is_dir: bool,
  size: int,
  modified: nullable(int),
  permissions: nullable(int),
  target: nullable(str),
  raw_path: omitted(str),
});
const fileVersion = record<FileVersion>({ size: int, modified: nullable(int) });
const localStamp = record<LocalStamp>({ size: int, modified_ms: int });
const textFile = record<TextFile>({ content: str, crlf: bool, version: fileVersion });
const externalOpen = record<ExternalOpen>({ local: str, dir: str, version: fileVersion, stamp: localStamp });
const transferProgress = record<TransferProgress>({ done: int, total: int });
const transferSummary = record<TransferSummary>({ files: int, bytes: int, skipped: int });
const forwardFailure = record<ForwardFailure>({
  code: oneOf('prohibited', 'refused', 'timeout', 'closed', 'other'),
  detail: nullable(str),
  at: int,
});
const forwardStatus = record<ForwardStatus>({ local_port: int, open: int, total: int, failure: nullable(forwardFailure) });
const forwardStatusMap: Check<ForwardStatusMap> = dictionary(forwardStatus);
const knownHost = record<KnownHost>({
  host: str,
  port: int,
  algorithm: str,
  public_key: str,
  fingerprint: str,
  added_at: int,
});
const historySuggestion = record<HistorySuggestion>({ command: str, this_host: bool });
const frequentCommand = record<FrequentCommand>({ command: str, count: int, hosts: int, last_used: int });

const scannedHost = record<ScannedHost>({
  label: str,
  address: str,
  port: int,
  username: str,
  folder: list(str),
  key_file: nullable(str),
  password: nullable(str),
  tags: list(str),
  forwards: list(record({ local_port: int, remote_host: str, remote_port: int })),
  exists: bool,
  key_name: nullable(str),
  key_found: bool,
});
const importSource = record<ImportSource>({
  kind: oneOf('open_ssh', 'moba_xterm', 'putty', 'win_scp', 'file_zilla', 'tailscale'),
  location: str,
  hosts: list(scannedHost),
});
const importResult = record<ImportResult>({ hosts: int, groups: int, keys: int, keys_skipped: list(str) });
const tailscalePeer = record<TailscalePeer>({ dns: str, name: str, ips: list(str), online: bool, ssh: bool });
const syncConflict = record<SyncConflict>({
  resolution: oneOf('kept_both', 'kept_edited', 'restored', 'replaced'),
  item: oneOf('host', 'group', 'identity', 'key', 'snippet', 'settings'),
  name: str,
});
const cloudStatus = record<CloudStatus>({
  host: str,
  online: bool,
  registration_open: bool,
  error: nullable(errorBody),
});
const syncSummary = record<SyncSummary>({ pulled: int, pushed: int, conflicts: list(syncConflict), pending: int });
const device = record<Device>({
  id: str,
  name: str,
  platform: str,
  created_at: int,
  last_seen_at: int,
  current: bool,
  maybe_left_over: bool,
});
const agentClient = record<AgentClient>({ name: str, lastCall: nullable(int) });
const agentInfo = record<AgentInfo>({ program: str, clients: list(agentClient) });

describe('payload golden files', () => {
  it('session events', () => {
    checkFile('session_event.json', [['', as(sessionEvent)]]);
  });

  it('application, statistics, update and menu payloads', () => {
    checkFile('app.json', [
      ['app_info', as(appInfo)],
      ['script_check', as(scriptCheck)],
      ['host_stats', as(hostStats)],
      ['update_info', as(updateInfo)],
      ['update_check_no_offer', as(nullable(updateInfo))],
      ['update_progress', as(updateProgress)],
      ['menu_entry_status', as(menuEntryStatus)],
    ]);
  });

  it('file, transfer, forward and history results', () => {
    checkFile('files.json', [
      ['file_entries', as(list(fileEntry))],
      ['file_version', as(fileVersion)],
      ['text_file', as(textFile)],
      ['external_open', as(externalOpen)],
      ['local_stamp', as(nullable(localStamp))],
      ['transfer_progress', as(transferProgress)],
      ['transfer_summary', as(transferSummary)],
      ['forward_started', as(forwardStatus)],
      ['forward_status', as(forwardStatusMap)],
      ['known_hosts', as(list(knownHost))],
      ['history_suggestions', as(list(historySuggestion))],
      ['frequent_commands', as(list(frequentCommand))],
    ]);
  });

  it('import and sync results', () => {
    checkFile('import.json', [
      ['import_source', as(importSource)],
      ['import_scan', as(list(importSource))],
      ['import_result', as(importResult)],
      ['tailscale_peers', as(list(tailscalePeer))],
      ['sync_conflicts', as(list(syncConflict))],
      ['devices', as(list(device))],
    ]);
  });

  it('cloud check and sync results', () => {
    checkFile('cloud.json', [
      ['cloud_status', as(cloudStatus)],
      ['sync_summary', as(syncSummary)],
    ]);
  });

  it('agents payloads', () => {
    checkFile('agents.json', [
      ['answer', as(record({ id: int, text: str, error: bool }))],
      ['agent_info', as(agentInfo)],
    ]);
  });
});

describe('payload edge cases as the front-end reads them', () => {
  it('a closed event always carries its three keys', () => {
    const { cases } = golden('session_event.json');
    expect(cases.closed_user).toEqual({ type: 'closed', reason: 'user', exit_status: null, error: null });
    expect(cases.closed_failed).toEqual({
      type: 'closed',
      reason: 'failed',
      exit_status: null,
      error: { code: 'auth_failed', message: 'authentication failed', detail: null },
    });
  });

  it('variants without fields hold only their tag', () => {
    const { cases } = golden('session_event.json');
    expect(cases.connected).toEqual({ type: 'connected' });
    expect(cases.key_verified).toEqual({ type: 'key_verified' });
    expect(cases.prompt_username).toEqual({ type: 'prompt', id: 2, prompt: { kind: 'username' } });
    expect(cases.log_shell_ready).toEqual({ type: 'log', entry: { code: 'shell_ready' } });
  });

  it('escaped texts read back exactly', () => {
    const { cases } = golden('session_event.json');
    expect((cases.banner_escapes as { text: string }).text).toBe('Welcome\nto "box"\t\u0001\u001f\u007f café €\b\f\r');
  });

  it('host statistics: NaN and nothing reported come as null', () => {
    const { cases } = golden('app.json');
    expect((cases.host_stats_nan_cpu as HostStats).cpu_percent).toBeNull();
    expect((cases.host_stats_nan_cpu as HostStats).cores).toBe(2);
    expect(Object.values(cases.host_stats_nothing_reported as HostStats)).toEqual(Array(8).fill(null));
  });

  it('no offer and nothing at the path are null, no forwards is an empty object', () => {
    expect(golden('app.json').cases.update_check_no_offer).toBeNull();
    expect(golden('files.json').cases.local_stamp_missing).toBeNull();
    expect(golden('files.json').cases.forward_status_none).toEqual({});
  });

  it('a download of unknown size has total null', () => {
    expect(golden('app.json').cases.update_progress_unknown_total).toEqual({ downloaded: 4096, total: null });
  });

  // JSON.parse rounds these; the text is what the back end wrote.
  it('integers above 2^32 and 2^53 are written in full', () => {
    const max = '18446744073709551615';
    const cases: [file: string, name: string, key: string, raw: string][] = [
      ['session_event.json', 'prompt_id_max', 'id', max],
      ['session_event.json', 'prompt_host_key_changed', 'id', '4294967301'],
      ['app.json', 'host_stats_full', 'mem_total', max],
      ['app.json', 'update_progress_large', 'total', max],
      ['files.json', 'transfer_progress_large', 'done', '18446744073709551614'],
      ['files.json', 'frequent_commands', 'hosts', max],
      ['agents.json', 'answer_failed', 'id', max],
    ];
    for (const [file, name, key, raw] of cases) {
      expect(rawNumber(golden(file).text, name, key), `${file} ${name}.${key}`).toBe(raw);
    }
  });

  it('whole floats keep their decimal point', () => {
    const { text } = golden('app.json');
    expect(rawNumber(text, 'host_stats_full', 'load1')).toBe('1.0');
    expect(rawNumber(text, 'host_stats_whole_and_tiny', 'cpu_percent')).toBe('0.0');
    expect(rawNumber(text, 'host_stats_whole_and_tiny', 'load1')).toBe('1e-7');
  });

  it('the checks themselves reject a wrong payload', () => {
    expect(sessionEvent({ stage: 'connecting', type: 'stage' }, 'e')).toEqual(['e: type is not the first key']);
    expect(sessionEvent({ type: 'closed', reason: 'user', exit_status: null }, 'e')).toHaveLength(1);
    expect(hostStats({ cpu_percent: 'x' }, 's')).toHaveLength(1);
    expect(agentClient({ name: 'a', last_call: null }, 'c')).toHaveLength(1);
  });
});
