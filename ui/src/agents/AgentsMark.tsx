import { Bot } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { BUSY_MS, useAgents } from './store';

// The robot beside the title of a tab open to agents; it blinks while a tool works there.
export function AgentsMark({ tabId }: { tabId: string }) {
  const t = useT();
  const access = useAgents((s) => s.access[tabId]);
  const touched = useAgents((s) => s.touched[tabId] ?? 0);
  const [, redraw] = useState(0);
  const left = touched + BUSY_MS - Date.now();
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => redraw((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [left]);
  if (!access) return null;
  const label = t(access === 'control' ? 'agents.on.control' : 'agents.on.read');
  return (
    <span className={classNames('agents-mark', left > 0 && 'busy')} title={label} aria-label={label} data-testid="agents-mark">
      <Bot size={12} />
    </span>
  );
}
