// A joined session's tab: the host's terminal mirrored at the host's size, the
// bar that says who shares and who types, and the keyboard request.
import { Loader2, Share2 } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import type { GuestTabState } from '../stores/ui';
import { fontReady } from '../terminal';
import { isDarkTheme, terminalColors } from '../theme';
import { CursorBadge } from './CursorBadge';
import { NOBODY, useGuestPeople, type Person } from './guest_people';
import { toneOf } from './host';
import { closeGuest, guestSession } from './join';

// The typist's name: the host's while `control` is 0, else that guest's.
export function typistName(guest: GuestTabState, people: Person[]): string {
  if (guest.control === 0) return guest.hostName;
  return people.find((p) => p.id === guest.control)?.name ?? '';
}

export function GuestTabView({ guest, active }: { guest: GuestTabState; active: boolean }) {
  const t = useT();
  const people = useGuestPeople((s) => s.byTab[guest.id] ?? NOBODY);
  const screen = useRef<HTMLDivElement>(null);
  const session = guestSession(guest.id);
  const background = useSettings((s) => terminalColors(s.termTheme, isDarkTheme(s.theme), s.cursorColor).background);
  const live = guest.state === 'live';
  const typing = live && guest.me !== 0 && guest.control === guest.me;

  useEffect(() => {
    const element = screen.current;
    if (!element || !session) return;
    let gone = false;
    const { fontSize, fontFamily } = useSettings.getState();
    void fontReady(fontSize, fontFamily).then(() => {
      if (!gone) session.mount(element);
    });
    const stage = element.parentElement;
    const observer = typeof ResizeObserver === 'undefined' || !stage ? null : new ResizeObserver(() => session.refit());
    if (stage) observer?.observe(stage);
    return () => {
      gone = true;
      observer?.disconnect();
    };
  }, [session]);

  useEffect(() => {
    if (!active || !live || !session) return;
    session.refit();
    if (typing) session.focus();
  }, [active, live, typing, session]);

  const title = guest.title !== '' ? guest.title : t('guest.tab');
  const named = people.length;
  return (
    <div
      className={classNames('term-pane guest-pane', !active && 'hidden')}
      hidden={!active}
      aria-hidden={!active}
      data-guest={guest.id}
      data-state={guest.state}
      style={{ background }}
    >
      <div className="guest-bar">
        <Share2 size={15} />
        <div className="guest-title">
          <b>{title}</b>
          {live && (
            <span className="guest-detail">
              {t('guest.host', { name: guest.hostName })}
              {' · '}
              {t('guest.people', { n: named + 1 })}
              {' · '}
              <span title={t(guest.direct ? 'guest.direct.hint' : 'guest.relayed.hint')}>
                {t(guest.direct ? 'guest.direct' : 'guest.relayed')}
              </span>
            </span>
          )}
        </div>
        <span className="spacer" />
        {live && (
          <>
            <span className={classNames('guest-who', typing && 'me')} data-testid="guest-who">
              {typing ? t('guest.you_type') : t('guest.typing', { name: typistName(guest, people) })}
            </span>
            {typing ? (
              <button type="button" className="btn small" data-testid="guest-release" onClick={() => session?.giveKeyboardBack()}>
                {t('guest.release')}
              </button>
            ) : (
              <button
                type="button"
                className="btn small"
                data-testid="guest-request"
                disabled={guest.asked}
                onClick={() => session?.askForKeyboard()}
              >
                {t(guest.asked ? 'guest.requested' : 'guest.request')}
              </button>
            )}
          </>
        )}
        <button type="button" className="btn small" data-testid="guest-leave" onClick={() => closeGuest(guest.id)}>
          {t('guest.leave')}
        </button>
      </div>
      <div className="guest-stage">
        <div className="guest-screen" ref={screen} onContextMenu={(e) => e.preventDefault()} />
        {live && session && <CursorBadge term={session.term} name={typistName(guest, people)} tone={toneOf(guest.control)} />}
        {guest.state === 'joining' && (
          <div className="guest-veil" data-testid="guest-joining">
            <div className="guest-note">
              <Loader2 size={16} className="spin" /> {t('guest.joining')}
            </div>
            {guest.unanswered && (
              <p className="guest-note" data-testid="guest-unanswered">
                {t('guest.unanswered')}
              </p>
            )}
          </div>
        )}
        {guest.state === 'ended' && (
          <div className="guest-veil" data-testid="guest-ended">
            <div className="guest-card">
              <h3>{t('guest.ended.title')}</h3>
              <p>{t(guest.ended ?? 'guest.ended.lost')}</p>
              <button type="button" className="btn primary" onClick={() => closeGuest(guest.id)}>
                {t('common.close')}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
