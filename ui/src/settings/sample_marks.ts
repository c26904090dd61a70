// Colour ranges for the preview's sample output: the terminal highlighter's own
// range finder, with the scheme's colours and their fixed fallbacks.
import { findHighlights, type HighlightRules } from '../terminal';
import type { SchemeColors } from '../theme';

export interface SampleMark {
  start: number;
  end: number;
  color: string;
  url: boolean;
}

const HEX = /^#[0-9a-fA-F]{6}$/;
const pick = (value: string | undefined, fallback: string) => (value && HEX.test(value) ? value : fallback);

export function sampleColors(colors: Partial<SchemeColors>) {
  return {
    ip: pick(colors.magenta, '#c592ff'),
    error: pick(colors.red, '#f2595e'),
    warning: pick(colors.yellow, '#f2bd4b'),
    success: pick(colors.green, '#4bd396'),
    url: pick(colors.blue, '#6aa9ff'),
  };
}

export function sampleMarks(line: string, rules: HighlightRules, colors: ReturnType<typeof sampleColors>): SampleMark[] {
  return findHighlights(line, rules, colors).map((range) => ({
    ...range,
    url: /^https?:\/\//.test(line.slice(range.start, range.end)),
  }));
}
