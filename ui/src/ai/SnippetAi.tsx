// Writing a snippet's script from its description with the AI service: the
// button beside the description and the commands it found.
import { Loader2, Sparkles } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { api } from '../api';
import { formatTimeOrDate, useT, visibleName } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { readAiAnswer, type AiSuggestion } from './ai_suggest';
import { redactSecrets } from './redact';

export const SNIPPET_NAME_CHARS = 60;

// The question for a description: the snippet runs in bash on Linux.
export function snippetAsk(description: string, locale: string) {
  return {
    line: redactSecrets(description).trim(),
    os: 'Linux',
    shell: 'bash',
    cwd: '',
    user: '',
    context: '',
    locale,
  };
}

// The script after taking a command: in place of it, or on a line of its own after it.
export function takeCommand(script: string, command: string, add: boolean): string {
  return add ? `${script.replace(/\s+$/, '')}\n${command}` : command;
}

// A snippet still without a name takes the description's first 60 characters.
export function nameAfterTaking(name: string, description: string): string {
  return name === '' ? [...description.trim()].slice(0, SNIPPET_NAME_CHARS).join('') : name;
}

type Found = { note: string } | { list: AiSuggestion[] } | null;

export interface SnippetAiProps {
  description: string;
  script: string;
  name: string;
  onScript(script: string): void;
  onName(name: string): void;
  // The description field, drawn with the button beside it.
  children: ReactNode;
}

export function SnippetAi({ description, script, name, onScript, onName, children }: SnippetAiProps) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const on = useSettings((s) => s.aiSuggestions);
  const cloud = useVault((s) => s.snapshot.cloud);
  const available = on && cloud != null && !cloud.revoked;
  const [asking, setAsking] = useState(false);
  const [found, setFound] = useState<Found>(null);

  const ask = async () => {
    if (description.trim() === '') {
      setFound({ note: t('snippet.ai.empty') });
      return;
    }
    setAsking(true);
    setFound({ note: t('snippet.ai.thinking') });
    let reply = null;
    try {
      reply = readAiAnswer(await api.aiSuggest(snippetAsk(description, locale)));
    } catch {
      reply = null;
    }
    setAsking(false);
    if (!reply) setFound({ note: t('suggest.ai_failed') });
    else if (reply.limited_until !== null)
      setFound({ note: t('suggest.ai_limit', { time: formatTimeOrDate(reply.limited_until * 1000, locale) }) });
    else if (reply.suggestions.length === 0) setFound({ note: t('suggest.ai_nothing') });
    else setFound({ list: reply.suggestions });
  };

  const take = (command: string, add: boolean) => {
    onScript(takeCommand(script, command, add));
    onName(nameAfterTaking(name, description));
    setFound(null);
  };

  const label = t(available ? 'snippet.ai' : 'snippet.ai.off');
  return (
    <div className="snippet-ai">
      <div className="snippet-ai-row">
        {children}
        <button
          type="button"
          className="btn ghost icon small"
          title={label}
          aria-label={label}
          data-testid="snippet-ai"
          disabled={!available || asking}
          onClick={() => void ask()}
        >
          {asking ? <Loader2 size={15} className="spin" /> : <Sparkles size={15} />}
        </button>
      </div>
      {found && 'note' in found && <div className="snippet-ai-note">{found.note}</div>}
      {found && 'list' in found && (
        <>
          {found.list.map((s, i) => (
            <div
              key={`${i}:${s.command}`}
              className={classNames('snippet-ai-item', s.danger && 'danger')}
              data-testid="snippet-ai-item"
            >
              <div className="snippet-ai-text">
                <code>{visibleName(s.command)}</code>
                <span>{visibleName(s.explanation)}</span>
              </div>
              <button type="button" className="btn small" onClick={() => take(s.command, false)}>
                {t('snippet.ai.use')}
              </button>
              {script.trim() !== '' && (
                <button type="button" className="btn small" onClick={() => take(s.command, true)}>
                  {t('snippet.ai.add')}
                </button>
              )}
            </div>
          ))}
          <div className="snippet-ai-note">{t('snippet.ai.note')}</div>
        </>
      )}
    </div>
  );
}
