import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { AppInfo, HostView } from '../../api';
import { useSettings } from '../../stores/settings';
import { emptySnapshot, useVault } from '../../stores/vault';
import { $, $$, key, render } from '../../test/render';
import { InterruptedTransfersDialog } from './InterruptedDialog';
import { showInterruptedTransfers, useInterrupted } from './interrupted';
import { OverwriteDialog } from './OverwriteDialog';
import { TransferQueue, type OverwriteAnswer } from './queue';
import { TransferStrip } from './TransferStrip';
import { settle } from '../../test/settle';

beforeEach(() => useSettings.setState({ locale: 'en' }));

const never = () => new Promise<never>(() => {});
const idle = () => new TransferQueue({ sftpUpload: never, sftpDownload: never, transferCancel: never, localEntries: never });

describe('OverwriteDialog', () => {
  it.each([
    { several: false, buttons: ['Cancel', 'Replace', 'Skip'] },
    { several: true, buttons: ['Cancel', 'Skip all', 'Replace all', 'Replace', 'Skip'] },
  ])('offers $buttons when several is $several, Skip focused first', async ({ several }) => {
    const queue = idle();
    queue.view.setState({ question: { name: 'notes.txt', several, seq: 1 } });
    await render(<OverwriteDialog queue={queue} />);
    expect($('.modal h2').textContent).toBe('Replace “notes.txt”?');
    const buttons = $$('.modal-foot button');
    expect(buttons.map((b) => b.textContent)).toEqual(
      several ? ['Cancel', 'Skip all', 'Replace all', 'Replace', 'Skip'] : ['Cancel', 'Replace', 'Skip'],
    );
    expect(buttons.filter((b) => b.classList.contains('danger')).map((b) => b.textContent)).toEqual(
      several ? ['Replace all', 'Replace'] : ['Replace'],
    );
    expect(document.activeElement?.textContent).toBe('Skip');
  });

  it.each<[string, (dialog: HTMLElement) => void, OverwriteAnswer]>([
    ['Escape', (dialog) => key(dialog, 'Escape'), 'cancel'],
    ['the close button', () => act(() => $('.modal-close').click()), 'cancel'],
    ['Replace all', () => act(() => $('[data-answer="all"]').click()), 'all'],
    ['Enter on Skip', () => act(() => $<HTMLFormElement>('.modal').requestSubmit()), 'skip'],
  ])('%s answers %s', async (_, press, expected) => {
    const queue = idle();
    await render(<OverwriteDialog queue={queue} />);
    const answered = queue.askOverwrite('a');
    await settle();
    // As if a second job waited, so every button is there.
    await act(async () => queue.view.setState((s) => ({ question: { ...s.question!, several: true } })));
    press($('.modal'));
    await expect(answered).resolves.toBe(expected);
    expect($('.modal')).toBeNull();
  });
});

describe('InterruptedTransfersDialog', () => {
  const status = (notes: unknown): AppInfo =>
    ({
      version: '0.2.3',
      data_dir: '/d',
      debug: false,
      vault_error: null,
      cloud_available: true,
      updates: true,
      interrupted_transfers: notes,
    }) as AppInfo;

  beforeEach(() => useInterrupted.setState({ notes: [] }));

  it('names what each cut-short transfer may have left, and stays after the status is replaced', async () => {
    useVault.setState({
      status: status([
        { direction: 'upload', host: '127.0.0.1:2222', source: '/home/u/big.bin', target: '/srv/in/big.bin' },
        { direction: 'download', host: '', source: '/srv/out/a.iso', target: '/home/u/a.iso' },
        { direction: 'upload', host: 'h:22' },
      ]),
    });
    showInterruptedTransfers();
    // A vault retry brings a status without them.
    useVault.setState({ status: status(undefined) });
    await render(<InterruptedTransfersDialog />);
    expect($('.modal h2').textContent).toBe('Transfers did not finish');
    expect($$('.interrupted-transfers li').map((li) => li.textContent)).toEqual([
      'Upload to 127.0.0.1:2222/srv/in/big.binfrom /home/u/big.bin',
      'Download from the server to this computer/home/u/a.isofrom /srv/out/a.iso',
    ]);
    await act(async () => $<HTMLFormElement>('.modal').requestSubmit());
    expect($('.modal')).toBeNull();
  });

  it('names the server by its saved host while it exists, and what each transfer left there', async () => {
    const host = { id: 'h-1', label: 'build box', address: '127.0.0.1', port: 23201 } as HostView;
    useVault.setState({
      snapshot: { ...emptySnapshot, hosts: [host] },
      status: status([
        {
          direction: 'upload',
          host: '127.0.0.1:23201',
          host_id: 'h-1',
          source: '/home/u/big.bin',
          target: '/srv/in/big.bin',
          left: [{ on: 'server', path: '/srv/in/.kelvo-1.part', what: 'temporary' }],
          closed: false,
        },
        {
          direction: 'upload',
          host: '127.0.0.1:23201',
          host_id: 'h-gone',
          source: '/home/u/tree',
          target: '/srv/in/tree',
          left: [
            { on: 'server', path: '/srv/in/tree', what: 'incomplete' },
            { on: 'server', path: '/srv/in/tree', what: 'partial', pattern: '.kelvo-9-*.part' },
          ],
          closed: true,
        },
        {
          direction: 'download',
          host: '127.0.0.1:23201',
          source: '/srv/out/tree',
          target: '/home/u/tree',
          left: [{ on: 'local', path: '/home/u/tree', what: 'partial', pattern: '*.part' }],
        },
        {
          direction: 'upload',
          host: '127.0.0.1:23201',
          source: '/d/opened/7-1/notes.txt',
          target: '/srv/notes.txt',
          left: [{ on: 'local', path: '/d/opened/7-1/notes.txt', what: 'unsent' }],
        },
      ]),
    });
    showInterruptedTransfers();
    await render(<InterruptedTransfersDialog />);
    expect($$('.interrupted-transfers li').map((li) => li.textContent)).toEqual([
      'Upload to build box/srv/in/big.binfrom /home/u/big.bin' +
        'Left on the server: /srv/in/.kelvo-1.part (an unfinished copy; it can be deleted)',
      'Upload to 127.0.0.1:23201/srv/in/treefrom /home/u/tree' +
        'Did not finish: Kelvo was closed' +
        'May hold only part of the files: /srv/in/tree' +
        'Left on the server below /srv/in/tree: unfinished copies named .kelvo-9-*.part (they can be deleted)',
      'Download from 127.0.0.1:23201 to this computer/home/u/treefrom /srv/out/tree' +
        'Could not be removed from this computer: unfinished copies named *.part below /home/u/tree',
      'Upload to 127.0.0.1:23201/srv/notes.txtfrom /d/opened/7-1/notes.txt' +
        'Edits that were never sent to the server are kept on this computer: /d/opened/7-1/notes.txt',
    ]);
  });

  it('shows nothing when the last run left nothing', async () => {
    for (const notes of [undefined, [], 'x']) {
      useVault.setState({ status: status(notes) });
      showInterruptedTransfers();
    }
    await render(<InterruptedTransfersDialog />);
    expect($('.modal')).toBeNull();
  });
});

describe('TransferStrip', () => {
  it('shows nothing without rows, and a row per transfer with its size text', async () => {
    const queue = idle();
    await render(<TransferStrip queue={queue} />);
    expect($('.transfers')).toBeNull();
    await act(async () =>
      queue.view.setState({
        rows: [
          { id: 1, name: 'big.iso', upload: true, done: 1536, total: 4 * 1048576, waiting: false },
          { id: 2, name: 'starting', upload: false, done: 0, total: 0, waiting: false },
          { id: 3, name: 'later.txt', upload: true, done: 0, total: 0, waiting: true },
        ],
      }),
    );
    expect($$('.transfers .transfer .transfer-size').map((e) => e.textContent)).toEqual(['1.5 KB / 4.0 MB', '0 B', 'waiting']);
    expect($$('.transfer-bar > div').map((e) => e.style.width)).toEqual([`${(1536 / 4194304) * 100}%`, '0%', '0%']);
    expect($$('.transfer button').every((b) => b.title === 'Cancel transfer')).toBe(true);
  });

  it('shows a name that holds controls with them visible', async () => {
    const queue = idle();
    queue.view.setState({
      rows: [{ id: 1, name: 'invoice\u202Etxt.exe\x1b[8m', upload: false, done: 0, total: 0, waiting: false }],
    });
    await render(<TransferStrip queue={queue} />);
    const name = $('.transfer-name');
    expect([name.textContent, name.title]).toEqual(['invoice\\u202Etxt.exe\\033[8m', 'invoice\\u202Etxt.exe\\033[8m']);
  });
});
