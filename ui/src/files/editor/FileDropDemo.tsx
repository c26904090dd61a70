// The file manager tip's little loop: a file flies from this computer to the
// server and lands there.
import { File } from 'lucide-react';
import { useT } from '../../i18n';

export function FileDropDemo() {
  const t = useT();
  return (
    <div className="fd-demo" aria-hidden="true">
      <div className="fd-pane">
        <div className="fd-title">{t('files.this_mac')}</div>
        <div className="fd-row fd-source">
          <File size={11} /> app.tar.gz
        </div>
        <div className="fd-row dim">
          <File size={11} /> notes.md
        </div>
      </div>
      <div className="fd-pane">
        <div className="fd-title">web-1</div>
        <div className="fd-row dim">
          <File size={11} /> nginx.conf
        </div>
        <div className="fd-row fd-new">
          <File size={11} /> app.tar.gz
        </div>
      </div>
      <div className="fd-chip">
        <File size={11} /> app.tar.gz
      </div>
      <div className="fd-bar">
        <div className="fd-fill" />
      </div>
    </div>
  );
}
