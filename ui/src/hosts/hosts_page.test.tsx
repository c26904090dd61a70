import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetRegistryForTests } from '../terminal';
import { fakeBackEnd } from '../test/fake_transport';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { hostRecord } from '../test/records';
import { $, $$, mouse, render } from '../test/render';
import { HostsPage } from './HostsPage';
import { useHostDraft } from './host_draft';
import { settle } from '../test/settle';

const button = (text: string) => $$('button').find((b) => b.textContent?.trim() === text)!;

beforeEach(() => {
  useSettings.getState().set({ locale: 'en', tips: false });
  fakeBackEnd({}, { otherwise: null });
  useUi.setState({ tabs: [], active: 'home', hostPanel: null });
  useHostDraft.setState({ draft: null });
});
afterEach(() => resetRegistryForTests());

describe('the hosts page', () => {
  // A saved host (say, imported) whose every text holds `text`: each place that
  // shows it shows the escape, and the form's fields keep the text to edit.
  it.each(OUTSIDE_TEXTS)(
    "shows %s in a saved host's label, user, address, tags and group as an escape",
    async (_what, text, shown) => {
      const host = hostRecord({
        id: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa',
        label: `web ${text}`,
        address: `${text}.example`,
        group_id: 'g',
        tags: [`prod ${text}`],
        auth: { kind: 'inline', username: `ad${text}`, has_password: false, key_id: null },
        os: { id: 'debian', family: null, name: `Debian ${text}` },
      });
      const group = { id: 'g', name: `team ${text}`, parent_id: null, created_at: 0, updated_at: 0 };
      useVault.setState({ loaded: true, snapshot: { ...emptySnapshot, hosts: [host], groups: [group] } });
      await render(<HostsPage />);
      const seen: [place: string, shown: string | null | undefined][] = [
        ['group card', $('[data-testid="group-card"] .card-title').textContent],
        ['tag filter', $('.chips button.chip').textContent],
      ];
      mouse($('[data-testid="group-card"]'), 'dblclick');
      const card = $('[data-testid="host-card"]');
      seen.push(
        ['breadcrumb', $('.crumbs button.current').textContent],
        ['card title', card.querySelector('.card-title')!.textContent],
        ['card address line', card.querySelector('.host-address')!.textContent],
        ['card system', card.querySelector('.card-sub.dim')!.textContent],
        ['card tag', card.querySelector('.chip.small')!.textContent],
      );

      mouse(card, 'contextmenu');
      mouse(
        $$('[role="menuitem"]').find((b) => b.textContent === 'Delete')!,
        'click',
      );
      seen.push(['delete question', $('.modal p').textContent]);
      mouse(button('Cancel'), 'click');

      mouse(card.querySelector('button[title="Edit"]')!, 'click');
      await settle();
      mouse(button('How it works'), 'click');
      seen.push(
        ['form label field', $<HTMLInputElement>('[data-testid="host-form"] input[aria-label="Label"]').value],
        ['form agent picture', $('.agent-node.server span').textContent],
        ['form group choice', $$('[data-testid="host-form"] select[aria-label="Group"] option')[1]!.textContent],
        ['form tag', $('.tag-input .chip').textContent],
      );

      mouse(button('Connect'), 'click');
      // The tab's title is data (renamed, listed to agents): the tab bar draws its escape.
      seen.push(['tab title', useUi.getState().tabs[0]?.title]);

      expect(seen).toEqual([
        ['group card', `team ${shown}`],
        ['tag filter', `prod ${shown}`],
        ['breadcrumb', `team ${shown}`],
        ['card title', `web ${shown}`],
        ['card address line', `ad${shown}@${shown}.example`],
        ['card system', `Debian ${shown}`],
        ['card tag', `prod ${shown}`],
        ['delete question', `“web ${shown}” will be removed from Kelvo. Nothing changes on the server itself.`],
        ['form label field', `web ${text}`],
        ['form agent picture', `web ${shown}`],
        ['form group choice', `team ${shown}`],
        ['form tag', `prod ${shown}`],
        ['tab title', `web ${text}`],
      ]);
    },
  );
});
