// The dialogs through which the file manager changes files. They know nothing
// of sides: each gets its texts and a callback that returns the failure.
import { AppWindow, FolderOpen, KeyRound, Pencil } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { toAppError, type AppError } from '../api';
import { userAgentPlatform } from '../api/platform';
import { useT } from '../i18n';
import { Field, Modal } from '../kit';
import { dialogOpen } from '../shell';
import { useSettings } from '../stores/settings';
import type { FileEntry, Side } from './entries';
import { errorWithDetail, modeString, octalInput, octalText, permissionBit } from './mode';
import { appDisplayName, shownPath } from './paths';

// The part of a name before its last dot, unless that dot starts the name.
export function nameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [0, dot] : [0, name.length];
}

export const acceptableName = (text: string) => {
  const trimmed = text.trim();
  return trimmed !== '' && !trimmed.includes('/');
};

export interface NameDialogProps {
  title: string;
  label: string;
  initial: string;
  action: string;
  icon?: ReactNode;
  onClose(): void;
  onSubmit(name: string): Promise<AppError | void>;
}

export function NameDialog({ title, label, initial, action, icon, onClose, onSubmit }: NameDialogProps) {
  const t = useT();
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ok = acceptableName(text);
  const submit = async () => {
    if (!ok || busy) return;
    setBusy(true);
    const failure = await onSubmit(text.trim()).catch((e: unknown) => toAppError(e));
    setBusy(false);
    if (failure) setError(errorWithDetail(failure));
    else onClose();
  };
  return (
    <Modal
      title={title}
      icon={icon ?? <Pencil size={16} />}
      scope="tab"
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose} disabled={busy}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={!ok || busy}>
            {action}
          </button>
        </>
      }
    >
      <Field label={label} error={error}>
        <input
          className="input"
          data-autofocus=""
          value={text}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          onFocus={(e) => {
            const [from, to] = nameSelection(e.currentTarget.value);
            e.currentTarget.setSelectionRange(from, to);
          }}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
        />
      </Field>
    </Modal>
  );
}

export function deleteText(side: Side, rows: FileEntry[]): string {
  if (side === 'local') return 'files.delete.local';
  if (rows.length === 1 && rows[0].kind === 'symlink') return 'files.delete.link';
  if (rows.some((r) => r.kind === 'dir')) return 'files.delete.dir';
  return 'files.delete.file';
}

const ROWS = ['perm.owner', 'perm.group', 'perm.others'];
const COLUMNS = ['perm.read', 'perm.write', 'perm.execute'];

export const startMode = (entries: FileEntry[]) => {
  const first = entries[0]?.permissions;
  return first === null || first === undefined ? 0o644 : first & 0o7777;
};

export interface PermissionsDialogProps {
  entries: FileEntry[];
  onClose(): void;
  onApply(mode: number): Promise<AppError | void>;
}

export function PermissionsDialog({ entries, onClose, onApply }: PermissionsDialogProps) {
  const t = useT();
  const [mode, setMode] = useState(() => startMode(entries));
  const [text, setText] = useState(() => octalText(startMode(entries)));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const valid = text.length === 3 || text.length === 4;
  const apply = async () => {
    if (!valid || busy) return;
    setBusy(true);
    const failure = await onApply(mode).catch((e: unknown) => toAppError(e));
    setBusy(false);
    if (failure) setError(errorWithDetail(failure));
    else onClose();
  };
  const title =
    entries.length === 1 ? t('perm.title', { name: shownPath(entries[0].name) }) : t('perm.title.many', { n: entries.length });
  return (
    <Modal
      title={title}
      icon={<KeyRound size={16} />}
      scope="tab"
      busy={busy}
      onClose={onClose}
      onSubmit={() => void apply()}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose} disabled={busy}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={!valid || busy}>
            {t('perm.apply')}
          </button>
        </>
      }
    >
      <table className="perm-grid">
        <thead>
          <tr>
            <th />
            {COLUMNS.map((c) => (
              <th key={c}>{t(c)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {ROWS.map((r, row) => (
            <tr key={r}>
              <th>{t(r)}</th>
              {COLUMNS.map((c, column) => {
                const bit = permissionBit(row, column);
                return (
                  <td key={c}>
                    <input
                      type="checkbox"
                      title={`${t(r)}: ${t(c)}`}
                      aria-label={`${t(r)}: ${t(c)}`}
                      checked={(mode & bit) !== 0}
                      onChange={() => {
                        const next = mode ^ bit;
                        setMode(next);
                        setText(octalText(next));
                        setError(null);
                      }}
                    />
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <Field label={t('perm.octal')} error={!valid ? t('perm.octal.invalid') : error}>
        <div className="row perm-octal">
          <input
            className="input mono"
            data-autofocus=""
            inputMode="numeric"
            maxLength={4}
            value={text}
            onChange={(e) => {
              const next = octalInput(e.target.value);
              setText(next.text);
              if (next.mode !== null) setMode(next.mode);
              setError(null);
            }}
          />
          <span className="mono dim">{modeString(mode)}</span>
        </div>
      </Field>
      {entries.some((e) => e.is_dir) && <p className="dim">{t('perm.note.dir')}</p>}
    </Modal>
  );
}

export const RECENT_APPS = 6;

// The chosen program first, the earlier ones after it without it.
export function rememberApp(apps: readonly string[], path: string): string[] {
  return [path, ...apps.filter((a) => a !== path)].slice(0, RECENT_APPS);
}

// The "exe" filter belongs to the system that really runs programs so named.
export const programFilters = (programs: string) =>
  userAgentPlatform.isWindows ? [{ name: programs, extensions: ['exe'] }] : [];

export interface OpenWithDialogProps {
  entry: FileEntry;
  remote: boolean;
  onClose(): void;
  onOpen(app: string | null): void;
}

export function OpenWithDialog({ entry, remote, onClose, onOpen }: OpenWithDialogProps) {
  const t = useT();
  const apps = useSettings((s) => s.openWithApps);
  const choose = async () => {
    let path: string | null;
    try {
      path = await dialogOpen({ filters: programFilters(t('openwith.programs')) });
    } catch {
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    useSettings.getState().set({ openWithApps: rememberApp(useSettings.getState().openWithApps, path) });
    onOpen(path);
  };
  return (
    <Modal
      title={t('openwith.title', { name: shownPath(entry.name) })}
      icon={<AppWindow size={16} />}
      scope="tab"
      onClose={onClose}
      footer={
        <button type="button" className="btn" onClick={onClose}>
          {t('common.cancel')}
        </button>
      }
    >
      <div className="openwith-list">
        <button type="button" className="btn ghost openwith-row" data-autofocus="" onClick={() => onOpen(null)}>
          <AppWindow size={15} />
          {t('openwith.default')}
        </button>
        {apps.map((app) => (
          <button key={app} type="button" className="btn ghost openwith-row" title={app} onClick={() => onOpen(app)}>
            <AppWindow size={15} />
            {appDisplayName(app)}
          </button>
        ))}
        <button type="button" className="btn ghost openwith-row" onClick={() => void choose()}>
          <FolderOpen size={15} />
          {t('openwith.choose')}
        </button>
      </div>
      {remote && <p className="dim">{t('openwith.remote_note')}</p>}
    </Modal>
  );
}
