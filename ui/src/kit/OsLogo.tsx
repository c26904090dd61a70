import { Server } from 'lucide-react';
import type { HostOs } from '../api';
import { logoFill, logoFor } from './os_logos';

export function OsLogo({ os, size = 18 }: { os: HostOs | null | undefined; size?: number }) {
  const logo = logoFor(os);
  if (!logo || !os) return <Server size={size} aria-label={os?.name} />;
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} role="img" aria-label={os.name} fill={logoFill(logo.hex)}>
      <path d={logo.path} />
    </svg>
  );
}
