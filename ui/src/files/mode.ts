// Permission bits as text, and the error line the file views share.
import type { AppError } from '../api';
import { errorText } from '../i18n';

export function errorWithDetail(error: AppError): string {
  const text = errorText(error);
  return error.detail ? `${text}: ${error.detail}` : text;
}

const SPECIAL = [0o4000, 0o2000, 0o1000];

export function modeString(mode: number): string {
  let out = '';
  for (let triple = 0; triple < 3; triple += 1) {
    const shift = (2 - triple) * 3;
    const bits = (mode >> shift) & 7;
    out += bits & 4 ? 'r' : '-';
    out += bits & 2 ? 'w' : '-';
    const exec = (bits & 1) !== 0;
    if (mode & SPECIAL[triple]) {
      const letter = triple === 2 ? 't' : 's';
      out += exec ? letter : letter.toUpperCase();
    } else out += exec ? 'x' : '-';
  }
  return out;
}

// The box of row (owner, group, others) and column (read, write, execute).
export const permissionBit = (row: number, column: number) => 1 << ((2 - row) * 3 + (2 - column));

// What the octal field keeps of typed text, and the mode it gives when valid.
export function octalInput(text: string): { text: string; mode: number | null } {
  const kept = text.replace(/[^0-7]/g, '').slice(0, 4);
  return { text: kept, mode: kept.length >= 3 ? parseInt(kept, 8) : null };
}

export const octalText = (mode: number) => mode.toString(8).padStart(3, '0');
