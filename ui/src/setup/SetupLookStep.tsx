import { Switch } from '../kit';
import { useT } from '../i18n';
import { AccentRow, FontSizeRow, LanguageRow, SettingRow, SettingsPreview, TerminalThemeGrid, ThemeRow } from '../settings';
import { useSettings } from '../stores/settings';

export function SetupLookStep() {
  const t = useT();
  const suggestions = useSettings((s) => s.suggestions);
  const serverStats = useSettings((s) => s.serverStats);
  const set = useSettings((s) => s.set);
  return (
    <>
      <div className="setup-head">
        <h1>{t('setup.look.title')}</h1>
        <p>{t('setup.look.text')}</p>
      </div>
      <TerminalThemeGrid />
      <div className="setup-split">
        <div className="table">
          <LanguageRow />
          <ThemeRow />
          <AccentRow />
          <FontSizeRow />
          <SettingRow name={t('settings.suggestions')} hint={t('setup.suggestions.hint')}>
            <Switch on={suggestions} label={t('settings.suggestions')} onChange={(on) => set({ suggestions: on })} />
          </SettingRow>
          <SettingRow name={t('settings.server_stats')} hint={t('setup.server_stats.hint')}>
            <Switch on={serverStats} label={t('settings.server_stats')} onChange={(on) => set({ serverStats: on })} />
          </SettingRow>
        </div>
        <SettingsPreview />
      </div>
    </>
  );
}
