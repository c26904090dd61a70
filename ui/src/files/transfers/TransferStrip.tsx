import { ArrowDownToLine, ArrowUpFromLine, X } from 'lucide-react';
import { formatBytes, useT } from '../../i18n';
import { useSettings } from '../../stores/settings';
import { shownPath } from '../paths';
import type { TransferQueue, TransferRowState } from './queue';

// The strip below the panes, there only while something waits or runs.
export function TransferStrip({ queue }: { queue: TransferQueue }) {
  const empty = queue.view((s) => s.rows.length === 0);
  if (empty) return null;
  return (
    <div className="transfers">
      <TransferRowList queue={queue} />
    </div>
  );
}

// The rows alone, for a strip the file manager draws itself.
export function TransferRowList({ queue }: { queue: TransferQueue }) {
  const rows = queue.view((s) => s.rows);
  return rows.map((row) => <TransferRow key={row.id} row={row} onCancel={() => queue.cancelTransfer(row.id)} />);
}

export function TransferRow({ row, onCancel }: { row: TransferRowState; onCancel(): void }) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const share = row.total > 0 ? Math.min(100, (row.done / row.total) * 100) : 0;
  const size = row.waiting
    ? t('files.transfer.waiting')
    : formatBytes(row.done, locale) + (row.total > 0 ? ` / ${formatBytes(row.total, locale)}` : '');
  return (
    <div className="transfer" data-transfer={row.id} data-waiting={row.waiting || undefined}>
      <span className="transfer-icon">{row.upload ? <ArrowUpFromLine size={14} /> : <ArrowDownToLine size={14} />}</span>
      <span className="transfer-name" title={shownPath(row.name)}>
        {shownPath(row.name)}
      </span>
      <div className="bar transfer-bar">
        <div style={{ width: `${share}%` }} />
      </div>
      <span className="transfer-size">{size}</span>
      <button
        type="button"
        className="btn ghost icon small"
        title={t('files.transfer.cancel')}
        aria-label={t('files.transfer.cancel')}
        onClick={onCancel}
      >
        <X size={14} />
      </button>
    </div>
  );
}
