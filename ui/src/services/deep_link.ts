// Where a `kelvo` link goes: the account's e-mail link opens the change dialog;
// everything else is an invitation, which judges for itself whether it is one.

export interface DeepLinkActions {
  openChangeEmail: () => void;
  joinInvitation: (link: string) => void;
}

const CHANGE_EMAIL = 'kelvo://account/email';

export function routeDeepLink(link: string, actions: DeepLinkActions): void {
  if (link === CHANGE_EMAIL || link === `${CHANGE_EMAIL}/`) actions.openChangeEmail();
  else actions.joinInvitation(link);
}
