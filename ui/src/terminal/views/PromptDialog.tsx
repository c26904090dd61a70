// The questions a connection puts to the user: host keys, user names,
// passwords, key passphrases and keyboard-interactive answers.
import { Check, Copy, Fingerprint, KeyRound, Laptop, Server, ShieldAlert, ShieldQuestion, User } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { formatDate, useT, visibleName, visibleText } from '../../i18n';
import { Field, Modal, PasswordInput } from '../../kit';
import { useSettings } from '../../stores/settings';
import type { Prompt, PromptReply } from '../../api';

export interface PromptDialogProps {
  prompt: Prompt;
  onReply(reply: PromptReply): void;
  scope?: 'tab' | 'window';
}

const cancel: PromptReply = { kind: 'cancel' };
const inputFlags = { autoComplete: 'off', autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } as const;

export const hostLabel = (host: string, port: number) => (port === 22 ? host : `${host}:${port}`);

export function hostKeyCommand(algorithm: string): string {
  const type = algorithm.includes('ed25519') ? 'ed25519' : algorithm.includes('ecdsa') ? 'ecdsa' : 'rsa';
  return `ssh-keygen -lf /etc/ssh/ssh_host_${type}_key.pub`;
}

// One question's label: blanks and one trailing colon off, "…" when nothing is left.
// Blanks and line ends around a server's text go; whatever else shows as
// nothing stays, made visible.
const edges = (text: string) => text.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');

// The server's question as a field's label; like the name and the
// instructions, the server's text shows its controls and hidden marks.
export function questionLabel(question: string): string {
  const label = edges(edges(question).replace(/:$/, ''));
  return label === '' ? '…' : visibleName(label);
}

export function PromptDialog({ prompt, onReply, scope = 'tab' }: PromptDialogProps) {
  const t = useT();
  switch (prompt.kind) {
    case 'host_key':
      return <HostKeyPrompt prompt={prompt} onReply={onReply} scope={scope} />;
    case 'username':
      return (
        <TextPrompt
          scope={scope}
          icon={<User size={16} />}
          title={t('prompt.username.title')}
          label={t('prompt.username.text')}
          remember={t('prompt.username.remember')}
          onReply={onReply}
        />
      );
    case 'password':
      return (
        <TextPrompt
          scope={scope}
          hidden
          icon={<KeyRound size={16} />}
          title={t('prompt.password.title')}
          label={t('prompt.password.text', { user: prompt.username })}
          error={prompt.attempt > 1 ? t('prompt.password.retry') : undefined}
          remember={t('prompt.password.remember')}
          onReply={onReply}
        />
      );
    case 'key_passphrase':
      return (
        <TextPrompt
          scope={scope}
          hidden
          icon={<KeyRound size={16} />}
          title={t('prompt.passphrase.title')}
          label={t('prompt.passphrase.text', { key: prompt.key_label })}
          error={prompt.attempt > 1 ? t('prompt.passphrase.retry') : undefined}
          remember={t('prompt.passphrase.remember')}
          onReply={onReply}
        />
      );
    case 'keyboard_interactive':
      return <InteractivePrompt prompt={prompt} onReply={onReply} scope={scope} />;
    default:
      return null;
  }
}

function TextPrompt(props: {
  scope: 'tab' | 'window';
  icon: ReactNode;
  title: string;
  label: string;
  error?: string;
  remember: string;
  hidden?: boolean;
  onReply(reply: PromptReply): void;
}) {
  const t = useT();
  const [value, setValue] = useState('');
  const [remember, setRemember] = useState(true);
  const submit = () => {
    if (value !== '') props.onReply({ kind: 'text', value, remember });
  };
  const Input = props.hidden ? PasswordInput : 'input';
  return (
    <Modal
      scope={props.scope}
      icon={props.icon}
      title={props.title}
      onClose={() => props.onReply(cancel)}
      onSubmit={submit}
      footer={
        <>
          <button type="button" className="btn" onClick={() => props.onReply(cancel)}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={value === ''}>
            {t('common.continue')}
          </button>
        </>
      }
    >
      <Field label={props.label} error={props.error}>
        <Input
          className="input"
          data-autofocus
          value={value}
          onChange={(e: React.ChangeEvent<HTMLInputElement>) => setValue(e.target.value)}
          {...inputFlags}
        />
      </Field>
      <label className="check">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        <span>{props.remember}</span>
      </label>
    </Modal>
  );
}

function InteractivePrompt({
  prompt,
  onReply,
  scope,
}: {
  prompt: Extract<Prompt, { kind: 'keyboard_interactive' }>;
  onReply(reply: PromptReply): void;
  scope: 'tab' | 'window';
}) {
  const t = useT();
  const [values, setValues] = useState(() => prompt.prompts.map(() => ''));
  const title = visibleName(edges(prompt.name)) || t('prompt.interactive.title');
  return (
    <Modal
      scope={scope}
      icon={<KeyRound size={16} />}
      title={title}
      onClose={() => onReply(cancel)}
      onSubmit={() => onReply({ kind: 'answers', values })}
      footer={
        <>
          <button type="button" className="btn" onClick={() => onReply(cancel)}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary">
            {t('common.continue')}
          </button>
        </>
      }
    >
      {edges(prompt.instructions) !== '' && <p className="prompt-instructions selectable">{visibleText(prompt.instructions)}</p>}
      {prompt.prompts.map((question, i) => {
        const Input = question.echo ? 'input' : PasswordInput;
        return (
          <Field key={i} label={questionLabel(question.prompt)}>
            <Input
              className="input"
              data-autofocus={i === 0 ? true : undefined}
              value={values[i]}
              onChange={(e: React.ChangeEvent<HTMLInputElement>) =>
                setValues((old) => old.map((v, j) => (j === i ? e.target.value : v)))
              }
              {...inputFlags}
            />
          </Field>
        );
      })}
    </Modal>
  );
}

function HostKeyPrompt({
  prompt,
  onReply,
  scope,
}: {
  prompt: Extract<Prompt, { kind: 'host_key' }>;
  onReply(reply: PromptReply): void;
  scope: 'tab' | 'window';
}) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const host = hostLabel(prompt.host, prompt.port);
  const changed = prompt.known.length > 0;
  const keyBox = (
    <div className="hk-key">
      <div className="hk-key-caption">
        {t('prompt.hostkey.presented')} · {visibleName(prompt.algorithm)}
      </div>
      <div className="hk-fingerprint selectable">{prompt.fingerprint}</div>
    </div>
  );
  if (changed) {
    return (
      <Modal
        scope={scope}
        danger
        wide
        icon={<ShieldAlert size={16} />}
        title={t('prompt.hostkey.changed.title')}
        onClose={() => onReply(cancel)}
        footer={
          <>
            <button type="button" className="btn danger" onClick={() => onReply({ kind: 'accept' })}>
              {t('prompt.hostkey.replace')}
            </button>
            <button type="button" className="btn primary" data-autofocus onClick={() => onReply(cancel)}>
              {t('prompt.hostkey.reject')}
            </button>
          </>
        }
      >
        <p>{t('prompt.hostkey.changed.text', { host })}</p>
        {keyBox}
        {prompt.known.map((k, i) => (
          <div key={i} className="hk-key old">
            <div className="hk-key-caption">
              {t('prompt.hostkey.trusted')} · {visibleName(k.algorithm)} · {formatDate(k.added_at, locale)}
            </div>
            <div className="hk-fingerprint selectable">{k.fingerprint}</div>
          </div>
        ))}
      </Modal>
    );
  }
  const accept = () => {
    const settings = useSettings.getState();
    if (!settings.tipsSeen.includes('hostkey')) settings.set({ tipsSeen: [...settings.tipsSeen, 'hostkey'] });
    onReply({ kind: 'accept' });
  };
  return (
    <Modal
      scope={scope}
      wide
      icon={<ShieldQuestion size={16} />}
      title={t('prompt.hostkey.new.title')}
      onClose={() => onReply(cancel)}
      onSubmit={accept}
      footer={
        <>
          <button type="button" className="btn" onClick={() => onReply(cancel)}>
            {t('prompt.hostkey.reject')}
          </button>
          <button type="submit" className="btn primary" data-autofocus>
            {t('prompt.hostkey.accept')}
          </button>
        </>
      }
    >
      <p>{t('prompt.hostkey.new.text', { host })}</p>
      {keyBox}
      <HostKeyExplainer algorithm={prompt.algorithm} />
    </Modal>
  );
}

function HostKeyExplainer({ algorithm }: { algorithm: string }) {
  const t = useT();
  const startOpen = useSettings((s) => s.tips && !s.tipsSeen.includes('hostkey'));
  const [open, setOpen] = useState(startOpen);
  const [copied, setCopied] = useState(false);
  const command = hostKeyCommand(algorithm);
  if (!open) {
    return (
      <button type="button" className="btn link" onClick={() => setOpen(true)}>
        {t('hk.what')}
      </button>
    );
  }
  const copy = () => {
    navigator.clipboard
      ?.writeText(command)
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      })
      .catch(() => {});
  };
  return (
    <div className="hk-explainer">
      <div className="hk-loop" aria-hidden="true">
        <span className="hk-app">
          <Laptop size={22} />
          Kelvo
          <Check className="hk-badge" size={12} />
        </span>
        <span className="hk-track">
          <span className="hk-card">
            <Fingerprint size={12} /> SHA256
          </span>
        </span>
        <span className="hk-server">
          <Server size={22} />
          {t('hk.server')}
        </span>
      </div>
      <ol className="hk-steps">
        <li>{t('hk.step1')}</li>
        <li>{t('hk.step2')}</li>
        <li className="ok">{t('hk.step3')}</li>
      </ol>
      <p>{t('hk.calm')}</p>
      <p>{t('hk.check')}</p>
      <div className="hk-command">
        <code className="selectable">{command}</code>
        <button type="button" className="btn ghost icon small" title={copied ? t('common.copied') : t('hk.copy')} onClick={copy}>
          {copied ? <Check size={14} /> : <Copy size={14} />}
        </button>
      </div>
    </div>
  );
}
