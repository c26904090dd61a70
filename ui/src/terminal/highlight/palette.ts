// The highlight colours of a terminal scheme: the scheme's own ANSI colours,
// or fixed ones where it has none. The tab and the settings preview both
// colour with these.
import type { SchemeColors } from '../../theme';
import type { HighlightColors } from './find';

const HEX6 = /^#[0-9a-fA-F]{6}$/;
const pick = (value: string | undefined, fallback: string) => (value && HEX6.test(value) ? value : fallback);

export function highlightPalette(colors: Partial<SchemeColors>): HighlightColors {
  return {
    ip: pick(colors.magenta, '#c592ff'),
    error: pick(colors.red, '#f2595e'),
    warning: pick(colors.yellow, '#f2bd4b'),
    success: pick(colors.green, '#4bd396'),
    url: pick(colors.blue, '#6aa9ff'),
  };
}
