import { toAppError, type AppError } from '../api';
import { errorText } from '../i18n';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';

// Shows anything thrown as an error toast and hands back its AppError.
export function toastError(thrown: unknown): AppError {
  const error = toAppError(thrown);
  const detail = typeof error.detail === 'string' && error.detail !== '' ? error.detail : undefined;
  useUi.getState().toast('error', errorText(error), detail);
  return error;
}

// Runs a command that changes the catalogue: on success reloads the snapshot and
// shows the success text; on failure shows the error and gives nothing back.
export async function withToast<T>(run: () => Promise<T>, success?: string): Promise<T | undefined> {
  let result: T;
  try {
    result = await run();
  } catch (thrown) {
    toastError(thrown);
    return undefined;
  }
  await useVault.getState().refresh();
  if (success !== undefined) useUi.getState().toast('success', success);
  return result;
}
