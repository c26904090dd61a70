// What the browser tests drive sharing through when they need no panel: the
// host's and the guest's operations, reached from page.evaluate.
export {
  shareBehind,
  shareSettled,
  startSharing,
  stopSharing,
  takeKeyboardBack,
  giveKeyboard,
  denyKeyboard,
  useShares,
} from '../share/host';
export { closeGuest, guestSession, joinInvitation, openGuest } from '../share/join';
export { openLocalTab } from '../terminal';
