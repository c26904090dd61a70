// Writing a snippet: its name, group, description and script, with the script
// checks under the script as the user types.
import { SquareTerminal } from 'lucide-react';
import { useState } from 'react';
import { api, type Snippet } from '../api';
import { SnippetAi } from '../ai';
import { useT } from '../i18n';
import { Field, Modal, withToast } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { ScriptLint } from '../terminal';

export interface SnippetEditorProps {
  snippet: Snippet | null;
  script?: string;
  onClose(): void;
}

export function SnippetEditor({ snippet, script: given, onClose }: SnippetEditorProps) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const snippets = useVault((s) => s.snapshot.snippets);
  const [name, setName] = useState(snippet?.name ?? '');
  const [pkg, setPkg] = useState(snippet?.package ?? '');
  const [description, setDescription] = useState(snippet?.description ?? '');
  const [script, setScript] = useState(snippet?.script ?? given ?? '');
  const [busy, setBusy] = useState(false);
  const collator = new Intl.Collator(locale);
  const packages = [...new Set(snippets.map((s) => s.package).filter((p) => p.trim() !== ''))].sort(collator.compare);
  const canSave = name.trim() !== '' && script.trim() !== '' && !busy;

  const save = async () => {
    if (!canSave) return;
    setBusy(true);
    const saved = await withToast(
      () => api.snippetSave({ id: snippet?.id ?? null, name, description, script, package: pkg }),
      t('snippet.saved'),
    );
    setBusy(false);
    if (saved !== undefined) onClose();
  };

  return (
    <Modal
      wide
      title={t(snippet ? 'snippet.edit' : 'snippet.new')}
      icon={<SquareTerminal size={17} />}
      busy={busy}
      onClose={onClose}
      onSubmit={save}
      footer={
        <>
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={!canSave}>
            {t('common.save')}
          </button>
        </>
      }
    >
      <div className="snip-editor">
        <Field label={t('snippet.name')}>
          <input
            className="input"
            name="snippet-name"
            data-autofocus=""
            spellCheck={false}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
        <Field label={t('snippet.package')} optional>
          <input
            className="input"
            name="snippet-package"
            list="snippet-packages"
            title={t('snippet.package.hint')}
            spellCheck={false}
            value={pkg}
            onChange={(e) => setPkg(e.target.value)}
          />
          <datalist id="snippet-packages">
            {packages.map((p) => (
              <option key={p} value={p} />
            ))}
          </datalist>
        </Field>
        <Field label={t('snippet.description')} optional>
          <SnippetAi description={description} script={script} name={name} onScript={setScript} onName={setName}>
            <input
              className="input"
              name="snippet-description"
              placeholder={t('snippet.description.placeholder')}
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </SnippetAi>
        </Field>
        <Field label={t('snippet.script')} hint={t('snippet.script.hint')}>
          <textarea
            className="input mono snip-editor-script"
            name="snippet-script"
            rows={8}
            placeholder="sudo systemctl restart nginx"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            autoComplete="off"
            value={script}
            onChange={(e) => setScript(e.target.value)}
            onKeyDown={(e) => {
              // A line break, never a submit of the dialog.
              if (e.key === 'Enter') e.stopPropagation();
            }}
          />
        </Field>
        <ScriptLint script={script} onFix={setScript} />
      </div>
    </Modal>
  );
}
