// The cloud account in the front-end: the account pill, the sign-in form, the
// cloud page, the change of e-mail and the deletion of the account.
export { AccountMenu } from './AccountMenu';
export { closeChangeEmail, openChangeEmail, signOut, useChangeEmail } from './actions';
export { ChangeEmailDialog } from './ChangeEmailDialog';
export { CloudPage } from './CloudPage';
export { DeleteAccountSection } from './DeleteAccountSection';
export { SignInForm } from './SignInForm';
export { signedIn, syncStatus, type SyncStatus } from './status';
