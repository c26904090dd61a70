import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSettings } from '../stores/settings';
import { $, render, typeText } from '../test/render';
import { NameDialog, OpenWithDialog, PermissionsDialog } from './dialogs';
import type { FileEntry } from './entries';

const row = (name: string, fields: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  kind: 'file',
  is_dir: false,
  size: 1,
  modified: null,
  permissions: 0o100644,
  target: null,
  ...fields,
});

const type = typeText;

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;

afterEach(() => act(() => useSettings.setState({ openWithApps: [] })));

describe('NameDialog', () => {
  it('submits the trimmed name and shows a failure under the field, staying open', async () => {
    const onSubmit = vi
      .fn()
      .mockResolvedValueOnce({ code: 'already_exists', message: '"b.txt" already exists', detail: 'b.txt' });
    const onClose = vi.fn();
    await render(
      <NameDialog title="Rename" label="New name" initial="notes.txt" action="Rename" onClose={onClose} onSubmit={onSubmit} />,
    );
    const input = $<HTMLInputElement>('input');
    expect(document.activeElement).toBe(input);
    expect(input.value.slice(input.selectionStart!, input.selectionEnd!)).toBe('notes');
    type(input, '  b.txt ');
    await act(async () => button('Rename').click());
    expect(onSubmit).toHaveBeenCalledWith('b.txt');
    expect(document.querySelector('.field .error')?.textContent).toBe('Something with this name already exists: b.txt');
    expect(onClose).not.toHaveBeenCalled();
    type(input, 'c.txt');
    expect(document.querySelector('.field .error')).toBeNull();
  });

  it.each(['   ', 'a/b', ''])('refuses %j', async (text) => {
    await render(
      <NameDialog title="New folder" label="Folder name" initial="" action="Create" onClose={() => {}} onSubmit={vi.fn()} />,
    );
    type($<HTMLInputElement>('input'), text);
    expect(button('Create').disabled).toBe(true);
  });
});

describe('PermissionsDialog', () => {
  it('keeps 0–7 only, disables Apply while not 3–4 digits, and follows the boxes', async () => {
    const onApply = vi.fn().mockResolvedValue(undefined);
    await render(
      <PermissionsDialog entries={[row('a', { permissions: null }), row('b')]} onClose={() => {}} onApply={onApply} />,
    );
    const octal = $<HTMLInputElement>('input.mono');
    expect(octal.value).toBe('644');
    expect(document.body.textContent).toContain('rw-r--r--');
    type(octal, '7a5');
    expect(octal.value).toBe('75');
    expect(button('Apply').disabled).toBe(true);
    expect(document.body.textContent).toContain('Three or four digits from 0 to 7');
    type(octal, '4755');
    expect(document.body.textContent).toContain('rwsr-xr-x');
    expect(button('Apply').disabled).toBe(false);
    // Others: execute off.
    act(() => ($('input[title="Others: Execute"]') as HTMLInputElement).click());
    expect(octal.value).toBe('4754');
    await act(async () => button('Apply').click());
    expect(onApply).toHaveBeenCalledWith(0o4754);
  });

  it('shows the folder note only with a folder among the rows', async () => {
    await render(<PermissionsDialog entries={[row('d', { is_dir: true, kind: 'dir' })]} onClose={() => {}} onApply={vi.fn()} />);
    expect(document.body.textContent).toContain('“execute” means being allowed to enter it');
  });

  it('stays open with the failure', async () => {
    const onClose = vi.fn();
    await render(
      <PermissionsDialog
        entries={[row('a')]}
        onClose={onClose}
        onApply={vi
          .fn()
          .mockResolvedValue({ code: 'invalid', message: 'permissions cannot be changed on this system', detail: null })}
      />,
    );
    await act(async () => button('Apply').click());
    expect(document.body.textContent).toContain('permissions cannot be changed on this system');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('OpenWithDialog', () => {
  it('lists the default, the remembered programs by name, and the chooser; a remote row gets the note', async () => {
    useSettings.setState({ openWithApps: ['/usr/bin/code', '/Applications/TextEdit.app'] });
    const onOpen = vi.fn();
    await render(<OpenWithDialog entry={row('a.txt')} remote onClose={() => {}} onOpen={onOpen} />);
    const rows = [...document.querySelectorAll('.openwith-row')].map((b) => b.textContent);
    expect(rows).toEqual(['Default application', 'code', 'TextEdit', 'Choose an application…']);
    expect(document.activeElement?.textContent).toBe('Default application');
    expect(document.body.textContent).toContain('working folder on this computer');
    act(() => button('TextEdit').click());
    expect(onOpen).toHaveBeenCalledWith('/Applications/TextEdit.app');
    expect(useSettings.getState().openWithApps).toEqual(['/usr/bin/code', '/Applications/TextEdit.app']);
  });
});
