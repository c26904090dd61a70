import { api, on, touchUi } from '../../api';
import { userAgentPlatform } from '../../api/platform';
import { findDropTarget, useDrag } from '../../kit';
import { LOCAL_HOST_ID } from '../../stores/hosts';
import { useUi } from '../../stores/ui';

// Files dragged in from the system: typed as paths into a local terminal,
// uploaded from an SSH terminal's folder, and routed to the window's drop targets.

export type ShellKind = 'posix' | 'powershell';

// The local terminal runs PowerShell where it is installed, else the user's shell.
export function shellKindOf(program: string | null | undefined): ShellKind {
  if (typeof program !== 'string' || program === '') return userAgentPlatform.isWindows ? 'powershell' : 'posix';
  const name = (program.split(/[\\/]/).pop() ?? '').toLowerCase().replace(/\.exe$/, '');
  return name === 'pwsh' || name === 'powershell' ? 'powershell' : 'posix';
}

const PLAIN_PATH = /^[A-Za-z0-9_@%+=:,./-]+$/;
// PowerShell reads all of these as single quotes, inside a quoted text too.
const POWERSHELL_QUOTES = /['\u2018\u2019\u201a\u201b]/g;

// A path as typed into a shell so that it stays one word with nothing in it
// expanded: double quotes would still run `$(…)`, `$name` and backticks.
export function shellQuote(path: string, shell: ShellKind): string {
  if (shell === 'powershell') return `'${path.replace(POWERSHELL_QUOTES, (q) => q + q)}'`;
  if (PLAIN_PATH.test(path)) return path;
  return `'${path.replaceAll("'", "'\\''")}'`;
}

// One blank between the paths and one after, so typing can go on; no line end.
export function dropPathsText(paths: string[], shell: ShellKind): string {
  return paths.map((p) => shellQuote(p, shell)).join(' ') + ' ';
}

export interface DropController {
  liveSessionId: number | null;
  insert(text: string): void;
  workingDirectory(): Promise<string | null>;
}

export async function dropFilesOnTab(tab: { id: string; hostId: string }, controller: DropController, paths: string[]) {
  if (paths.length === 0) return;
  if (tab.hostId === LOCAL_HOST_ID) {
    const id = controller.liveSessionId;
    const program = id === null ? null : await api.sessionShell(id).catch(() => null);
    controller.insert(dropPathsText(paths, shellKindOf(program)));
    return;
  }
  const dir = await controller.workingDirectory();
  useUi.getState().patchTab(tab.id, { files: true, filesDrop: { paths, dir: dir === '' ? null : dir } });
}

export interface FilesPayload {
  kind: 'files';
  paths: string[];
}

export interface DragDropEvent {
  type: string;
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

// Windows hands positions in physical pixels; the other systems in the page's own.
export function dropPoint(
  position: DragDropEvent['position'],
  windows = userAgentPlatform.isWindows,
  ratio = globalThis.devicePixelRatio || 1,
): { x: number; y: number } | null {
  const x = Number(position?.x);
  const y = Number(position?.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return windows ? { x: x / ratio, y: y / ratio } : { x, y };
}

const pathsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string' && p !== '') : [];

// One system drag at a time: the paths of its "enter", or none while no drag
// with paths is under way.
export function createOsDropRouter() {
  let paths: string[] | null = null;
  const targetAt = (event: DragDropEvent, payload: FilesPayload) => {
    const point = dropPoint(event.position);
    return point ? findDropTarget(point.x, point.y, payload) : undefined;
  };
  const end = () => {
    paths = null;
    useDrag.setState({ payload: null, over: null });
  };
  return (event: DragDropEvent) => {
    if (event.type === 'enter') {
      const entered = pathsOf(event.paths);
      if (entered.length === 0) {
        // Nothing to route: every event up to the next enter with paths is ignored.
        if (paths !== null) end();
        return;
      }
      paths = entered;
      useDrag.setState({ payload: { kind: 'files', paths }, over: null });
    }
    if (paths === null) return;
    if (event.type === 'enter' || event.type === 'over') {
      const key = targetAt(event, { kind: 'files', paths })?.key ?? null;
      if (key !== useDrag.getState().over) useDrag.setState({ over: key });
      return;
    }
    if (event.type === 'drop') {
      const dropped = pathsOf(event.paths);
      const payload: FilesPayload = { kind: 'files', paths: dropped.length > 0 ? dropped : paths };
      end();
      targetAt(event, payload)?.drop(payload);
      return;
    }
    end();
  };
}

const route = createOsDropRouter();
let routing = false;
export function routeOsFileDrop(): void {
  if (routing || touchUi) return;
  routing = true;
  try {
    on('drag-drop', (report) => route(report ?? { type: 'leave' }));
  } catch {
    // Without the listener, system drops simply do nothing.
  }
}
