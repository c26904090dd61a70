// The sync server check behind the sign-in form: at mount, on focus or when
// the browser comes online, then again after a minute (online) or 15 s.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type CloudStatus } from '../api';

export const CHECK_ONLINE_MS = 60_000;
export const CHECK_OFFLINE_MS = 15_000;

const noAnswer: CloudStatus = { host: '', online: false, registration_open: false, error: null };

export interface CloudCheck {
  check: CloudStatus | null;
  checking: boolean;
  recheck(): void;
}

export function useCloudCheck(): CloudCheck {
  const [check, setCheck] = useState<CloudStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const gone = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const recheck = useCallback(() => {
    void (async () => {
      clearTimeout(timer.current);
      setChecking(true);
      let answer: CloudStatus | null = null;
      try {
        answer = await api.cloudCheck();
      } catch {
        // A failed call reads as a server out of reach.
      }
      if (gone.current) return;
      const stored = answer && typeof answer === 'object' ? answer : noAnswer;
      setCheck(stored);
      setChecking(false);
      clearTimeout(timer.current);
      timer.current = setTimeout(recheck, stored.online ? CHECK_ONLINE_MS : CHECK_OFFLINE_MS);
    })();
  }, []);

  useEffect(() => {
    gone.current = false;
    recheck();
    window.addEventListener('online', recheck);
    window.addEventListener('focus', recheck);
    return () => {
      gone.current = true;
      clearTimeout(timer.current);
      window.removeEventListener('online', recheck);
      window.removeEventListener('focus', recheck);
    };
  }, [recheck]);

  return { check, checking, recheck };
}
