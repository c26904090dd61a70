// Views of subsystems drawn by the terminal tabs that live elsewhere.
// The host's system logo comes from the host catalogue.
export { OsLogo } from '../hosts/OsLogo';

// A shared tab's keyboard requests and the typist's name at the cursor come from sharing.
export { ShareCursor, ShareRequests } from '../cloud/share/ShareRequests';
// The new-tab page's join button opens sharing's dialog for a pasted invitation.
export { JoinDialog } from '../cloud/share/JoinDialogs';
