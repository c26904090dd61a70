import { KeyRound } from 'lucide-react';
import { useRef, useState, type ChangeEvent } from 'react';
import { api, toAppError, type KeyKind, type KeyView } from '../api';
import { useT } from '../i18n';
import { Field, Modal, PasswordInput, withToast } from '../kit';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { keyFailureText, labelFromFileName, MAX_KEY_FILE_BYTES } from './logic';

const KINDS: KeyKind[] = ['ed25519', 'ecdsa_p256', 'ecdsa_p384', 'rsa4096'];

function Footer({
  busy,
  disabled,
  label,
  onCancel,
  left,
}: {
  busy: boolean;
  disabled: boolean;
  label: string;
  onCancel(): void;
  left?: React.ReactNode;
}) {
  const t = useT();
  return (
    <>
      {left}
      <div className="grow" />
      <button type="button" className="btn" disabled={busy} onClick={onCancel}>
        {t('common.cancel')}
      </button>
      <button type="submit" className="btn primary" disabled={disabled}>
        {label}
      </button>
    </>
  );
}

export function KeyGenerateDialog({ onClose }: { onClose(): void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [kind, setKind] = useState<KeyKind>('ed25519');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy || name.trim() === '') return;
    setBusy(true);
    const made = await withToast(() => api.keyGenerate(kind, name), t('key.generated'));
    setBusy(false);
    if (made) onClose();
  };
  return (
    <Modal
      title={t('key.generate.title')}
      icon={<KeyRound size={18} />}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <Footer
          busy={busy}
          disabled={busy || name.trim() === ''}
          label={t(busy ? 'key.generating' : 'key.generate.action')}
          onCancel={onClose}
        />
      }
    >
      <Field label={t('key.label')}>
        <input
          className="input"
          data-autofocus
          aria-label={t('key.label')}
          placeholder="MacBook"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </Field>
      <Field label={t('key.type')}>
        <select className="input" aria-label={t('key.type')} value={kind} onChange={(e) => setKind(e.target.value as KeyKind)}>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`key.type.${k}`)}
            </option>
          ))}
        </select>
      </Field>
    </Modal>
  );
}

export function KeyImportDialog({ onClose }: { onClose(): void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [text, setText] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [savePassphrase, setSavePassphrase] = useState(true);
  const [needed, setNeeded] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Let the same file be picked again.
    event.target.value = '';
    if (!file) return;
    if (file.size > MAX_KEY_FILE_BYTES) {
      setError(t('error.key'));
      return;
    }
    setText(await file.text());
    setError('');
    setNeeded(false);
    setPassphrase('');
    if (name.trim() === '') setName(labelFromFileName(file.name));
  };

  const submit = async () => {
    if (busy || text.trim() === '' || name.trim() === '') return;
    setBusy(true);
    setError('');
    try {
      await api.keyImport(text, passphrase === '' ? null : passphrase, savePassphrase, name);
      await useVault.getState().refresh();
      useUi.getState().toast('success', t('key.imported'));
      onClose();
    } catch (thrown) {
      const failure = toAppError(thrown);
      if (failure.code === 'key_encrypted') setNeeded(true);
      else if (failure.code === 'key' && needed && passphrase !== '') setError(t('prompt.passphrase.retry'));
      else setError(keyFailureText(failure, t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      wide
      title={t('key.import.title')}
      icon={<KeyRound size={18} />}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <Footer
          busy={busy}
          disabled={busy || text.trim() === '' || name.trim() === ''}
          label={t('key.import.action')}
          onCancel={onClose}
          left={
            <>
              <button type="button" className="btn ghost" onClick={() => picker.current?.click()}>
                {t('key.import.file')}
              </button>
              <input ref={picker} type="file" hidden data-testid="key-file" onChange={(e) => void onFile(e)} />
            </>
          }
        />
      }
    >
      <Field label={t('key.label')}>
        <input
          className="input"
          data-autofocus
          aria-label={t('key.label')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </Field>
      <Field label={t('key.import.text')}>
        <textarea
          className="input mono key-text"
          aria-label={t('key.import.text')}
          placeholder={t('key.import.placeholder')}
          spellCheck={false}
          rows={8}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            // A hidden passphrase field sends nothing: it is asked again for the new text.
            setNeeded(false);
            setPassphrase('');
            setError('');
          }}
        />
      </Field>
      {needed && (
        <>
          <Field label={t('key.import.passphrase')} hint={t('key.import.passphrase.hint')}>
            <PasswordInput
              autoFocus
              aria-label={t('key.import.passphrase')}
              value={passphrase}
              onChange={(e) => setPassphrase(e.target.value)}
            />
          </Field>
          <label className="check">
            <input type="checkbox" checked={savePassphrase} onChange={(e) => setSavePassphrase(e.target.checked)} />
            {t('key.import.save_passphrase')}
          </label>
        </>
      )}
      {error !== '' && (
        <div className="notice error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}

export function KeyRenameDialog({ keyView, onClose }: { keyView: KeyView; onClose(): void }) {
  const t = useT();
  const [name, setName] = useState(keyView.label);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy || name.trim() === '') return;
    setBusy(true);
    const done = await withToast(() => api.keyRename(keyView.id, name), t('key.renamed'));
    setBusy(false);
    if (done) onClose();
  };
  return (
    <Modal
      title={t('common.rename')}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<Footer busy={busy} disabled={busy || name.trim() === ''} label={t('common.save')} onCancel={onClose} />}
    >
      <Field label={t('key.label')}>
        <input
          className="input"
          data-autofocus
          aria-label={t('key.label')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </Field>
    </Modal>
  );
}
