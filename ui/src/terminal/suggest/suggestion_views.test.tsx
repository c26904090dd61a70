import { describe, expect, it } from 'vitest';
import type { TabState } from '../../stores/ui';
import { OUTSIDE_TEXTS } from '../../test/outside_texts';
import { $$, render } from '../../test/render';
import { SuggestionPopup } from './SuggestionViews';
import { useSuggestions } from './suggester';

describe('the suggestion list', () => {
  it.each(OUTSIDE_TEXTS)("shows %s in a server's name or an AI answer as an escape", async (_what, text, shown) => {
    const tab = { id: 'tab-1' } as TabState;
    useSuggestions.getState().put(tab.id, {
      items: [
        { kind: 'path', label: `ab${text}.txt`, match: 2, insert: 'x' },
        { kind: 'ai', label: `rm ${text}`, detail: `drops ${text}`, insert: 'y' },
      ],
      index: 0,
      col: 0,
      row: 0,
    });
    await render(<SuggestionPopup tab={tab} />);
    const rows = $$('.suggest-item');
    expect(
      rows.map((r) => [r.querySelector('.suggest-label')!.textContent, r.querySelector('.suggest-detail')?.textContent]),
    ).toEqual([
      [`ab${shown}.txt`, undefined],
      [`rm ${shown}`, `drops ${shown}`],
    ]);
  });
});
