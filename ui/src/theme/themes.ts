import type { ThemeSetting } from '../stores/settings';

export const accentColors = [
  { id: 'orange', color: '#ff7a45' },
  { id: 'blue', color: '#4c8dff' },
  { id: 'violet', color: '#8b7cf6' },
  { id: 'green', color: '#3ecf8e' },
  { id: 'teal', color: '#22c3c3' },
  { id: 'pink', color: '#f472b6' },
  { id: 'amber', color: '#f5b83d' },
  { id: 'graphite', color: '#a7b0c0' },
] as const;

export const accentColor = (id: string): string => accentColors.find((a) => a.id === id)?.color ?? accentColors[0].color;

// The options of the cursor colour picker, in order.
export const cursorColorOptions = ['scheme', ...accentColors.map((a) => a.id), 'text'];

export const terminalFonts = [
  { id: 'JetBrains Mono', stack: "'JetBrains Mono', 'SF Mono', Menlo, 'Cascadia Mono', Consolas, monospace" },
  { id: 'Cascadia Mono', stack: "'Cascadia Mono', Consolas, monospace" },
  { id: 'Consolas', stack: "Consolas, 'Courier New', monospace" },
  { id: 'Courier New', stack: "'Courier New', Courier, monospace" },
] as const;

export const fontStack = (id: string): string => terminalFonts.find((f) => f.id === id)?.stack ?? terminalFonts[0].stack;

export interface SchemeColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface TerminalScheme {
  id: string;
  name: string;
  dark: boolean;
  colors: SchemeColors;
}

const COLOR_KEYS = [
  'background',
  'foreground',
  'cursor',
  'cursorAccent',
  'selectionBackground',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const satisfies readonly (keyof SchemeColors)[];

// One row per scheme, colours in the order of COLOR_KEYS.
const SCHEME_ROWS: [string, string, boolean, string][] = [
  [
    'kelvo-dark',
    'Kelvo Dark',
    true,
    '#0b0d10 #d7dce4 #ff7a45 #0b0d10 #ff7a4540 #1a1e25 #f2666b #5fd39a #f2c36b #6ea8ff #c592ff #5ccfe6 #c5cbd6 #5b6472 #ff8b8f #86e6b5 #ffd98f #96c1ff #d9b3ff #8be0f0 #f2f4f7',
  ],
  [
    'kelvo-light',
    'Kelvo Light',
    false,
    '#fbfbfc #1f242c #e8590c #fbfbfc #e8590c33 #1f242c #c9302c #1a7f4b #a36a00 #1f5fd1 #8a3ffc #0b7285 #8b93a1 #5b6472 #e03131 #2b9a5e #c98500 #3b7bf0 #a35cff #1098ad #3a414c',
  ],
  [
    'nord',
    'Nord',
    true,
    '#2e3440 #d8dee9 #d8dee9 #2e3440 #434c5ecc #3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4',
  ],
  [
    'dracula',
    'Dracula',
    true,
    '#282a36 #f8f8f2 #f8f8f2 #282a36 #44475acc #21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff',
  ],
  [
    'aura',
    'Aura',
    true,
    '#21202e #edecee #edecee #21202e #a277ff40 #15141b #ff6767 #4ceeb9 #f5be78 #5c72ee #a277ff #51fafa #edecee #6d6d7c #ff8a8a #61ffca #ffca85 #8496ff #bfa3ff #82e2ff #ffffff',
  ],
  [
    'monokai',
    'Monokai',
    true,
    '#141414 #f8f8f2 #fd971f #141414 #49483e #272822 #f92672 #a6e22e #fd971f #ae81ff #f92672 #66d9ef #f8f8f2 #75715e #ff4f8b #b9f04a #ffad4a #c2a1ff #ff4f8b #8be6f5 #ffffff',
  ],
  [
    'night-owl',
    'Night Owl',
    true,
    '#011627 #d6deeb #80a4c2 #011627 #1d3b53 #011627 #ef5350 #22da6e #addb67 #82aaff #c792ea #21c7a8 #ffffff #575656 #ef5350 #22da6e #ffeb95 #82aaff #c792ea #7fdbca #ffffff',
  ],
  [
    'solarized-dark',
    'Solarized Dark',
    true,
    '#002b36 #93a1a1 #93a1a1 #002b36 #073642cc #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #586e75 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3',
  ],
  [
    'solarized-light',
    'Solarized Light',
    false,
    '#fdf6e3 #586e75 #586e75 #fdf6e3 #eee8d5cc #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3',
  ],
];

export const terminalSchemes: TerminalScheme[] = SCHEME_ROWS.map(([id, name, dark, row]) => {
  const values = row.split(' ');
  const colors = Object.fromEntries(COLOR_KEYS.map((key, i) => [key, values[i]])) as unknown as SchemeColors;
  return { id, name, dark, colors };
});

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | undefined {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : undefined;
}

export function isDarkTheme(theme: ThemeSetting | string): boolean {
  if (theme === 'dark') return true;
  if (theme === 'system') return darkQuery()?.matches ?? false;
  return false;
}

export function onSystemThemeChange(callback: () => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  query.addEventListener('change', callback);
  return () => query.removeEventListener('change', callback);
}

// An id that no longer exists behaves as "auto".
export function schemeFor(termTheme: string, dark: boolean): TerminalScheme {
  const chosen = termTheme !== 'auto' ? terminalSchemes.find((s) => s.id === termTheme) : undefined;
  return chosen ?? terminalSchemes[dark ? 0 : 1];
}

export function cursorColorFor(cursorColor: string, colors: Partial<SchemeColors>): string {
  const base = colors.cursor ?? colors.foreground ?? '#ffffff';
  if (cursorColor === 'scheme') return base;
  if (cursorColor === 'text') return colors.foreground ?? base;
  return accentColors.find((a) => a.id === cursorColor)?.color ?? base;
}

// The terminal widget's colours for the settings: the scheme, with the cursor
// recoloured when the setting asks for it.
export function terminalColors(termTheme: string, dark: boolean, cursorColor: string): SchemeColors {
  const colors = { ...schemeFor(termTheme, dark).colors };
  if (cursorColor !== 'scheme') {
    colors.cursor = cursorColorFor(cursorColor, colors);
    colors.cursorAccent = colors.background;
  }
  return colors;
}
