// The one shape through which a pane reaches its side's commands.
import { api } from '../api';
import type { FileEntry, Side } from './entries';

export interface PaneOps {
  side: Side;
  home(): Promise<string>;
  resolve(path: string): Promise<string>;
  list(path: string): Promise<FileEntry[]>;
  mkdir(dir: string, name: string): Promise<unknown>;
  rename(path: string, name: string): Promise<unknown>;
  remove(entries: FileEntry[]): Promise<void>;
  chmod(path: string, mode: number): Promise<unknown>;
}

// Rows as the manager keeps them: a row whose path lost bytes on its way here
// goes by its exact path, so that it is told apart from its look-alikes and
// every command finds it. Its name stays the one to show.
export function exactRows(rows: FileEntry[]): FileEntry[] {
  return rows.map((row) => (row.raw_path === undefined ? row : { ...row, path: row.raw_path }));
}

export async function localEntries(paths: string[]): Promise<FileEntry[]> {
  return exactRows(await api.localEntries(paths));
}

export const localFiles: PaneOps = {
  side: 'local',
  home: () => api.localHome(),
  resolve: (path) => api.localResolve(path),
  list: async (path) => exactRows(await api.localList(path)),
  mkdir: (dir, name) => api.localMkdir(dir, name),
  rename: (path, name) => api.localRename(path, name),
  // One trash call for them all.
  remove: async (entries) => {
    await api.localTrash(entries.map((e) => e.path));
  },
  chmod: (path, mode) => api.localChmod(path, mode),
};

export function remoteFiles(id: number): PaneOps {
  return {
    side: 'remote',
    home: () => api.sftpHome(id),
    resolve: (path) => api.sftpResolve(id, path),
    list: async (path) => exactRows(await api.sftpList(id, path)),
    mkdir: (dir, name) => api.sftpMkdir(id, dir, name),
    rename: (path, name) => api.sftpRename(id, path, name),
    // In display order, stopping at the first failure.
    remove: async (entries) => {
      for (const entry of entries) await api.sftpRemove(id, entry.path);
    },
    chmod: (path, mode) => api.sftpChmod(id, path, mode),
  };
}
