import { useState } from 'react';
import { api } from '../api';
import { toastError } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';

export type ConfirmStep = 'none' | 'first' | 'final';

// Both successful paths end in a fresh start of the front-end.
export interface VaultRecovery {
  busy: boolean;
  step: ConfirmStep;
  setStep(step: ConfirmStep): void;
  retry(): Promise<void>;
  replace(): Promise<void>;
}

export function useVaultRecovery(reload: () => void = () => location.reload()): VaultRecovery {
  const [busy, setBusy] = useState(false);
  const [step, setStepState] = useState<ConfirmStep>('none');

  const retry = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const status = await api.vaultRetry();
      if (status && !status.vault_error) {
        reload();
        return;
      }
    } catch {
      // Not shown: the status read again below tells what is wrong now.
    }
    await useVault.getState().init();
    setBusy(false);
  };

  const replace = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await api.vaultReplace();
    } catch (error) {
      setStepState('none');
      setBusy(false);
      toastError(error);
      await useVault.getState().init();
      return;
    }
    // The welcome screen offers the sign-in again after the fresh start.
    useSettings.getState().set({ welcomed: false });
    reload();
  };

  const setStep = (next: ConfirmStep) => {
    if (!busy) setStepState(next);
  };

  return { busy, step, setStep, retry, replace };
}
