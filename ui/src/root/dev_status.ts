import { create } from 'zustand';
import type { AppError } from '../api';

// The outcome of the start-up's first links_take, shown in the status corner:
// the plainest proof that the page reaches the back end.
export type LinksProbe = { state: 'pending' } | { state: 'ok'; value: unknown } | { state: 'error'; error: AppError };

export const useLinksProbe = create<LinksProbe>()(() => ({ state: 'pending' }));
