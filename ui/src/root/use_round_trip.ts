import { useEffect, useState } from 'react';
import { toAppError, type AppError } from '../api';

export type RoundTrip<T> =
  | { state: 'pending' }
  | { state: 'ok'; value: T }
  | { state: 'error'; error: AppError };

// Runs one back-end call when the component appears and keeps its outcome.
export function useRoundTrip<T>(call: () => Promise<T>): RoundTrip<T> {
  const [result, setResult] = useState<RoundTrip<T>>({ state: 'pending' });
  useEffect(() => {
    let live = true;
    call().then(
      (value) => live && setResult({ state: 'ok', value }),
      (error: unknown) => live && setResult({ state: 'error', error: toAppError(error) }),
    );
    return () => {
      live = false;
    };
    // The call is fixed for the component's life.
  }, []);
  return result;
}
