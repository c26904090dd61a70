// The in-app editor of one remote text file of a tab.
import { Compartment } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { Check, File, Loader2, RotateCw, Save, TriangleAlert, X, FileWarning } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, toAppError, type AppError, type FileVersion } from '../../api';
import { errorText, useT } from '../../i18n';
import { remoteFileSaved } from '../saved';
import { classNames, Modal } from '../../kit';
import { dialogSave } from '../../shell';
import { useSettings } from '../../stores/settings';
import { useUi, type TabState } from '../../stores/ui';
import { closeEditorOfTab, disposeTab, sessionOf } from '../../terminal';
import { fontStack, isDarkTheme } from '../../theme';
import { liveSessionOf } from '../live_session';
import { shownPath } from '../paths';
import { editorExtensions, editorStats, matchLanguage, oneDark, type EditorStats } from './editor_setup';
import { useEditorMenu } from './editor_menu';

type LoadState = { kind: 'loading' } | { kind: 'ready' } | { kind: 'load-error'; error: AppError };
interface Baseline {
  version: FileVersion;
  crlf: boolean;
  saved: string;
}

export const NOT_CONNECTED: AppError = { code: 'session_closed', message: 'not connected', detail: null };
export const CRLF_LABEL = 'CRLF';

// Line ends of a copy on this computer follow the file's own.
export const copyText = (text: string, crlf: boolean) => (crlf ? text.replace(/\n/g, '\r\n') : text);

export function FileEditor({ tab, active = true }: { tab: TabState; active?: boolean }) {
  const t = useT();
  const file = tab.editor!;
  const theme = useSettings((s) => s.theme);
  const fontFamily = useSettings((s) => s.fontFamily);
  const fontSize = useSettings((s) => s.fontSize);
  const live = liveSessionOf(tab);
  const [load, setLoad] = useState<LoadState>({ kind: 'loading' });
  const [crlf, setCrlf] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [saveError, setSaveError] = useState<AppError | null>(null);
  const [conflict, setConflict] = useState(false);
  const [copyAsk, setCopyAsk] = useState<{ path: string; text: string } | null>(null);
  const [stats, setStats] = useState<EditorStats | null>(null);
  const [languageName, setLanguageName] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const editorMenu = useEditorMenu(view);
  // The editor takes the keyboard whenever its tab is shown again (after the
  // tab before it closed, say); a new editor takes it once it is built.
  useEffect(() => {
    if (active) view.current?.focus();
  }, [active]);
  const slots = useRef({ language: new Compartment(), dark: new Compartment() });
  const baseline = useRef<Baseline | null>(null);
  const savingNow = useRef(false);
  const dirtyShown = useRef(false);
  const loadedOnce = useRef(false);
  const liveRef = useRef(live);
  liveRef.current = live;

  const setDirty = useCallback(
    (dirty: boolean) => {
      if (dirtyShown.current === dirty) return;
      dirtyShown.current = dirty;
      useUi.getState().patchTab(tab.id, { editorDirty: dirty });
    },
    [tab.id],
  );

  const saveFile = useCallback(
    async (overwrite = false) => {
      const v = view.current;
      const base = baseline.current;
      if (!v || !base || savingNow.current) return;
      const id = liveRef.current;
      if (id === null) {
        setSaveError(NOT_CONNECTED);
        return;
      }
      const text = v.state.doc.toString();
      savingNow.current = true;
      setSaving(true);
      setSaveError(null);
      try {
        // With the stamp goes the text it was taken with: a same-size change within its second shows only there.
        const version = await api.sftpWriteText(
          id,
          file.path,
          text,
          base.crlf,
          overwrite ? null : base.version,
          overwrite ? null : base.saved,
        );
        baseline.current = { version, crlf: base.crlf, saved: text };
        remoteFileSaved(tab.id, file.path);
        setSavedAt(Date.now());
        setConflict(false);
        if (view.current) setDirty(view.current.state.doc.toString() !== text);
      } catch (thrown) {
        const error = toAppError(thrown);
        if (error.code === 'conflict') setConflict(true);
        else setSaveError(error);
      } finally {
        savingNow.current = false;
        setSaving(false);
      }
    },
    [tab.id, file.path, setDirty],
  );
  const saveRef = useRef(saveFile);
  saveRef.current = saveFile;

  const buildView = useCallback(
    (content: string) => {
      view.current?.destroy();
      view.current = null;
      const parent = body.current;
      if (!parent) return;
      const settings = useSettings.getState();
      const editor = new EditorView({
        doc: content,
        parent,
        extensions: editorExtensions(slots.current, isDarkTheme(settings.theme), settings.locale, {
          save: () => void saveRef.current(false),
          changed: (state, docChanged) => {
            if (docChanged && baseline.current) setDirty(state.doc.toString() !== baseline.current.saved);
            setStats(editorStats(state));
          },
        }),
      });
      view.current = editor;
      setStats(editorStats(editor.state));
      editor.focus();
      const language = matchLanguage(file.name);
      setLanguageName(language?.name ?? null);
      if (language) {
        language
          .load()
          .then((support) => {
            if (view.current === editor) editor.dispatch({ effects: slots.current.language.reconfigure(support) });
          })
          .catch(() => {});
      }
    },
    [file.name, setDirty],
  );

  const pendingContent = useRef<string | null>(null);
  const loadFile = useCallback(async () => {
    const id = liveRef.current;
    if (id === null) return;
    setLoad({ kind: 'loading' });
    setSaveError(null);
    setConflict(false);
    try {
      const text = await api.sftpReadText(id, file.path);
      baseline.current = { version: text.version, crlf: text.crlf, saved: text.content };
      setCrlf(text.crlf);
      dirtyShown.current = true;
      setDirty(false);
      pendingContent.current = text.content;
      setLoad({ kind: 'ready' });
    } catch (thrown) {
      setLoad({ kind: 'load-error', error: toAppError(thrown) });
    }
  }, [file.path, setDirty]);

  // The view is built once its element is drawn.
  useEffect(() => {
    if (load.kind !== 'ready' || pendingContent.current === null) return;
    const content = pendingContent.current;
    pendingContent.current = null;
    buildView(content);
  }, [load, buildView]);

  // Loads once, the first time a session is live.
  useEffect(() => {
    if (live === null || loadedOnce.current) return;
    loadedOnce.current = true;
    void loadFile();
  }, [live, loadFile]);

  useEffect(() => {
    view.current?.dispatch({ effects: slots.current.dark.reconfigure(isDarkTheme(theme) ? oneDark : []) });
  }, [theme]);

  useEffect(
    () => () => {
      view.current?.destroy();
      view.current = null;
    },
    [],
  );

  const writeCopy = async (path: string, text: string, replace: boolean) => {
    try {
      await api.localWriteText(path, text, replace);
      useUi.getState().toast('success', t('editor.copy_saved'));
    } catch (thrown) {
      const error = toAppError(thrown);
      // Something else came to the chosen name after it was chosen: asked first.
      if (error.code === 'conflict' && !replace) setCopyAsk({ path, text });
      else useUi.getState().toast('error', errorText(error), error.detail ?? undefined);
    }
  };

  const saveCopy = async () => {
    let path: string | null;
    try {
      path = await dialogSave({ defaultPath: file.name });
    } catch {
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    const text = copyText(view.current?.state.doc.toString() ?? baseline.current?.saved ?? '', crlf);
    await writeCopy(path, text, false);
  };

  const closeEditor = () => {
    const toTab = useUi.getState().tabs.find((x) => x.id === tab.id)?.editorClosing === 'tab';
    useUi.getState().patchTab(tab.id, { editor: null, editorDirty: false, editorClosing: null });
    if (toTab) disposeTab(tab.id);
    else sessionOf(tab.id)?.focus();
  };

  const ready = load.kind === 'ready';
  const dirty = tab.editorDirty;
  let status = null;
  if (saving) status = <span>{t('editor.saving')}</span>;
  else if (dirty) status = <span className="warn">{t('editor.unsaved')}</span>;
  else if (savedAt !== null)
    status = (
      <span className="ok">
        <Check size={13} /> {t('editor.saved')}
      </span>
    );

  return (
    <div className="editor" data-testid="file-editor">
      <div className="editor-head">
        <div className="editor-title">
          <b>{shownPath(file.name)}</b>
          <span className="dim mono selectable editor-path" title={shownPath(file.path)}>
            {shownPath(file.path)}
          </span>
        </div>
        {crlf && <span className="chip">{t('editor.crlf')}</span>}
        <span className="editor-status">{status}</span>
        <button
          type="button"
          className="btn primary small"
          disabled={!ready || saving || !dirty || live === null}
          onClick={() => void saveFile(false)}
        >
          <Save size={14} />
          {t('editor.save')}
        </button>
        <button
          type="button"
          className="btn ghost icon small"
          title={t('common.close')}
          aria-label={t('common.close')}
          onClick={() => closeEditorOfTab(tab.id)}
        >
          <X size={15} />
        </button>
      </div>
      {live === null && ready && (
        <div className="editor-banner warn">
          <TriangleAlert size={14} />
          <span className="grow">{t('editor.offline')}</span>
          <button type="button" className="btn small" onClick={() => void saveCopy()}>
            {t('editor.save_copy')}
          </button>
        </div>
      )}
      {saveError && live !== null && (
        <div className="editor-banner danger">
          <FileWarning size={14} />
          <span className="grow selectable">
            {t('editor.save_failed')} {errorText(saveError)}
            {saveError.detail ? ` — ${saveError.detail}` : ''}
          </span>
          <button type="button" className="btn small" onClick={() => void saveCopy()}>
            {t('editor.save_copy')}
          </button>
          <button type="button" className="btn small" onClick={() => void saveFile(false)}>
            <RotateCw size={13} />
            {t('common.retry')}
          </button>
        </div>
      )}
      <div className={classNames('editor-body', !ready && 'centred')} style={{ fontFamily: fontStack(fontFamily), fontSize }}>
        {load.kind === 'loading' && (
          <div className="side-note">
            <Loader2 size={16} className="spin" /> {live === null ? t('files.offline') : t('editor.loading')}
          </div>
        )}
        {load.kind === 'load-error' && (
          <div className="editor-load-error">
            <File size={22} />
            <div>{errorText(load.error)}</div>
            {load.error.detail && <div className="dim selectable">{load.error.detail}</div>}
            <div className="row">
              <button type="button" className="btn" onClick={() => void loadFile()}>
                {t('common.retry')}
              </button>
              <button type="button" className="btn" onClick={closeEditor}>
                {t('common.close')}
              </button>
            </div>
          </div>
        )}
        <div ref={body} className="editor-view" hidden={!ready} onContextMenu={editorMenu.onContextMenu} />
        {editorMenu.menu}
      </div>
      {ready && stats && (
        <div className="editor-foot">
          <span>{t('editor.stat.position', { line: stats.line, column: stats.column })}</span>
          {stats.selected > 0 && (
            <span className="accent">
              {t('editor.stat.selected', { n: stats.selected })}
              {stats.selectedLines > 1 ? ` ${t('editor.stat.selected_lines', { n: stats.selectedLines })}` : ''}
            </span>
          )}
          <span className="grow" />
          <span>{t('editor.stat.lines', { n: stats.lines })}</span>
          <span>{t('editor.stat.characters', { n: stats.characters })}</span>
          <span>{crlf ? CRLF_LABEL : 'LF'}</span>
          {languageName && <span>{languageName}</span>}
        </div>
      )}
      {conflict && (
        <Modal
          title={t('editor.conflict.title')}
          icon={<TriangleAlert size={16} />}
          danger
          wide
          scope="tab"
          onClose={() => setConflict(false)}
          footer={
            <>
              <button type="button" className="btn" onClick={() => void saveCopy()}>
                {t('editor.save_copy')}
              </button>
              <span className="grow" />
              <button type="button" className="btn" onClick={() => void loadFile()}>
                {t('editor.conflict.reload')}
              </button>
              <button type="button" className="btn danger" onClick={() => void saveFile(true)}>
                {t('editor.conflict.overwrite')}
              </button>
              <button type="button" className="btn primary" data-autofocus="" onClick={() => setConflict(false)}>
                {t('common.cancel')}
              </button>
            </>
          }
        >
          <p>{t('editor.conflict.text', { name: shownPath(file.name) })}</p>
        </Modal>
      )}
      {copyAsk && (
        <Modal
          title={t('editor.copy_link.title')}
          icon={<TriangleAlert size={16} />}
          danger
          scope="tab"
          onClose={() => setCopyAsk(null)}
          footer={
            <>
              <button
                type="button"
                className="btn danger"
                onClick={() => {
                  setCopyAsk(null);
                  void writeCopy(copyAsk.path, copyAsk.text, true);
                }}
              >
                {t('editor.copy_link.replace')}
              </button>
              <button type="button" className="btn primary" data-autofocus="" onClick={() => setCopyAsk(null)}>
                {t('common.cancel')}
              </button>
            </>
          }
        >
          <p className="selectable">{t('editor.copy_link.text', { path: shownPath(copyAsk.path) })}</p>
        </Modal>
      )}
      {tab.editorClosing && (
        <Modal
          title={t('editor.discard.title')}
          icon={<TriangleAlert size={16} />}
          danger
          scope="tab"
          onClose={() => useUi.getState().patchTab(tab.id, { editorClosing: null })}
          footer={
            <>
              <button type="button" className="btn danger" onClick={closeEditor}>
                {t('editor.discard.action')}
              </button>
              <button
                type="button"
                className="btn primary"
                data-autofocus=""
                onClick={() => useUi.getState().patchTab(tab.id, { editorClosing: null })}
              >
                {t('common.cancel')}
              </button>
            </>
          }
        >
          <p>{t('editor.discard.text', { name: shownPath(file.name) })}</p>
        </Modal>
      )}
    </div>
  );
}
