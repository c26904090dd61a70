import { describe, expect, it } from 'vitest';
import { useUi } from '../stores/ui';
import { useHostDraft, type HostDraft } from './host_draft';

const ui = () => useUi.getState();
const draft = () => useHostDraft.getState().draft;
const setDraft = (fields: { key: string; label?: string }) => useHostDraft.getState().setDraft(fields as HostDraft);

describe('the host draft', () => {
  it('keeps the draft only for the same panel', () => {
    ui().setHostPanel({ mode: 'edit', hostId: 'h1' });
    setDraft({ key: 'edit:h1', label: 'typed' });
    ui().setHostPanel({ mode: 'edit', hostId: 'h1', tabId: 'tab-3' });
    expect(draft()).toEqual({ key: 'edit:h1', label: 'typed' });
    ui().setHostPanel({ mode: 'new', groupId: null });
    expect(draft()).toBeNull();
    setDraft({ key: 'new' });
    ui().setHostPanel(null);
    expect(draft()).toBeNull();
  });
});
