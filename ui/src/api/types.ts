// The records the commands take and answer. Their fields are declared by the
// screens that read them; until then a record is an opaque JSON object.

export type JsonObject = { [key: string]: unknown };

export type AppInfo = JsonObject;
export type UpdateInfo = JsonObject;
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}
export type HostInput = JsonObject;
export type IdentityInput = JsonObject;
export type PortForwardInput = JsonObject;
export type GroupInput = JsonObject;
export type SnippetInput = JsonObject;
export type KeyKind = 'ed25519' | 'ecdsa_p256' | 'ecdsa_p384' | 'rsa4096';
export type SessionEvent = JsonObject;
export type ScriptCheck = JsonObject;
export type ImportSource = JsonObject;
export type FoundHost = JsonObject;
export type ImportResult = JsonObject;
export type TailscalePeer = JsonObject;
export type MenuEntryStatus = JsonObject;
export type HistorySuggestion = JsonObject;
export type FrequentCommand = JsonObject;
export type { CloudStatus, SyncSummary, Device } from './payloads';
export type ShareLink = JsonObject;
export type AiAsk = JsonObject;
export type AiReply = JsonObject;
export type ShareJoined = JsonObject;
export type KnownHost = JsonObject;
export type HostStats = JsonObject;
export type PromptReply = JsonObject;
export type ForwardTarget = JsonObject;
export type ForwardStatus = JsonObject;
export type FileEntry = JsonObject;
export type FileVersion = JsonObject;
export type ExternalOpen = JsonObject;
export type LocalStamp = JsonObject;
export type TextFile = JsonObject;
export type TransferProgress = JsonObject;
export type TransferSummary = JsonObject;
export type DiskEncryption = 'on' | 'off' | 'unknown';
