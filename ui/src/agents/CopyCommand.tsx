import { Check, Copy } from 'lucide-react';
import { useT } from '../i18n';
import { useFlash } from '../kit';

export const COPIED_MS = 1600;

// A command in a box the user can select or copy.
export function CopyCommand({ text }: { text: string }) {
  const t = useT();
  const [copied, flashCopied] = useFlash(COPIED_MS);
  const copy = () => {
    try {
      void navigator.clipboard
        ?.writeText(text)
        .then(flashCopied)
        .catch(() => {});
    } catch {
      // No clipboard here.
    }
  };
  return (
    <div className="copy-command">
      <code className="selectable" data-testid="copy-command">
        {text}
      </code>
      <button type="button" className="btn ghost small" onClick={copy}>
        {copied ? <Check size={13} /> : <Copy size={13} />}
        {t(copied ? 'agents.copied' : 'agents.copy')}
      </button>
    </div>
  );
}
