export { SettingRow, SettingSubRow, Stepper, stepValue } from './rows';
export { sampleStats, scrollbackChoices, securityItems } from './sample';
export { SecuritySection } from './SecuritySection';
export { AccentRow, FontSizeRow, LanguageRow, SettingsPage, ThemeRow } from './SettingsPage';
export { SettingsPreview } from './SettingsPreview';
export { SchemeCard, TerminalThemeGrid } from './TerminalThemeGrid';
