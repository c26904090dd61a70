import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { pageWarn } from '../shell';

export type Locale = 'en' | 'ru';
export type ThemeSetting = 'dark' | 'light' | 'system';
export interface FileSort {
  key: 'name' | 'size' | 'modified' | 'type' | 'perms';
  desc: boolean;
}
export interface FileColumnsSide {
  order: string[];
  widths: Record<string, number>;
}
export interface PasswordOutcome {
  worked?: string;
  failed?: string[];
}

export interface Settings {
  locale: Locale;
  theme: ThemeSetting;
  accent: string;
  termTheme: string;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: 'block' | 'bar' | 'underline';
  cursorBlink: boolean;
  cursorColor: string;
  scrollback: number;
  copyOnSelect: boolean;
  autoReconnect: boolean;
  filesFollowTerminal: boolean;
  localDir: string | null;
  filesParentRow: boolean;
  filesArchive: boolean;
  fileSortLocal: FileSort;
  fileSortRemote: FileSort;
  openWithApps: string[];
  fileColumns: { local: FileColumnsSide; remote: FileColumnsSide };
  suggestions: boolean;
  aiSuggestions: boolean;
  highlightIp: boolean;
  highlightStatus: boolean;
  terminalLinks: boolean;
  sharing: boolean;
  agents: boolean;
  welcomed: boolean;
  setupDone: boolean;
  menuEntryAsked: boolean;
  serverStats: boolean;
  statsTiles: boolean;
  statsBar: boolean;
  tips: boolean;
  tipsSeen: string[];
  passwordsUsed: Record<string, PasswordOutcome>;
}

export interface SettingsActions {
  set(partial: Partial<Settings>): void;
  bumpFontSize(delta: number): void;
}

export type SettingsState = Settings & SettingsActions;

export const SETTINGS_KEY = 'kelvo.settings';
export const SETTINGS_VERSION = 2;
export const FONT_SIZE_MIN = 9;
export const FONT_SIZE_MAX = 28;
export const FONT_SIZE_DEFAULT = 13;

// The settings mirrored into the vault's settings record and synced, in order.
export const syncedSettingKeys = [
  'locale',
  'theme',
  'termTheme',
  'fontFamily',
  'fontSize',
  'lineHeight',
  'cursorStyle',
  'cursorBlink',
  'cursorColor',
  'scrollback',
  'copyOnSelect',
  'autoReconnect',
  'filesFollowTerminal',
  'suggestions',
] as const satisfies readonly (keyof Settings)[];

export function detectLocale(language: string | undefined = globalThis.navigator?.language): Locale {
  return language?.toLowerCase().startsWith('ru') ? 'ru' : 'en';
}

const defaultColumns = (): FileColumnsSide => ({ order: ['size', 'modified', 'type', 'perms'], widths: {} });

export function defaultSettings(locale: Locale = detectLocale()): Settings {
  return {
    locale,
    theme: 'dark',
    accent: 'orange',
    termTheme: 'auto',
    fontFamily: 'JetBrains Mono',
    fontSize: FONT_SIZE_DEFAULT,
    lineHeight: 1.2,
    cursorStyle: 'block',
    cursorBlink: true,
    cursorColor: 'scheme',
    scrollback: 10000,
    copyOnSelect: false,
    autoReconnect: true,
    filesFollowTerminal: true,
    localDir: null,
    filesParentRow: true,
    filesArchive: false,
    fileSortLocal: { key: 'name', desc: false },
    fileSortRemote: { key: 'name', desc: false },
    openWithApps: [],
    fileColumns: { local: defaultColumns(), remote: defaultColumns() },
    suggestions: true,
    aiSuggestions: true,
    highlightIp: true,
    highlightStatus: true,
    terminalLinks: true,
    sharing: false,
    agents: false,
    welcomed: false,
    setupDone: false,
    menuEntryAsked: false,
    serverStats: false,
    statsTiles: true,
    statsBar: true,
    tips: true,
    tipsSeen: [],
    passwordsUsed: {},
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Records from before version 2 come from installations that predate the
// first-run set-up, which they skip. Later versions are taken as they are.
export function migrateSettings(stored: unknown, version: number): unknown {
  if (version < SETTINGS_VERSION && isRecord(stored)) return { ...stored, setupDone: true };
  return stored;
}

export function clampFontSize(size: number): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, size));
}

function settingsStorage(get: () => StateStorage | undefined) {
  let storage: StateStorage | undefined;
  try {
    storage = get();
  } catch {
    storage = undefined;
  }
  if (!storage) return undefined;
  const inner = storage;
  return createJSONStorage<SettingsState>(() => ({
    getItem: (name) => inner.getItem(name),
    removeItem: (name) => inner.removeItem(name),
    // A full or refused storage must not undo the change in memory.
    setItem: (name, value) => {
      try {
        return inner.setItem(name, value);
      } catch (error) {
        pageWarn('the settings could not be saved', error);
      }
    },
  }));
}

// `storage` answers the web view's local storage; a getter that throws or gives
// nothing leaves the store in memory, warning on every change.
export function createSettingsStore(storage: () => StateStorage | undefined = () => window.localStorage) {
  return create<SettingsState>()(
    persist(
      (set, get) => ({
        ...defaultSettings(),
        set: (partial) => set(partial),
        bumpFontSize: (delta) => set({ fontSize: delta === 0 ? FONT_SIZE_DEFAULT : clampFontSize(get().fontSize + delta) }),
      }),
      {
        name: SETTINGS_KEY,
        version: SETTINGS_VERSION,
        storage: settingsStorage(storage),
        migrate: (stored, version) => migrateSettings(stored, version) as SettingsState,
        // Stored members win whole (nested objects are not merged); members this
        // build does not know are kept and written back.
        merge: (stored, current) => (isRecord(stored) ? { ...current, ...stored } : current),
      },
    ),
  );
}

export const useSettings = createSettingsStore();

export function settingsOf(state: SettingsState): Settings {
  const { set: _set, bumpFontSize: _bump, ...settings } = state;
  return settings;
}
