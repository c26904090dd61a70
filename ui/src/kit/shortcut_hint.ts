const HINTS: Record<string, string> = {
  new_host: 'Ctrl+Shift+N',
  new_tab: 'Ctrl+Shift+T',
  files: 'Ctrl+Shift+E',
  snippets: 'Ctrl+Shift+S',
  find: 'Ctrl+Shift+F',
};

export const shortcutHint = (action: string): string => HINTS[action] ?? '';
