// Colour ranges for the preview's sample output: the terminal highlighter's own
// range finder and palette.
import { findHighlights, type HighlightColors, type HighlightRules } from '../terminal';

export interface SampleMark {
  start: number;
  end: number;
  color: string;
  url: boolean;
}

export function sampleMarks(line: string, rules: HighlightRules, colors: HighlightColors): SampleMark[] {
  return findHighlights(line, rules, colors).map((range) => ({
    ...range,
    url: /^https?:\/\//.test(line.slice(range.start, range.end)),
  }));
}
