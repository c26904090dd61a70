// Shared sessions: the host's share of a terminal tab (panel, mark, keyboard
// requests), the guest's tab, the join dialogs, and the settings section.
export { SharePanel, ShareMark } from './SharePanel';
export { ShareCursor, ShareRequests } from './ShareRequests';
export { CursorBadge } from './CursorBadge';
export { GuestDialog, JoinDialog } from './JoinDialogs';
export { GuestTabView } from './GuestTabView';
export { closeGuest, joinInvitation, refitGuests } from './join';
export { SharingSettings } from './SharingSettings';

// Registers what sharing adds to the terminal tabs.
import './terminal_tab';
