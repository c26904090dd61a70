// Views of subsystems that are not here yet, drawn by the terminal tabs: the
// host's system logo. Each does the least that is right until its own lands.
import { Terminal } from 'lucide-react';

// A generic logo until the host catalogue brings the per-system ones.
export function OsLogo({ os }: { os: unknown }) {
  const name = os && typeof os === 'object' && typeof (os as { name?: unknown }).name === 'string' ? (os as { name: string }).name : undefined;
  return (
    <span className="os-logo" title={name}>
      <Terminal size={16} />
    </span>
  );
}
