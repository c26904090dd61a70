import { useT } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import { isDarkTheme, schemeFor, terminalSchemes, type TerminalScheme } from '../theme';

export interface SchemeCardProps {
  scheme: TerminalScheme;
  name: string;
  on: boolean;
  onPick(): void;
}

export function SchemeCard({ scheme, name, on, onPick }: SchemeCardProps) {
  const c = scheme.colors;
  return (
    <button
      type="button"
      role="radio"
      aria-checked={on}
      className={classNames('theme-card', on && 'on')}
      title={name}
      onClick={onPick}
    >
      <div className="theme-mini" style={{ background: c.background, color: c.foreground }}>
        <div>
          <span style={{ color: c.green }}>~</span> <span style={{ color: c.blue }}>$</span> ls
        </div>
        <div>
          <span style={{ color: c.blue }}>app</span> <span style={{ color: c.green }}>run.sh</span>
        </div>
        <div>
          <span style={{ color: c.red }}>err</span> <span style={{ color: c.yellow }}>warn</span>
        </div>
      </div>
      <div className="theme-name">{name}</div>
    </button>
  );
}

// "Auto" shows the built-in scheme it stands for right now.
export function TerminalThemeGrid({ small }: { small?: boolean }) {
  const t = useT();
  const termTheme = useSettings((s) => s.termTheme);
  const theme = useSettings((s) => s.theme);
  const set = useSettings((s) => s.set);
  const auto = schemeFor('auto', isDarkTheme(theme));
  return (
    <div className={classNames('theme-grid', small && 'small')} role="radiogroup" aria-label={t('settings.term_theme')}>
      <SchemeCard
        scheme={auto}
        name={t('setup.theme.auto')}
        on={termTheme === 'auto'}
        onPick={() => set({ termTheme: 'auto' })}
      />
      {terminalSchemes.map((scheme) => (
        <SchemeCard
          key={scheme.id}
          scheme={scheme}
          name={scheme.name}
          on={termTheme === scheme.id}
          onPick={() => set({ termTheme: scheme.id })}
        />
      ))}
    </div>
  );
}
