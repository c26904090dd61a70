import { readFileSync } from 'node:fs';
import { fileURLToPath, URL as FileUrl } from 'node:url';
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { OUTSIDE_TEXTS } from '../../test/outside_texts';
import { $, $$, key, render, typeText } from '../../test/render';
import { hostRecord } from '../../test/records';
import { useUi } from '../../stores/ui';
import { emptySnapshot, useVault } from '../../stores/vault';
import { NewTabPage } from './NewTabPage';
import { hostKeyCommand, hostLabel, PromptDialog, questionLabel } from './PromptDialog';
import { reconnectSeconds } from './TerminalTabView';
import type { PromptReply } from '../../api';

describe('prompt texts', () => {
  it.each([
    ['db', 2222, 'db:2222'],
    ['db', 22, 'db'],
  ])('%s port %i shows as %s', (host, port, label) => expect(hostLabel(host, port)).toBe(label));

  it.each([
    ['ssh-ed25519', 'ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub'],
    ['ecdsa-sha2-nistp256', 'ssh-keygen -lf /etc/ssh/ssh_host_ecdsa_key.pub'],
    ['rsa-sha2-512', 'ssh-keygen -lf /etc/ssh/ssh_host_rsa_key.pub'],
  ])('%s', (algorithm, command) => expect(hostKeyCommand(algorithm)).toBe(command));

  it.each([
    ['Verification code: ', 'Verification code'],
    ['  Password :  ', 'Password'],
    ['   ', '…'],
  ])('question %j is labelled %j', (q, label) => expect(questionLabel(q)).toBe(label));

  it('counts the reconnection down in whole seconds', () => {
    expect(reconnectSeconds(10_000 + 7600, 10_000)).toBe(8);
    expect(reconnectSeconds(10_000, 12_000)).toBe(0);
  });
});

describe('PromptDialog', () => {
  it.each(OUTSIDE_TEXTS)("shows %s in a server's questions as an escape", async (_what, text, shown) => {
    await render(
      <PromptDialog
        prompt={{
          kind: 'keyboard_interactive',
          name: `name ${text}`,
          instructions: `instructions ${text}`,
          prompts: [{ prompt: `${text}:`, echo: false }],
        }}
        onReply={() => {}}
      />,
    );
    expect([$('h2').textContent, $('.prompt-instructions').textContent, $('label').textContent]).toEqual([
      `name ${shown}`,
      `instructions ${shown}`,
      shown,
    ]);
  });

  it('keeps Continue disabled until a password is typed and starts with remember on', async () => {
    const replies: PromptReply[] = [];
    await render(<PromptDialog prompt={{ kind: 'password', username: 'root', attempt: 2 }} onReply={(r) => replies.push(r)} />);
    expect(document.body.textContent).toContain('The password was not accepted. Try again.');
    const submit = $$('button').find((b) => b.textContent === 'Continue') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    expect(($('input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
  });

  it('sends empty answers for empty keyboard-interactive fields', async () => {
    const onReply = vi.fn();
    await render(
      <PromptDialog
        prompt={{
          kind: 'keyboard_interactive',
          name: ' ',
          instructions: '',
          prompts: [
            { prompt: 'A:', echo: true },
            { prompt: 'B:', echo: false },
          ],
        }}
        onReply={onReply}
      />,
    );
    expect(document.body.textContent).toContain('Server question');
    act(() => ($('form') as HTMLFormElement).requestSubmit());
    expect(onReply).toHaveBeenCalledWith({ kind: 'answers', values: ['', ''] });
  });

  it('shows every old key of a changed host key and rejects on Escape', async () => {
    const onReply = vi.fn();
    await render(
      <PromptDialog
        prompt={{
          kind: 'host_key',
          host: 'h',
          port: 22,
          algorithm: 'ssh-ed25519',
          fingerprint: 'SHA256:new',
          known: [
            { algorithm: 'ssh-rsa', fingerprint: 'SHA256:a', added_at: 0 },
            { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:b', added_at: 0 },
          ],
        }}
        onReply={onReply}
      />,
    );
    expect($$('.hk-key.old')).toHaveLength(2);
    expect(document.activeElement?.textContent).toBe('Do not connect');
    key($('form'), 'Escape');
    expect(onReply).toHaveBeenCalledWith({ kind: 'cancel' });
  });
});

describe('NewTabPage', () => {
  it("puts each card's logo in the box the sheet lays out, so the address keeps to the text column", async () => {
    const sheet = readFileSync(fileURLToPath(new FileUrl('../terminal.css', import.meta.url)), 'utf8');
    expect(sheet).toContain('.nt-card .os-logo');
    const os = { id: 'debian', name: 'Debian GNU/Linux 12', family: 'debian' };
    useVault.setState({ snapshot: { ...emptySnapshot, hosts: [hostRecord({ id: 'a', label: 'web', os })] } });
    await render(<NewTabPage />);
    const card = $('.nt-card');
    const logo = card.firstElementChild as HTMLElement;
    expect(logo.matches('.os-logo')).toBe(true);
    expect(logo.title).toBe('Debian GNU/Linux 12');
  });

  // The hint reads "↑↓ choose · Enter connect": Enter works before ↓ too.
  it.each([
    ['', [], 'alpha'],
    ['', ['ArrowDown', 'ArrowDown'], 'beta'],
    ['beta', [], 'beta'],
  ])('Enter after the query %j and the keys %j opens %s', async (query, keys, opened) => {
    const hosts = [hostRecord({ id: 'b', label: 'beta' }), hostRecord({ id: 'a', label: 'alpha' })];
    useVault.setState({ snapshot: { ...emptySnapshot, hosts } });
    useUi.setState({ tabs: [] });
    await render(<NewTabPage />);
    const field = $<HTMLInputElement>('.nt-search input');
    if (query !== '') typeText(field, query);
    for (const k of keys) key(field, k);
    key(field, 'Enter');
    expect(useUi.getState().tabs.map((t) => t.title)).toEqual([opened]);
  });

  it.each(OUTSIDE_TEXTS)("shows %s in a saved host's row and its group as an escape", async (_what, text, shown) => {
    const host = hostRecord({
      id: 'a',
      label: `web ${text}`,
      address: `${text}.example`,
      group_id: 'g',
      auth: { kind: 'inline', username: `ad${text}`, has_password: false, key_id: null },
    });
    const groups = [{ id: 'g', name: `team ${text}`, parent_id: null, created_at: 0, updated_at: 0 }];
    useVault.setState({ snapshot: { ...emptySnapshot, hosts: [host], groups } });
    await render(<NewTabPage />);
    expect([$('.nt-section h3').textContent, $('.nt-card-title').textContent, $('.nt-card-line').textContent]).toEqual([
      `team ${shown} 1`,
      `web ${shown}`,
      `ad${shown}@${shown}.example`,
    ]);
  });
});
