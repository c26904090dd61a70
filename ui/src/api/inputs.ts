// The records the commands take as arguments, in the object form the
// front-end sends. A key marked optional may be left out (the back end then
// takes the value in its comment); `| null` means null is accepted too and
// counts as none. Keys are matched exactly; unknown keys are ignored.

import type { FileVersion, FoundForward, FoundHost } from './payloads';

export type { FileVersion, FoundForward, FoundHost };

type Id = string; // a UUID in text form

// Text typed into a terminal's session. Only the typed-text gate
// (terminal/typed_text.ts) makes one, from the app's own text or from keys a
// person pressed: a plain string is refused by the compiler.
declare const typedTextBrand: unique symbol;
export type TypedText = string & { readonly [typedTextBrand]: true };

// A change to a stored secret. Left out where a record holds one, it is
// "keep"; "set" with an empty text removes the secret like "clear".
export type SecretInput = { action: 'keep'; value?: null } | { action: 'clear'; value?: null } | { action: 'set'; value: string };

// How a saved host signs in: its own credentials, or a shared identity.
export type HostAuthInput =
  | {
      kind: 'inline';
      username?: string; // empty
      password?: SecretInput; // keep
      key_id?: Id | null;
    }
  | { kind: 'identity'; identity_id: Id };

export type PortForwardInput = {
  id?: Id | null; // none: a new rule
  label?: string;
  local_port: number;
  remote_host?: string; // empty: the vault makes it "localhost"
  remote_port: number;
  auto?: boolean; // false
};

export type HostInput = {
  id?: Id | null; // none: a new host
  label?: string;
  address: string;
  port?: number | null; // none: 22
  group_id?: Id | null;
  tags?: string[];
  auth: HostAuthInput;
  startup_snippet_id?: Id | null;
  forwards?: PortForwardInput[] | null; // none keeps the stored rules; [] clears them
  agent_forwarding?: boolean | null;
};

export type GroupInput = {
  id?: Id | null;
  name: string;
  parent_id?: Id | null; // none: the top level
};

export type IdentityInput = {
  id?: Id | null;
  label?: string;
  username: string;
  password?: SecretInput; // keep; null is refused
  key_id?: Id | null;
};

export type SnippetInput = {
  id?: Id | null;
  name: string;
  description?: string;
  script: string;
  package?: string;
};

// Where a started forward leads.
export type ForwardTarget = {
  local_port: number;
  remote_host: string;
  remote_port: number;
};

// The context of a request for command suggestions; only `line` is required.
export type AiAsk = {
  line: string;
  os?: string;
  shell?: string;
  cwd?: string;
  user?: string;
  context?: string;
  locale?: string;
};

// The user's answer to a connection prompt.
export type PromptReply =
  | { kind: 'cancel' }
  | { kind: 'accept' }
  | { kind: 'text'; value: string; remember?: boolean } // remember: false
  | { kind: 'answers'; values: string[] };

// The key type `key_generate` makes.
export type KeyKind = 'ed25519' | 'ecdsa_p256' | 'ecdsa_p384' | 'rsa4096';
