// Operating-system logos of the host rows: the simple-icons records by OS id.
import {
  siAlmalinux,
  siAlpinelinux,
  siApple,
  siArchlinux,
  siCentos,
  siDebian,
  siDeepin,
  siElementary,
  siFedora,
  siFreebsd,
  siGentoo,
  siKalilinux,
  siLinux,
  siLinuxmint,
  siManjaro,
  siNetbsd,
  siNixos,
  siOpenbsd,
  siOpensuse,
  siOpenwrt,
  siPopos,
  siProxmox,
  siRaspberrypi,
  siRedhat,
  siRockylinux,
  siSlackware,
  siSuse,
  siSynology,
  siTruenas,
  siUbuntu,
  siVoidlinux,
  siZorin,
} from 'simple-icons';
import type { HostOs } from '../api';

export interface LogoRecord {
  title: string;
  slug: string;
  path: string;
  hex: string;
}

export const osLogos: Record<string, LogoRecord> = {
  ubuntu: siUbuntu,
  debian: siDebian,
  centos: siCentos,
  fedora: siFedora,
  rhel: siRedhat,
  rocky: siRockylinux,
  almalinux: siAlmalinux,
  arch: siArchlinux,
  archarm: siArchlinux,
  alpine: siAlpinelinux,
  opensuse: siOpensuse,
  'opensuse-leap': siOpensuse,
  'opensuse-tumbleweed': siOpensuse,
  sles: siSuse,
  suse: siSuse,
  kali: siKalilinux,
  linuxmint: siLinuxmint,
  raspbian: siRaspberrypi,
  gentoo: siGentoo,
  nixos: siNixos,
  manjaro: siManjaro,
  void: siVoidlinux,
  openwrt: siOpenwrt,
  pop: siPopos,
  zorin: siZorin,
  deepin: siDeepin,
  elementary: siElementary,
  slackware: siSlackware,
  proxmox: siProxmox,
  truenas: siTruenas,
  synology: siSynology,
  freebsd: siFreebsd,
  openbsd: siOpenbsd,
  netbsd: siNetbsd,
  macos: siApple,
  linux: siLinux,
};

// Systems that are not Linux draw no logo when their own is not in the set.
const NOT_LINUX = new Set(['freebsd', 'openbsd', 'netbsd', 'macos', 'sunos']);

export function logoFor(os: HostOs | null | undefined): LogoRecord | null {
  if (!os) return null;
  const own = osLogos[os.id];
  if (own) return own;
  if (os.family) return osLogos[os.family] ?? null;
  if (NOT_LINUX.has(os.id)) return null;
  return osLogos.linux!;
}

// A brand colour too dark or too light for either theme gives way to the text colour.
export function logoFill(hex: string): string {
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as [number, number, number];
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return luminance < 0.2 || luminance > 0.92 ? 'currentColor' : `#${hex}`;
}
