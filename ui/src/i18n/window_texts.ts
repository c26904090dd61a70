// The window buttons of the title bar.
export const windowTextsEn = {
  'window.minimize': 'Minimize',
  'window.maximize': 'Maximize',
  'window.restore': 'Restore',
  'window.close': 'Close',
} as const;

export const windowTextsRu: Record<keyof typeof windowTextsEn, string> = {
  'window.minimize': 'Свернуть',
  'window.maximize': 'Развернуть',
  'window.restore': 'Восстановить',
  'window.close': 'Закрыть',
};
