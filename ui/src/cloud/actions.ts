// Account actions shared by the menu, the cloud page and the settings page.
import { api } from '../api';
import { toastError } from '../kit';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { create } from 'zustand';
import { resetSync } from '../sync';

// Whatever the back end answers, the front-end forgets the old account's runs
// and shows what the vault kept.
export async function signOut(): Promise<void> {
  try {
    await api.cloudSignOut();
  } catch (thrown) {
    toastError(thrown);
  }
  resetSync();
  await useVault.getState().refresh();
}

// `needsAccount`: the dialog was asked for with no account to change, which
// the cloud page then says.
export const useChangeEmail = create<{ open: boolean; needsAccount: boolean }>()(() => ({
  open: false,
  needsAccount: false,
}));

// Also what a kelvo://account/email link calls.
export function openChangeEmail(): void {
  useUi.getState().goHome('cloud');
  useChangeEmail.setState({ open: true, needsAccount: false });
}

export function closeChangeEmail(): void {
  useChangeEmail.setState({ open: false });
}
