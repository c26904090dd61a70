// The findings under a snippet's script, with one-click fixes.
import { AlertTriangle, Check, CircleX, Info } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, type ScriptCheck } from '../../api';
import { useT } from '../../i18n';
import { classNames } from '../../kit';
import { useSettings } from '../../stores/settings';
import { lintScript, syntaxMessage, type LintIssue } from './lint';

export const LINT_DELAY_MS = 350;

export function ScriptLint({ script, onFix }: { script: string; onFix(fixed: string): void }) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const [result, setResult] = useState<{ issues: LintIssue[]; checked: boolean } | null>(null);
  useEffect(() => {
    if (script.trim() === '') {
      setResult(null);
      return;
    }
    let stale = false;
    const timer = setTimeout(async () => {
      const issues = lintScript(script, locale);
      let answer: ScriptCheck | null = null;
      try {
        answer = await api.scriptCheck(script);
      } catch {
        answer = null;
      }
      if (stale) return;
      if (answer?.error) issues.unshift({ level: 'error', line: answer.line ?? null, text: syntaxMessage(answer.error, locale) });
      setResult({ issues, checked: answer?.checked === true });
    }, LINT_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [script, locale]);
  if (script.trim() === '' || !result) return null;
  if (result.issues.length === 0) {
    return (
      <div className="lint-ok">
        <Check size={13} /> {t(result.checked ? 'lint.ok' : 'lint.ok.unchecked')}
      </div>
    );
  }
  return (
    <div className="lint">
      {result.issues.map((issue, i) => (
        <div key={i} className={classNames('lint-row', issue.level)}>
          {issue.level === 'error' ? (
            <CircleX size={13} />
          ) : issue.level === 'warn' ? (
            <AlertTriangle size={13} />
          ) : (
            <Info size={13} />
          )}
          {issue.line !== null && <b>{t('lint.line', { n: issue.line })}</b>}
          <span>{issue.text}</span>
          {issue.fix !== undefined && (
            <button type="button" className="btn small" onClick={() => onFix(issue.fix!)}>
              {t('lint.fix')}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
