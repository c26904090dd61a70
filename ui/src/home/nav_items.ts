import { Cable, KeyRound, Server, ShieldCheck, SquareTerminal, type LucideIcon } from 'lucide-react';
import type { VaultSnapshot } from '../api';
import type { HomeViewId } from '../stores/ui';

export interface NavItem {
  view: HomeViewId;
  label: string;
  icon: LucideIcon;
  // None for a page without a badge.
  count?(snapshot: VaultSnapshot): number;
}

export const navItems: NavItem[] = [
  { view: 'hosts', label: 'nav.hosts', icon: Server, count: (s) => s.hosts.length },
  { view: 'keychain', label: 'nav.keychain', icon: KeyRound, count: (s) => s.keys.length + s.identities.length },
  { view: 'snippets', label: 'nav.snippets', icon: SquareTerminal, count: (s) => s.snippets.length },
  {
    view: 'forwards',
    label: 'nav.forwards',
    icon: Cable,
    count: (s) => s.hosts.reduce((sum, host) => sum + (Array.isArray(host.forwards) ? host.forwards.length : 0), 0),
  },
  { view: 'known_hosts', label: 'nav.known_hosts', icon: ShieldCheck },
];

// The vault failures for which starting a new, empty vault is offered.
export const vaultReplaceCodes = ['vault_key_missing', 'vault_decrypt'];
