import { beforeEach, describe, expect, it } from 'vitest';
import type { ImportSource, ScannedHost } from '../api';
import { useSettings } from '../stores/settings';
import { fakeBackEnd } from '../test/fake_transport';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { $, $$, mouse, render } from '../test/render';
import { ImportDialog } from './ImportDialog';
import { settle } from '../test/settle';

beforeEach(() => useSettings.getState().set({ locale: 'en' }));

// A source read off this computer whose every text holds `text`.
function source(text: string): ImportSource {
  const host: ScannedHost = {
    label: `web ${text}`,
    address: `${text}.example`,
    port: 22,
    username: `ad${text}`,
    folder: [`prod ${text}`],
    key_file: `/keys/id ${text}`,
    password: null,
    tags: [],
    forwards: [],
    exists: false,
    key_name: `id ${text}`,
    key_found: true,
  };
  return { kind: 'open_ssh', location: `/home/me/.ssh/config ${text}`, hosts: [host] };
}

describe('the import dialog', () => {
  it.each(OUTSIDE_TEXTS)('shows %s in what an import found as an escape', async (_what, text, shown) => {
    fakeBackEnd({ import_scan: [source(text)] }, { otherwise: null });
    await render(<ImportDialog onClose={() => {}} />);
    await settle();
    expect($('.card-sub').textContent).toBe(`1 host · /home/me/.ssh/config ${shown}`);
    mouse(
      $$('button').find((b) => b.textContent?.includes('OpenSSH config'))!,
      'click',
    );
    await settle();
    const row = $('[data-testid="import-host"]');
    const chip = row.querySelector('.chip')!;
    expect([
      $('.import-folder').textContent?.trim(),
      row.querySelector('strong')!.textContent,
      row.querySelector('.muted')!.textContent,
      chip.textContent?.trim(),
      chip.getAttribute('title'),
    ]).toEqual([`prod ${shown}`, `web ${shown}`, `ad${shown}@${shown}.example`, `id ${shown}`, `/keys/id ${shown}`]);
  });
});
