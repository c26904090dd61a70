import { beforeEach, describe, expect, it } from 'vitest';
import { Channel } from '../shell';
import { fakeBackEnd, rejected, type FakeBackEnd } from '../test/fake_transport';
import { api, type Api } from './api';
import type {
  AiAsk,
  ForwardTarget,
  FoundHost,
  GroupInput,
  HostInput,
  IdentityInput,
  PortForwardInput,
  PromptReply,
  SnippetInput,
} from './inputs';
import type {
  AgentInfo,
  AiReply,
  AppInfo,
  CloudStatus,
  Device,
  ExternalOpen,
  FileEntry,
  FileVersion,
  ForwardStatus,
  ForwardStatusMap,
  FrequentCommand,
  HistorySuggestion,
  HostStats,
  ImportResult,
  ImportSource,
  KnownHost,
  LocalStamp,
  MenuEntryStatus,
  ScriptCheck,
  ShareJoined,
  ShareLink,
  SyncSummary,
  TailscalePeer,
  TextFile,
  TransferSummary,
  UpdateInfo,
} from './payloads';
import type { HostView, VaultSnapshot } from './views';

// The back end's command table: every command with its argument keys in reading
// order. Written once; the checks below derive the whole api from it.
const commandTable: Record<string, string[]> = {
  agent_info: [],
  agent_listen: ['on'],
  agent_reply: ['id', 'text', 'error'],
  ai_suggest: ['ask'],
  app_status: [],
  cloud_change_email: ['password', 'email'],
  cloud_check: [],
  cloud_delete_account: ['password'],
  cloud_devices: [],
  cloud_revoke_device: ['deviceId'],
  cloud_sign_in: ['email', 'password'],
  cloud_sign_out: [],
  cloud_sign_up: ['email', 'password'],
  cloud_sync: ['copySuffix'],
  disk_encryption: [],
  external_discard: ['dir'],
  forward_start: ['id', 'forwardId', 'target'],
  forward_status: ['id'],
  forward_port_taken: ['port'],
  forward_stop: ['id', 'forwardId'],
  group_delete: ['id'],
  group_save: ['input'],
  history_clear: ['hostId'],
  history_frequent: ['limit'],
  history_record: ['hostId', 'command'],
  history_suggest: ['hostId', 'typed', 'limit'],
  host_assign_key: ['hostId', 'keyId'],
  host_delete: ['id'],
  host_duplicate: ['id', 'suffix'],
  host_gather_credentials: ['id', 'label'],
  host_move: ['id', 'groupId'],
  host_password: ['id'],
  host_pin: ['id', 'pinned'],
  host_save: ['input'],
  host_set_forwards: ['id', 'forwards'],
  host_shared_credentials: ['id'],
  host_stats: ['hostId'],
  identity_delete: ['id'],
  identity_password: ['id'],
  identity_save: ['input'],
  import_apply: ['hosts'],
  import_file: ['path'],
  import_scan: [],
  import_text: ['text', 'name'],
  key_delete: ['id'],
  key_generate: ['kind', 'label'],
  key_import: ['text', 'passphrase', 'savePassphrase', 'label'],
  key_install: ['keyId', 'hostId', 'events'],
  key_install_script: ['keyId'],
  key_rename: ['id', 'label'],
  key_set_sync: ['id', 'sync'],
  known_host_forget: ['host', 'port'],
  known_hosts_list: [],
  links_take: [],
  local_chmod: ['path', 'mode'],
  local_entries: ['paths'],
  local_home: [],
  local_list: ['path'],
  local_mkdir: ['dir', 'name'],
  local_open: ['path', 'app'],
  local_rename: ['path', 'name'],
  local_resolve: ['path'],
  local_stamp: ['path'],
  local_terminal: ['cols', 'rows', 'events', 'output'],
  local_trash: ['paths'],
  local_write_text: ['path', 'content', 'replace'],
  menu_entry_install: [],
  menu_entry_status: [],
  menu_set_locale: ['locale'],
  open_link: ['url'],
  open_network_privacy: [],
  script_check: ['script'],
  session_ack: ['id', 'bytes'],
  session_attach: ['id', 'events', 'output'],
  session_check: ['id'],
  session_close: ['id'],
  session_close_all: ['keep'],
  session_cwd: ['id'],
  session_open: ['hostId', 'cols', 'rows', 'runStartup', 'events', 'output'],
  session_reply: ['id', 'promptId', 'reply'],
  session_resize: ['id', 'cols', 'rows'],
  session_shell: ['id'],
  session_stats: ['id'],
  session_write: ['id', 'data'],
  settings_save: ['settings'],
  sftp_chmod: ['id', 'path', 'mode'],
  sftp_download: ['id', 'remote', 'localDir', 'overwrite', 'transfer', 'progress', 'archive'],
  sftp_home: ['id'],
  sftp_list: ['id', 'path'],
  sftp_mkdir: ['id', 'dir', 'name'],
  sftp_open_external: ['id', 'path', 'app'],
  sftp_read_text: ['id', 'path'],
  sftp_remove: ['id', 'path'],
  sftp_rename: ['id', 'path', 'name'],
  sftp_resolve: ['id', 'path'],
  sftp_upload: ['id', 'local', 'remoteDir', 'overwrite', 'transfer', 'progress', 'archive'],
  sftp_version: ['id', 'path'],
  sftp_write_text: ['id', 'path', 'content', 'crlf', 'expected', 'loaded'],
  share_join: ['room'],
  share_open: [],
  snippet_delete: ['id'],
  snippet_save: ['input'],
  snippet_targets: ['id', 'targets'],
  tailscale_peers: [],
  transfer_cancel: ['transfer'],
  update_check: [],
  update_install: ['progress'],
  update_reopen_take: [],
  update_restart: ['tabs'],
  vault_replace: [],
  vault_retry: [],
  vault_snapshot: [],
};

const renamed: Record<string, string> = { vault_snapshot: 'snapshot', known_hosts_list: 'knownHosts' };

const camel = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
const methodOf = (command: string) => renamed[command] ?? camel(command);

// The order in which the object lists its methods.
const methodOrder = `appStatus vaultRetry vaultReplace diskEncryption updateCheck updateInstall updateRestart
updateReopenTake snapshot hostSave hostSharedCredentials hostGatherCredentials hostPassword identityPassword
hostDelete hostDuplicate hostMove hostPin hostSetForwards groupSave groupDelete snippetSave snippetTargets
snippetDelete identitySave identityDelete keyGenerate keyImport keyRename keyDelete keyInstallScript keyInstall
hostAssignKey scriptCheck importScan importFile importText importApply tailscalePeers menuEntryStatus
menuEntryInstall menuSetLocale historyRecord historySuggest historyFrequent historyClear cloudCheck cloudSignUp cloudSignIn
cloudSignOut cloudDeleteAccount cloudChangeEmail cloudSync cloudDevices shareOpen aiSuggest shareJoin linksTake
agentInfo agentListen agentReply cloudRevokeDevice keySetSync settingsSave knownHosts knownHostForget localTerminal sessionOpen sessionAttach sessionCwd
sessionCheck sessionShell sessionStats hostStats sessionWrite sessionResize sessionReply sessionAck sessionClose
sessionCloseAll forwardStart forwardStop forwardStatus forwardPortTaken sftpHome sftpResolve sftpList sftpMkdir sftpRename
sftpRemove sftpChmod sftpVersion sftpOpenExternal externalDiscard localChmod localStamp localOpen openLink
openNetworkPrivacy sftpReadText sftpWriteText sftpDownload sftpUpload transferCancel localWriteText localHome
localResolve localList localEntries localMkdir localRename localTrash`.split(/\s+/);

// Methods whose parameters are not simply the command's keys.
const special = new Set(['updateInstall', 'sftpDownload', 'sftpUpload']);

type AnyMethod = (...args: unknown[]) => Promise<unknown>;
const methods = api as unknown as Record<string, AnyMethod>;

// The methods take and answer the input, payload and view records themselves,
// not opaque objects (checked by the compiler; the test below only counts).
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Reply<M extends keyof Api> = Awaited<ReturnType<Api[M]>>;
type Arg<M extends keyof Api, I extends number> = Parameters<Api[M]>[I];
const typed: true[] = [
  true as Same<Reply<'appStatus'>, AppInfo>,
  true as Same<Reply<'snapshot'>, VaultSnapshot>,
  true as Same<Reply<'updateCheck'>, UpdateInfo | null>,
  true as Same<Reply<'hostSave'>, HostView>,
  true as Same<Reply<'scriptCheck'>, ScriptCheck>,
  true as Same<Reply<'importScan'>, ImportSource[]>,
  true as Same<Reply<'importApply'>, ImportResult>,
  true as Same<Reply<'tailscalePeers'>, TailscalePeer[]>,
  true as Same<Reply<'menuEntryStatus'>, MenuEntryStatus>,
  true as Same<Reply<'historySuggest'>, HistorySuggestion[]>,
  true as Same<Reply<'historyFrequent'>, FrequentCommand[]>,
  true as Same<Reply<'cloudCheck'>, CloudStatus>,
  true as Same<Reply<'cloudSync'>, SyncSummary>,
  true as Same<Reply<'cloudDevices'>, Device[]>,
  true as Same<Reply<'shareOpen'>, ShareLink>,
  true as Same<Reply<'shareJoin'>, ShareJoined>,
  true as Same<Reply<'aiSuggest'>, AiReply>,
  true as Same<Reply<'agentInfo'>, AgentInfo>,
  true as Same<Reply<'knownHosts'>, KnownHost[]>,
  true as Same<Reply<'sessionStats'>, HostStats>,
  true as Same<Reply<'sessionCwd'>, string | null>,
  true as Same<Reply<'forwardStart'>, ForwardStatus>,
  true as Same<Reply<'forwardStatus'>, ForwardStatusMap>,
  true as Same<Reply<'sftpList'>, FileEntry[]>,
  true as Same<Reply<'sftpMkdir'>, string>,
  true as Same<Reply<'localRename'>, string>,
  true as Same<Reply<'sftpVersion'>, FileVersion>,
  true as Same<Reply<'sftpOpenExternal'>, ExternalOpen>,
  true as Same<Reply<'localStamp'>, LocalStamp>,
  true as Same<Reply<'sftpReadText'>, TextFile>,
  true as Same<Reply<'sftpDownload'>, TransferSummary>,
  true as Same<Arg<'hostSave', 0>, HostInput>,
  true as Same<Arg<'hostSetForwards', 1>, PortForwardInput[]>,
  true as Same<Arg<'groupSave', 0>, GroupInput>,
  true as Same<Arg<'snippetSave', 0>, SnippetInput>,
  true as Same<Arg<'identitySave', 0>, IdentityInput>,
  true as Same<Arg<'importApply', 0>, FoundHost[]>,
  true as Same<Arg<'aiSuggest', 0>, AiAsk>,
  true as Same<Arg<'sessionReply', 2>, PromptReply>,
  true as Same<Arg<'forwardStart', 2>, ForwardTarget>,
];

let backEnd: FakeBackEnd;
beforeEach(() => {
  backEnd = fakeBackEnd({}, { otherwise: null });
});

const lastCall = () => backEnd.calls[backEnd.calls.length - 1];

describe('api', () => {
  const apiCommands = Object.keys(commandTable);

  it('has one method per command, in the listed order', () => {
    expect(apiCommands).toHaveLength(112);
    expect(Object.keys(api)).toEqual(methodOrder);
    expect(new Set(Object.keys(api))).toEqual(new Set(apiCommands.map(methodOf)));
  });

  it.each(apiCommands.filter((c) => !special.has(methodOf(c))))(
    '%s: passes each parameter under its key, in reading order',
    async (command) => {
      const keys = commandTable[command];
      const values = keys.map((key, i) => `${i}:${key}`);
      const result = methods[methodOf(command)](...values);
      expect(lastCall().cmd).toBe(command);
      expect(Object.keys(lastCall().args as object)).toEqual(keys);
      expect(Object.values(lastCall().args as object)).toEqual(values);
      await expect(result).resolves.toBeNull();
    },
  );

  it('is typed by the records it carries', () => {
    expect(typed.every(Boolean)).toBe(true);
  });

  it('sends an empty object for a command without arguments', () => {
    void api.linksTake();
    expect(lastCall()).toEqual({ type: 'invoke', id: lastCall().id, cmd: 'links_take', args: {} });
  });

  it('hands rejections back untouched', async () => {
    const body = { code: 'not_found', message: 'host not found', detail: null };
    backEnd = fakeBackEnd({}, { otherwise: rejected(body) });
    const failure = await api.hostDelete('x').catch((e: unknown) => e);
    expect(failure).toEqual(body);
  });

  it.each([
    ['sftpDownload', 'sftp_download'],
    ['sftpUpload', 'sftp_upload'],
  ])('%s sends archive false when left out, and what it is given otherwise', (method, command) => {
    const keys = commandTable[command];
    const progress = new Channel();
    const six = [7, 'a', 'b', true, 9, progress];
    void methods[method](...six);
    expect(lastCall().cmd).toBe(command);
    expect(Object.keys(lastCall().args as object)).toEqual(keys);
    expect(lastCall().args).toMatchObject({ archive: false, progress: `__CHANNEL__:${progress.id}` });
    void methods[method](...six, true);
    expect(lastCall().args).toMatchObject({ archive: true });
  });

  it('updateInstall sends a progress channel whose messages reach the function', async () => {
    const seen: unknown[] = [];
    const done = api.updateInstall((p) => seen.push(p));
    const { cmd, args } = lastCall();
    expect(cmd).toBe('update_install');
    expect(Object.keys(args as object)).toEqual(['progress']);
    const ref = (args as { progress: string }).progress;
    expect(ref).toMatch(/^__CHANNEL__:\d+$/);
    const channel = Number(ref.slice('__CHANNEL__:'.length));
    backEnd.deliver({ type: 'channel', channel, message: { downloaded: 10, total: 100 } });
    backEnd.deliver({ type: 'channel', channel, message: { downloaded: 100, total: 100 } });
    await done;
    expect(seen).toEqual([
      { downloaded: 10, total: 100 },
      { downloaded: 100, total: 100 },
    ]);
  });

  it('historyClear given null sends hostId null', () => {
    void api.historyClear(null);
    expect(lastCall().args).toEqual({ hostId: null });
  });
});
