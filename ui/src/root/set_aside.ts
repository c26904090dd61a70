import { tr } from '../i18n';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';

// Damaged stores this start moved aside: each copy holds what the user trusted
// or typed before, so the page names it.
export function showSetAsideCopies(): void {
  const copies = useVault.getState().status?.set_aside;
  if (!Array.isArray(copies)) return;
  for (const copy of copies)
    if (typeof copy === 'string')
      useUi.getState().toast('error', tr('store.set_aside'), tr('store.set_aside.copy', { path: copy }));
}
