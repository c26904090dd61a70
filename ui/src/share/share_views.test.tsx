import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi, type GuestTabState, type TabState } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { cloudRecord } from '../test/records';
import { $, $$, mouse, render } from '../test/render';
import { badgePlace, badgeText } from './CursorBadge';
import { guestFontSize, MIN_GUEST_FONT } from './guest_fit';
import { useGuestPeople } from './guest_people';
import { GuestTabView, typistName } from './GuestTabView';
import { toneOf, useShares, type ShareState } from './host';
import { SharePanel, ShareMark } from './SharePanel';
import { ShareRequests } from './ShareRequests';

const cloud = cloudRecord();

const tab = (fields: Partial<TabState> = {}) =>
  ({ id: 't1', hostId: 'h1', title: 'web', status: 'connected', ...fields }) as TabState;

const share = (fields: Partial<ShareState> = {}): ShareState => ({
  tabId: 't1',
  link: 'https://cloud.example/s/room#key',
  hostName: 'ann',
  guests: [],
  control: 0,
  ...fields,
});

const text = () => document.body.textContent ?? '';

beforeEach(() => {
  fakeBackEnd({}, { otherwise: null });
  useSettings.getState().set({ sharing: true, locale: 'en', welcomed: true });
  useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
  useShares.setState({ shares: {} });
  useUi.setState({ toasts: [], guests: [], active: 't1' });
});

describe('participant tones and the cursor badge', () => {
  it('the host has the accent; guests cycle through nine tones', () => {
    expect(toneOf(0)).toBe('var(--accent)');
    expect(toneOf(9)).toBe('var(--accent)');
    expect(toneOf(1)).toBe('#4c8dff');
    expect(toneOf(17)).toBe('#a7b0c0');
  });

  it.each([
    ['ann@example.com', 'ann'],
    ['Ann Lee', 'Ann'],
    ['', '?'],
    ['@x', '?'],
    ['abcdefghijklmnopqrst', 'abcdefghijklmn'],
  ])('names %j as %j', (name, shown) => expect(badgeText(name)).toBe(shown));

  it.each([
    // cursor, container width, expected place
    [{ x: 3, y: 4 }, 800, { left: 24, top: 64 - 15, below: false }],
    [{ x: 0, y: 0 }, 800, { left: 0, top: 16, below: true }],
    [{ x: 99, y: 2 }, 400, { left: 376, top: 32 - 15, below: false }],
  ])('cursor %j in %i px sits at %j', (cursor, width, place) =>
    expect(badgePlace(cursor, { width: 8, height: 16 }, width)).toEqual(place),
  );
});

describe('the guest font', () => {
  const user = { fontSize: 14, lineHeight: 1.2 };
  it.each([
    // a pane that holds the host at the user's size keeps it
    [{ width: 2000, height: 1400 }, { cols: 80, rows: 24 }, 14],
    // a host at 200 x 50 in a smaller pane: smaller, cut to one decimal
    [{ width: 1016, height: 612 }, { cols: 200, rows: 50 }, 8.3],
    // never below 6
    [{ width: 200, height: 100 }, { cols: 300, rows: 120 }, MIN_GUEST_FONT],
  ])('pane %j, host %j gives %d px', (pane, size, font) => expect(guestFontSize(pane, size, user, 0.6)).toBe(font));
});

describe('the share panel', () => {
  const open = async (t: TabState = tab()) => {
    await render(<SharePanel tab={t} />);
    mouse($('[data-testid="share-button"]'), 'click');
  };

  it('without an account it offers sign-in, which goes home to the welcome', async () => {
    useVault.setState({ snapshot: { ...emptySnapshot, cloud: null } });
    await open();
    expect(text()).toContain('Sign in to the cloud to invite someone');
    expect($('[data-testid="share-start"]')).toBeNull();
    const button = $$('.share-body button').find((b) => b.textContent?.includes('Sign in'))!;
    mouse(button, 'click');
    expect(useSettings.getState().welcomed).toBe(false);
    expect(useUi.getState().active).toBe('home');
    expect($('[data-testid="share-panel"]')).toBeNull();
  });

  it('a revoked account, sharing off and a disconnected tab each say why there is no invite', async () => {
    useVault.setState({ snapshot: { ...emptySnapshot, cloud: { ...cloud, revoked: true } } });
    await open();
    expect(text()).toContain('Sign in to the cloud');
    // The panels cleared from the page stay mounted until the test ends, so
    // the store changes render them too.
    document.body.innerHTML = '';
    act(() => {
      useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
      useSettings.getState().set({ sharing: false });
    });
    await open();
    expect(text()).toContain('Shared sessions are off');
    document.body.innerHTML = '';
    act(() => useSettings.getState().set({ sharing: true }));
    await open(tab({ status: 'closed' }));
    expect(text()).toContain('The terminal is not connected.');
    expect($('[data-testid="share-start"]')).toBeNull();
  });

  it('ready to share: the warning and the invite button', async () => {
    await open();
    expect(text()).toContain('Everyone with the link sees everything');
    expect($('[data-testid="share-start"]').textContent).toContain('Invite');
  });

  it('shared: the host at the keyboard, a named guest asking; one that never said hello is not listed', async () => {
    useShares.setState({
      shares: {
        t1: share({
          guests: [
            { id: 4, name: '', asking: false, direct: false },
            { id: 5, name: 'bob', asking: true, direct: false },
            { id: 6, name: '', asking: false, direct: false, otherVersion: true },
          ],
        }),
      },
    });
    await open();
    expect($('[data-testid="share-button"]').title).toBe('Shared with 1 guest');
    expect($('.share-count').textContent).toBe('1');
    expect($('[data-testid="share-host"]').textContent).toContain('ann@example.com');
    expect($('[data-testid="share-host"] [title="at the keyboard"]')).not.toBeNull();
    const [bob, other, ...more] = $$('[data-testid="share-guest"]');
    expect(more).toEqual([]);
    expect(text()).not.toContain('joining…');
    expect(other.textContent).toContain('another version of Kelvo');
    expect(other.textContent).not.toContain('via server');
    expect(bob.textContent).toContain('bob');
    expect(bob.textContent).toContain('via server');
    expect(bob.querySelector<HTMLElement>('.avatar')!.style.background).toBe('#8b7cf6');
    expect(bob.querySelector('[title="Decline"]')).not.toBeNull();
    expect($('[data-testid="share-copy"]').dataset.link).toBe('https://cloud.example/s/room#key');
  });

  it('the tab mark counts named guests only', async () => {
    useShares.setState({
      shares: { t1: share({ guests: [{ id: 1, name: '', asking: false, direct: false }] }) },
    });
    await render(<ShareMark tabId="t1" />);
    expect($('[data-testid="share-mark"]').title).toBe('Shared with 0 guests');
    act(() => useShares.setState({ shares: {} }));
    expect($('[data-testid="share-mark"]')).toBeNull();
  });
});

describe('the keyboard bar over a shared tab', () => {
  it.each([
    ['nobody asks, the host types', share({ guests: [{ id: 1, name: 'bob', asking: false, direct: false }] }), null],
    [
      'a guest asks',
      share({ guests: [{ id: 1, name: 'bob', asking: true, direct: false }], control: 0 }),
      'bob asks for the keyboard',
    ],
    [
      'a guest types',
      share({ guests: [{ id: 1, name: 'bob', asking: false, direct: false }], control: 1 }),
      'bob is at the keyboard; your own keys are held back',
    ],
  ])('%s', async (_, state, shown) => {
    useShares.setState({ shares: { t1: state } });
    await render(<ShareRequests tabId="t1" />);
    if (shown === null) expect($('[data-testid="share-bar"]')).toBeNull();
    else expect($('[data-testid="share-bar"]').textContent).toContain(shown);
  });
});

describe('the guest tab', () => {
  const people = [{ id: 3, name: 'bob' }];
  beforeEach(() => useGuestPeople.getState().put('guest-9', people));
  const guest = (fields: Partial<GuestTabState>): GuestTabState => ({
    id: 'guest-9',
    room: 'r',
    title: '',
    hostName: 'ann',
    me: 3,
    control: 0,
    state: 'live',
    ended: null,
    asked: false,
    direct: false,
    ...fields,
  });

  it('names the typist', () => {
    expect(typistName(guest({ control: 0 }), people)).toBe('ann');
    expect(typistName(guest({ control: 3 }), people)).toBe('bob');
    expect(typistName(guest({ control: 8 }), people)).toBe('');
  });

  it.each([
    ['the host types', guest({}), 'ann is typing', 'Ask for the keyboard'],
    ['asked, no answer yet', guest({ asked: true }), 'ann is typing', 'Request sent…'],
    ['this guest types', guest({ control: 3 }), 'You are typing', 'Give the keyboard back'],
  ])('live, %s', async (_, g, who, button) => {
    await render(<GuestTabView guest={g} active />);
    expect($('[data-testid="guest-who"]').textContent).toBe(who);
    expect(text()).toContain(button);
    expect(text()).toContain('shared by ann · People: 2 · via server');
    expect(($('[data-testid="guest-request"]') as HTMLButtonElement | null)?.disabled ?? false).toBe(g.asked);
  });

  it('joining shows the veil; ended shows the card with its reason', async () => {
    await render(<GuestTabView guest={guest({ state: 'joining' })} active />);
    expect($('[data-testid="guest-joining"]').textContent).toContain('Joining the session…');
    expect($('[data-testid="guest-unanswered"]')).toBeNull();
    expect($('[data-testid="guest-request"]')).toBeNull();
    document.body.innerHTML = '';
    await render(<GuestTabView guest={guest({ state: 'joining', unanswered: true })} active />);
    expect($('[data-testid="guest-joining"]').textContent).toContain('Joining the session…');
    expect($('[data-testid="guest-unanswered"]').textContent).toContain('The link may be wrong, cut short or expired');
    document.body.innerHTML = '';
    await render(<GuestTabView guest={guest({ state: 'ended', ended: 'guest.ended.full' })} active />);
    expect($('[data-testid="guest-ended"]').textContent).toContain('The largest number of guests');
  });
});
