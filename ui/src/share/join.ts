// Joining someone's shared terminal: from a deep link, the join dialog or the
// dialog that turns sharing on first.
import { create } from 'zustand';
import { tr } from '../i18n';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { onSystemThemeChange } from '../theme';
import { lazyModule } from '../kit';
import { useGuestPeople } from './guest_people';
import { terminalWidget } from '../terminal';
import type { GuestSession, SocketFactory } from './guest_session';
import { openGuestSocket } from './guest_socket';
import { parseInvitation } from './invitation';

// The invitation waiting for sharing to be switched on (GuestDialog shows it).
export const useInvite = create<{ pending: string | null; set(link: string | null): void }>()((set) => ({
  pending: null,
  set: (pending) => set({ pending }),
}));

const sessions = new Map<string, GuestSession>();
// A guest's tab brings the terminal widget: fetched with the first join.
const guestWidget = lazyModule(async () => {
  const [guest, widget] = await Promise.all([import('./guest_session'), terminalWidget.load()]);
  return { GuestSession: guest.GuestSession, makeTerminalWidget: widget.makeTerminalWidget };
});
let counter = 0;

export function guestSession(id: string): GuestSession | undefined {
  return sessions.get(id);
}

// The part of the account e-mail before `@`, else the dictionary's word.
export function guestName(): string {
  const email = useVault.getState().snapshot.cloud?.email ?? '';
  const name = email.split('@')[0];
  return name !== '' ? name : tr('guest.name');
}

// `openSocket` makes the relay socket; tests hand in one of their own.
export function openGuest(link: string, openSocket: SocketFactory = openGuestSocket): boolean {
  const invitation = parseInvitation(link);
  const ui = useUi.getState();
  if (!invitation) {
    ui.toast('error', tr('guest.bad_link'));
    return false;
  }
  const open = ui.guests.find((g) => g.room === invitation.room && g.state !== 'ended');
  if (open) {
    ui.activate(open.id);
    return true;
  }
  const id = `guest-${++counter}`;
  ui.addGuest({
    id,
    room: invitation.room,
    title: '',
    hostName: '',
    me: 0,
    control: 0,
    state: 'joining',
    ended: null,
    asked: false,
    direct: false,
  });
  guestWidget.with(({ GuestSession, makeTerminalWidget }) => {
    // A guest tab closed while the widget was fetched gets no session.
    if (!useUi.getState().guests.some((g) => g.id === id)) return;
    const session = new GuestSession(id, invitation.room, invitation.key, guestName(), openSocket, makeTerminalWidget);
    sessions.set(id, session);
    // The tab's view reads its session when it draws: a fresh record draws it again.
    useUi.getState().patchGuest(id, {});
    void session.connect();
  });
  return true;
}

export function closeGuest(id: string): void {
  sessions.get(id)?.dispose();
  sessions.delete(id);
  useUi.getState().removeGuest(id);
  useGuestPeople.getState().put(id, null);
}

// Every `kelvo` link but the e-mail confirmation comes here.
export function joinInvitation(link: string, openSocket: SocketFactory = openGuestSocket): void {
  if (useSettings.getState().sharing) {
    openGuest(link, openSocket);
    return;
  }
  if (parseInvitation(link)) useInvite.getState().set(link);
  else useUi.getState().toast('error', tr('guest.bad_link'));
}

// Installed once at start-up: a change of settings or of the system's colour
// scheme redraws every guest terminal with the new font and colours.
export function refitGuests(): void {
  const refitAll = () => sessions.forEach((session) => session.refit());
  useSettings.subscribe(refitAll);
  onSystemThemeChange(refitAll);
}
