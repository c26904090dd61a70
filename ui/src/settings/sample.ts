// The made-up data the settings page shows: the load record of the preview,
// the scrollback choices and the security notes.
import type { LucideIcon } from 'lucide-react';
import {
  Cable,
  CloudUpload,
  Eye,
  FingerprintPattern,
  HardDrive,
  KeyRound,
  Lock,
  MonitorSmartphone,
  ShieldAlert,
  ShieldCheck,
} from 'lucide-react';

const GIB = 1024 ** 3;

export const sampleStats = {
  cpu: 14,
  cores: 4,
  memUsed: 2.1 * GIB,
  memTotal: 7.8 * GIB,
  diskFree: 31 * GIB,
  diskTotal: 78 * GIB,
  uptime: 3_553_200,
  load: 0.08,
};

export const scrollbackChoices = [1000, 5000, 10000, 50000, 100000] as const;

export interface SecurityItem {
  id: string;
  icon: LucideIcon;
  title: string;
  text: string;
  warn?: boolean;
}

export const securityItems: SecurityItem[] = [
  { id: 'vault', icon: Lock, title: 'sec.vault.title', text: 'sec.vault.text' },
  { id: 'limits', icon: ShieldAlert, title: 'sec.limits.title', text: 'sec.limits.text', warn: true },
  { id: 'disk', icon: HardDrive, title: 'sec.disk.title', text: 'sec.disk.' },
  { id: 'cloud', icon: CloudUpload, title: 'sec.cloud.title', text: 'sec.cloud.text' },
  { id: 'password', icon: KeyRound, title: 'sec.password.title', text: 'sec.password.text' },
  { id: 'server', icon: Eye, title: 'sec.server.title', text: 'sec.server.text' },
  { id: 'local', icon: MonitorSmartphone, title: 'sec.local.title', text: 'sec.local.text' },
  { id: 'net', icon: Cable, title: 'sec.net.title', text: 'sec.net.text' },
  { id: 'hostkeys', icon: FingerprintPattern, title: 'sec.hostkeys.title', text: 'sec.hostkeys.text' },
  { id: 'auto', icon: ShieldCheck, title: 'sec.auto.title', text: 'sec.auto.text' },
];
