// The popup of saved passwords at a prompt, and the dialog that saves one.
import { CornerDownLeft, KeyRound, Server, User } from 'lucide-react';
import { useLayoutEffect, useRef, useState } from 'react';
import { api, type SecretInput } from '../../api';
import { useT, visibleName } from '../../i18n';
import { classNames, Field, Modal, PasswordInput, shownHostTitle, toastError } from '../../kit';
import { useUi, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { sessionOf } from '../registry';
import { popupPlace } from '../suggest/SuggestionViews';
import { passwordOffersOf } from './contribution';
import { BULLETS, usePasswordOffers, usePasswordSaves, type SaveTarget } from './offers';

export function PasswordOfferPopup({ tab }: { tab: TabState }) {
  const t = useT();
  const offer = usePasswordOffers((s) => s.byTab[tab.id] ?? null);
  const session = sessionOf(tab.id);
  useVault((s) => s.snapshot);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top?: number; bottom?: number } | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  useLayoutEffect(() => {
    const screen = session?.term.element?.querySelector<HTMLElement>('.xterm-screen');
    const el = box.current;
    if (!offer || !session || !screen || !el) return setPlace({ left: 6, top: 0 });
    const rect = screen.getBoundingClientRect();
    const wrap = screen.closest('.term-wrap')?.getBoundingClientRect() ?? rect;
    const cellW = rect.width / session.term.cols;
    const cellH = rect.height / session.term.rows;
    setPlace(
      popupPlace(
        { left: rect.left - wrap.left + offer.col * cellW, top: rect.top - wrap.top + offer.row * cellH, height: cellH },
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: wrap.width, height: wrap.height },
      ),
    );
  }, [offer, session]);
  const offers = passwordOffersOf(tab.id);
  if (!offer || !session || !offers) return null;
  const rows = offers.rows(offer);
  const saved = rows.filter((r) => r.kind === 'saved');
  const detailIndex = hover ?? (offer.index >= 0 ? offer.index : rows[0]?.kind === 'saved' ? 0 : -1);
  const detail = rows[detailIndex];
  const failedChoice = saved.find((r) => r.kind === 'saved' && r.choice.key === offer.failed);
  return (
    <div
      className="pw-offer"
      ref={box}
      role="listbox"
      aria-label={t('term.password.title')}
      style={place ?? { visibility: 'hidden' }}
    >
      {failedChoice && failedChoice.kind === 'saved' && (
        <div className="pw-warning">{t('term.password.failed_now', { name: failedChoice.choice.label })}</div>
      )}
      {detail && (
        <div className={classNames('pw-card', offer.index < 0 && hover === null && 'dim')}>
          {detail.kind === 'saved' ? (
            <>
              <div>
                {t('host.username')}: {detail.choice.username}
              </div>
              <div>
                {t('host.password')}: {BULLETS}
              </div>
            </>
          ) : (
            <div>{t('term.password.add_card')}</div>
          )}
        </div>
      )}
      {rows.map((row, i) => (
        <div
          key={row.kind === 'saved' ? row.choice.key : 'add'}
          role="option"
          aria-selected={i === offer.index}
          className={classNames('pw-row', i === offer.index && 'selected')}
          onMouseEnter={() => setHover(i)}
          onMouseLeave={() => setHover(null)}
          onMouseDown={(e) => {
            e.preventDefault();
            void offers.choose(i);
          }}
        >
          {row.kind === 'saved' ? (
            <>
              {row.choice.key.startsWith('host:') ? <Server size={13} /> : <User size={13} />}
              <span className="pw-label">{row.choice.label}</span>
              {row.choice.username !== row.choice.label && <span className="pw-user">{row.choice.username}</span>}
              {row.mark === 'worked' ? (
                <span className="pw-mark ok">{t('term.password.worked')}</span>
              ) : row.mark === 'failed' ? (
                <span className="pw-mark danger">{t('term.password.failed')}</span>
              ) : row.choice.own ? (
                <span className="pw-mark">{t('term.password.this_host')}</span>
              ) : null}
            </>
          ) : (
            <>
              <KeyRound size={13} />
              <span className="pw-label">
                {offer.user ? t('term.password.add_for', { user: offer.user }) : t('term.password.add')}
              </span>
            </>
          )}
          {i === detailIndex && <CornerDownLeft size={12} className="pw-enter" />}
        </div>
      ))}
      <div className="pw-hint">{t(saved.length > 0 ? 'term.password.hint' : 'term.password.hint_none')}</div>
    </div>
  );
}

type Where = { kind: 'host' | 'identity'; id: string } | { kind: 'new' };

export function PasswordSaveDialog({ tab }: { tab: TabState }) {
  const t = useT();
  const request = usePasswordSaves((s) => s.byTab[tab.id] ?? null);
  const snapshot = useVault((s) => s.snapshot);
  const host = snapshot.hosts.find((h) => h.id === tab.hostId);
  const [password, setPassword] = useState('');
  const [where, setWhere] = useState<Where>(() =>
    request?.target.kind === 'new' ? { kind: 'new' } : ((request?.target as Where) ?? { kind: 'new' }),
  );
  const [username, setUsername] = useState(request?.target.kind === 'new' ? request.target.username : '');
  const [busy, setBusy] = useState(false);
  if (!request) return null;
  const close = () => {
    usePasswordSaves.getState().put(tab.id, null);
    sessionOf(tab.id)?.focus();
  };
  const save = async () => {
    if (password === '' || (where.kind === 'new' && username.trim() === '')) return;
    setBusy(true);
    let target: SaveTarget | null = null;
    try {
      const secret: SecretInput = { action: 'set', value: password };
      if (where.kind === 'host') {
        if (!host || host.auth.kind !== 'inline') return;
        await api.hostSave({
          id: host.id,
          label: host.label,
          address: host.address,
          port: host.port,
          group_id: host.group_id,
          tags: host.tags,
          auth: { kind: 'inline', username: host.auth.username, password: secret, key_id: host.auth.key_id },
          startup_snippet_id: host.startup_snippet_id,
        });
        target = { kind: 'host', id: host.id };
      } else if (where.kind === 'identity') {
        const identity = snapshot.identities.find((i) => i.id === where.id);
        if (!identity) return;
        await api.identitySave({
          id: identity.id,
          label: identity.label,
          username: identity.username,
          password: secret,
          key_id: identity.key_id,
        });
        target = { kind: 'identity', id: identity.id };
      } else {
        const made = await api.identitySave({
          id: null,
          label: '',
          username: username.trim(),
          password: secret,
          key_id: null,
        });
        target = { kind: 'identity', id: made.id };
      }
    } catch (error) {
      toastError(error);
      return;
    } finally {
      setBusy(false);
    }
    await useVault.getState().refresh();
    useUi.getState().toast('success', t('term.password.kept'));
    usePasswordSaves.getState().put(tab.id, null);
    if (target) passwordOffersOf(tab.id)?.saved(target, password);
  };
  const add = request.reason === 'add';
  const options: { value: string; label: string; where: Where }[] = [];
  if (host && host.auth.kind === 'inline') {
    options.push({
      value: `host:${host.id}`,
      label: t('term.password.to_host', { host: shownHostTitle(host), user: visibleName(host.auth.username) }),
      where: { kind: 'host', id: host.id },
    });
  }
  for (const identity of snapshot.identities) {
    options.push({
      value: `identity:${identity.id}`,
      label: t('term.password.to_identity', { name: identity.label || identity.username, user: identity.username }),
      where: { kind: 'identity', id: identity.id },
    });
  }
  options.push({ value: 'new', label: t('term.password.to_new'), where: { kind: 'new' } });
  const whereValue = where.kind === 'new' ? 'new' : `${where.kind}:${where.id}`;
  return (
    <Modal
      scope="tab"
      busy={busy}
      icon={<KeyRound size={16} />}
      title={t(add ? 'term.password.add_title' : 'term.password.update_title')}
      onClose={close}
      onSubmit={() => void save()}
      footer={
        <>
          <button type="button" className="btn" disabled={busy} onClick={close}>
            {t('common.cancel')}
          </button>
          <button
            type="submit"
            className="btn primary"
            disabled={busy || password === '' || (where.kind === 'new' && username.trim() === '')}
          >
            {t('term.password.save_type')}
          </button>
        </>
      }
    >
      <p>{t(add ? 'term.password.add_text' : 'term.password.update_text')}</p>
      <Field label={t('host.password')}>
        <PasswordInput className="input" data-autofocus value={password} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {add && (
        <Field label={t('term.password.where')}>
          <select
            className="input"
            value={whereValue}
            onChange={(e) => setWhere(options.find((o) => o.value === e.target.value)!.where)}
          >
            {options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Field>
      )}
      {add && where.kind === 'new' && (
        <Field label={t('host.username')}>
          <input
            className="input"
            placeholder="root"
            spellCheck={false}
            autoCapitalize="off"
            value={username}
            onChange={(e) => setUsername(e.target.value)}
          />
        </Field>
      )}
    </Modal>
  );
}
