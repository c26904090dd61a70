import { AgentsSettings } from '../agents';
import { api } from '../api';
import { DeleteAccountSection } from '../cloud';
import { SharingSettings } from '../share';
import { useT } from '../i18n';
import { Segmented, Switch, classNames, toastError } from '../kit';
import { FONT_SIZE_MAX, FONT_SIZE_MIN, useSettings, type Settings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { accentColors, cursorColorFor, cursorColorOptions, isDarkTheme, schemeFor, terminalFonts } from '../theme';
import { checkForUpdates, useUpdates } from '../updates';
import { SettingRow, SettingSubRow, Stepper } from './rows';
import { scrollbackChoices } from './sample';
import { SecuritySection } from './SecuritySection';
import { SettingsPreview } from './SettingsPreview';
import { TerminalThemeGrid } from './TerminalThemeGrid';

type FlagKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

// A switch row for a flag setting; the hint key is the name key plus ".hint".
function FlagRow({ name, setting, hint, sub }: { name: string; setting: FlagKey; hint?: boolean; sub?: boolean }) {
  const t = useT();
  const on = useSettings((s) => s[setting]);
  const set = useSettings((s) => s.set);
  const Row = sub ? SettingSubRow : SettingRow;
  return (
    <Row name={t(name)} hint={hint ? t(`${name}.hint`) : undefined}>
      <Switch on={on} label={t(name)} onChange={(value) => set({ [setting]: value })} />
    </Row>
  );
}

export function LanguageRow() {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const set = useSettings((s) => s.set);
  return (
    <SettingRow name={t('settings.language')}>
      <Segmented
        options={[
          { value: 'ru', label: 'Русский' },
          { value: 'en', label: 'English' },
        ]}
        value={locale}
        onChange={(value) => set({ locale: value })}
      />
    </SettingRow>
  );
}

export function ThemeRow() {
  const t = useT();
  const theme = useSettings((s) => s.theme);
  const set = useSettings((s) => s.set);
  return (
    <SettingRow name={t('settings.theme')}>
      <Segmented
        options={(['dark', 'light', 'system'] as const).map((value) => ({ value, label: t(`settings.theme.${value}`) }))}
        value={theme}
        onChange={(value) => set({ theme: value })}
      />
    </SettingRow>
  );
}

export function AccentRow() {
  const t = useT();
  const accent = useSettings((s) => s.accent);
  const set = useSettings((s) => s.set);
  return (
    <SettingRow name={t('settings.accent')}>
      <div className="swatches" role="radiogroup" aria-label={t('settings.accent')}>
        {accentColors.map(({ id, color }) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={accent === id}
            className={classNames('swatch', accent === id && 'on')}
            title={t(`accent.${id}`)}
            aria-label={t(`accent.${id}`)}
            style={{ background: color }}
            onClick={() => set({ accent: id })}
          />
        ))}
      </div>
    </SettingRow>
  );
}

export function FontSizeRow() {
  const t = useT();
  const fontSize = useSettings((s) => s.fontSize);
  const set = useSettings((s) => s.set);
  return (
    <SettingRow name={t('settings.font_size')}>
      <Stepper
        value={fontSize}
        min={FONT_SIZE_MIN}
        max={FONT_SIZE_MAX}
        step={1}
        label={t('settings.font_size')}
        onChange={(value) => set({ fontSize: value })}
      />
    </SettingRow>
  );
}

function TipsRow() {
  const t = useT();
  const tips = useSettings((s) => s.tips);
  const seen = useSettings((s) => s.tipsSeen.length > 0);
  const set = useSettings((s) => s.set);
  return (
    <SettingRow name={t('settings.tips')} hint={t('settings.tips.hint')}>
      {seen && (
        <button type="button" className="btn small" onClick={() => set({ tips: true, tipsSeen: [] })}>
          {t('settings.tips.again')}
        </button>
      )}
      <Switch on={tips} label={t('settings.tips')} onChange={(value) => set({ tips: value })} />
    </SettingRow>
  );
}

function TerminalRows() {
  const t = useT();
  const s = useSettings();
  const set = s.set;
  const colors = schemeFor(s.termTheme, isDarkTheme(s.theme)).colors;
  const grouping = new Intl.NumberFormat(s.locale === 'ru' ? 'ru-RU' : 'en-US');
  const clearHistory = async () => {
    try {
      await api.historyClear(null);
    } catch (error) {
      toastError(error);
      return;
    }
    useUi.getState().toast('success', t('settings.history_cleared'));
  };
  const cursorTitle = (choice: string) =>
    choice === 'scheme'
      ? t('settings.cursor_color.scheme')
      : choice === 'text'
        ? t('settings.cursor_color.text')
        : t(`accent.${choice}`);
  return (
    <div className="table with-preview-rows">
      <SettingRow name={t('settings.term_theme')} stacked>
        <TerminalThemeGrid small />
      </SettingRow>
      <SettingRow name={t('settings.font')}>
        <select
          className="select"
          aria-label={t('settings.font')}
          value={s.fontFamily}
          onChange={(event) => set({ fontFamily: event.target.value })}
        >
          {terminalFonts.map((font) => (
            <option key={font.id} value={font.id}>
              {font.id}
            </option>
          ))}
        </select>
      </SettingRow>
      <FontSizeRow />
      <SettingRow name={t('settings.line_height')}>
        <Stepper
          value={s.lineHeight}
          min={1}
          max={1.8}
          step={0.05}
          format={(value) => value.toFixed(2)}
          label={t('settings.line_height')}
          onChange={(value) => set({ lineHeight: value })}
        />
      </SettingRow>
      <SettingRow name={t('settings.cursor')}>
        <Segmented
          options={(['block', 'bar', 'underline'] as const).map((value) => ({
            value,
            label: t(`settings.cursor.${value}`),
          }))}
          value={s.cursorStyle}
          onChange={(value) => set({ cursorStyle: value })}
        />
      </SettingRow>
      <SettingRow name={t('settings.cursor_color')}>
        <div className="swatches" role="radiogroup" aria-label={t('settings.cursor_color')}>
          {cursorColorOptions.map((choice) => (
            <button
              key={choice}
              type="button"
              role="radio"
              aria-checked={s.cursorColor === choice}
              className={classNames('swatch', choice === 'scheme' && 'auto', s.cursorColor === choice && 'on')}
              title={cursorTitle(choice)}
              aria-label={cursorTitle(choice)}
              style={{ background: cursorColorFor(choice, colors) }}
              onClick={() => set({ cursorColor: choice })}
            />
          ))}
        </div>
      </SettingRow>
      <FlagRow name="settings.cursor_blink" setting="cursorBlink" />
      <SettingRow name={t('settings.scrollback')}>
        <select
          className="select"
          aria-label={t('settings.scrollback')}
          value={String(s.scrollback)}
          onChange={(event) => set({ scrollback: Number(event.target.value) })}
        >
          {scrollbackChoices.map((n) => (
            <option key={n} value={String(n)}>
              {grouping.format(n)}
            </option>
          ))}
        </select>
      </SettingRow>
      <FlagRow name="settings.copy_on_select" setting="copyOnSelect" />
      <FlagRow name="settings.highlight_ip" setting="highlightIp" hint />
      <FlagRow name="settings.highlight_status" setting="highlightStatus" hint />
      <FlagRow name="settings.terminal_links" setting="terminalLinks" hint />
      <FlagRow name="settings.server_stats" setting="serverStats" hint />
      {s.serverStats && (
        <>
          <FlagRow name="settings.stats_tiles" setting="statsTiles" hint sub />
          <FlagRow name="settings.stats_bar" setting="statsBar" hint sub />
        </>
      )}
      <FlagRow name="settings.suggestions" setting="suggestions" hint />
      <SettingRow name={t('settings.ai_suggestions')} hint={t('settings.ai_suggestions.hint')}>
        <Switch
          on={s.suggestions && s.aiSuggestions}
          label={t('settings.ai_suggestions')}
          onChange={(on) => set(on ? { aiSuggestions: true, suggestions: true } : { aiSuggestions: false })}
        />
      </SettingRow>
      <SettingRow name={t('settings.history_clear')}>
        <button type="button" className="btn small" onClick={() => void clearHistory()}>
          {t('settings.history_clear')}
        </button>
      </SettingRow>
    </div>
  );
}

function VersionRow() {
  const t = useT();
  const status = useVault((s) => s.status);
  const available = useUpdates((s) => s.available);
  const phase = useUpdates((s) => s.phase);
  const checkedAt = useUpdates((s) => s.checkedAt);
  const selfUpdating = status?.updates !== false;
  const hint = available
    ? t('update.available', { version: available.version })
    : status?.updates === false
      ? t('update.by_store')
      : checkedAt !== null
        ? t('update.none')
        : undefined;
  return (
    <SettingRow name={t('settings.version')} hint={hint}>
      <span className="muted selectable" data-testid="settings-version">
        {status?.version ?? '—'}
      </span>
      {selfUpdating &&
        (available ? (
          <button type="button" className="btn primary small" onClick={() => useUpdates.getState().setDialog(true)}>
            {t('update.show')}
          </button>
        ) : (
          <button
            type="button"
            className="btn small"
            disabled={phase !== 'idle'}
            onClick={() => void checkForUpdates(toastError)}
          >
            {t(phase === 'checking' ? 'update.checking' : 'update.check')}
          </button>
        ))}
    </SettingRow>
  );
}

function DataDirRow() {
  const t = useT();
  const status = useVault((s) => s.status);
  return (
    <div className="setting stacked">
      <div className="setting-text">
        <div className="name">{t('settings.data_dir')}</div>
        <div className="data-dir selectable">{status?.data_dir ?? '—'}</div>
        <div className="hint">{t('settings.key_file')}</div>
        {status?.debug === true && <div className="hint">{t('settings.debug_build')}</div>}
      </div>
    </div>
  );
}

export function SettingsPage() {
  const t = useT();
  return (
    <section className="page settings-page" data-testid="settings-page">
      <header className="page-head">
        <h1>{t('settings.title')}</h1>
        <div className="grow" />
      </header>
      <div className="page-body scroll settings-body">
        <h2 className="section-title">{t('settings.appearance')}</h2>
        <div className="table">
          <LanguageRow />
          <TipsRow />
          <ThemeRow />
          <AccentRow />
        </div>

        <h2 className="section-title">{t('settings.terminal')}</h2>
        <div className="with-preview">
          <TerminalRows />
          <div className="preview-side">
            <SettingsPreview />
          </div>
        </div>

        <h2 className="section-title">{t('settings.connection')}</h2>
        <div className="table">
          <FlagRow name="settings.auto_reconnect" setting="autoReconnect" hint />
        </div>

        <h2 className="section-title">{t('settings.files')}</h2>
        <div className="table">
          <FlagRow name="settings.files_follow" setting="filesFollowTerminal" hint />
          <FlagRow name="settings.files_parent_row" setting="filesParentRow" hint />
          <FlagRow name="settings.files_archive" setting="filesArchive" hint />
        </div>

        <SharingSettings />

        <AgentsSettings />

        <SecuritySection />

        <h2 className="section-title">{t('settings.about')}</h2>
        <div className="table">
          <VersionRow />
          <DataDirRow />
        </div>

        <DeleteAccountSection />
      </div>
    </section>
  );
}
