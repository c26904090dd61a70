// Path texts of both sides: the server's are POSIX, this computer's may carry
// a drive letter.
import { visibleName } from '../i18n';

// The cursor value of the ".." row; no real path begins with NUL.
export const PARENT_ROW = '\u0000..';

// A path as text to copy: each byte that the back end wrote escaped (a name
// that is not UTF-8) becomes U+FFFD, everything else stays as it is.
export function pathText(path: string): string {
  return path.replace(/\u0000[0-9a-fA-F]{2}/g, '\uFFFD');
}

// A path or a name as the user reads it: as copied, with controls shown as
// escapes, so that a server's name cannot pass for another.
export function shownPath(path: string): string {
  return visibleName(pathText(path));
}

const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/;
const DRIVE_PATH = /^[A-Za-z]:[\\/]/;

export function isRootPath(path: string): boolean {
  return path === '/' || DRIVE_ROOT.test(path);
}

// The folder a POSIX path sits in: "/" for a top-level name or a bare name.
export function slashParent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function parentPath(path: string): string {
  if (DRIVE_PATH.test(path)) {
    const trimmed = path.replace(/[\\/]+$/, '');
    const at = Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/'));
    return at <= 2 ? `${path.slice(0, 2)}\\` : trimmed.slice(0, at);
  }
  return slashParent(path);
}

// The display name of a program path: its last part without ".app". A path
// with "\" separators only has no "/" and shows whole.
export function appDisplayName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1).replace(/\.app$/i, '');
}
