import type { HostView, VaultSnapshot } from '../api';
import { visibleName } from '../i18n';
import { hostAddress, hostTitle } from '../stores/hosts';

// A saved host's label, user and address are whatever was typed, imported or
// synced: shown, they follow the display rule, so a label holding U+202E
// cannot read backwards. Sorting, searching and the form keep the raw text.
export const shownHostTitle = (host: Pick<HostView, 'label' | 'address'>) => visibleName(hostTitle(host));

export const shownHostAddress = (host: HostView, snapshot: Pick<VaultSnapshot, 'identities'>) =>
  visibleName(hostAddress(host, snapshot));
