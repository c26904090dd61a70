// The window shell's clipboard: the system clipboard under GTK, a held text
// under the devhost (which tests read back).
import { invoke } from './bridge';

export const clipboardWriteText = (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { text });
export const clipboardReadText = () => invoke<string | null>('plugin:clipboard-manager|read_text');
