// The window shell's file-open dialog: one file, no folders. Resolves with the
// chosen path, or null when the user cancels.
import { invoke } from './bridge';

export async function openFileDialog(title?: string): Promise<string | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, ...(title ? { title } : {}) },
  });
  if (Array.isArray(answer)) return typeof answer[0] === 'string' ? answer[0] : null;
  return typeof answer === 'string' && answer !== '' ? answer : null;
}
