import { Download } from 'lucide-react';
import { errorText, useT } from '../i18n';
import { Modal, classNames } from '../kit';
import { useUi } from '../stores/ui';
import { useUpdates } from './store';

export function UpdateDialog() {
  const t = useT();
  const updates = useUpdates();
  const dirty = useUi((s) => s.tabs.some((tab) => tab.editor !== null && tab.editorDirty));
  const open = useUi((s) => s.tabs.filter((tab) => tab.status !== 'closed').length);
  const { available, phase, progress, error, putOff } = updates;
  if (!updates.dialog || !available) return null;

  const busy = phase === 'downloading' || phase === 'restarting';
  const ready = phase === 'ready';
  const version = available.version;

  const later = () => {
    const state = useUpdates.getState();
    state.setDialog(false);
    state.postpone();
  };
  const nextLaunch = async () => {
    if (await useUpdates.getState().install(false)) {
      useUpdates.getState().setDialog(false);
      useUi.getState().toast('success', t('update.ready.toast', { version }));
    }
  };
  const submit = () => {
    if (busy || dirty) return;
    const state = useUpdates.getState();
    if (state.phase === 'ready') void state.restart();
    else void state.install(true);
  };

  const label =
    phase === 'restarting'
      ? t('update.restarting')
      : progress === null
        ? t('update.downloading')
        : t('update.downloading.percent', { n: Math.round(progress * 100) });

  return (
    <Modal
      title={t(ready ? 'update.ready.title' : 'update.title', { version })}
      icon={<Download size={16} />}
      busy={busy}
      onClose={later}
      onSubmit={submit}
      footer={
        <>
          <button type="button" className="btn" disabled={busy} onClick={later}>
            {t('update.later')}
          </button>
          {!ready && (
            <button type="button" className="btn" disabled={busy} onClick={() => void nextLaunch()}>
              {t('update.next_launch')}
            </button>
          )}
          <div className="grow" />
          <button type="submit" className="btn primary" data-autofocus="" disabled={busy || dirty}>
            {t(ready ? 'update.restart' : 'update.install')}
          </button>
        </>
      }
    >
      {ready ? (
        <p>{t('update.ready.text')}</p>
      ) : (
        <>
          <p>{t('update.current', { version: available.current })}</p>
          {available.notes !== null && <pre className="update-notes selectable scroll">{available.notes}</pre>}
          {putOff === 1 && <p className="muted">{t('update.last_put_off')}</p>}
        </>
      )}
      {dirty ? (
        <div className="notice error">{t('update.unsaved')}</div>
      ) : (
        open > 0 && !busy && <div className="notice">{t('update.sessions', { n: open })}</div>
      )}
      {busy && (
        <div className="update-progress" role="status">
          <div className="update-bar">
            <div
              className={classNames(progress === null && 'indeterminate')}
              style={progress === null ? undefined : { width: `${progress * 100}%` }}
            />
          </div>
          <span>{label}</span>
        </div>
      )}
      {error && (
        <div className="notice error selectable">
          {errorText(error)}
          {error.detail ? `: ${error.detail}` : ''}
        </div>
      )}
    </Modal>
  );
}
