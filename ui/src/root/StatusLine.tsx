import { errorText, useT } from '../i18n';
import { useLinksProbe } from './dev_status';

// The developer corner: the round trip of links_take made at start-up.
export function StatusLine() {
  useT(); // follows the language for the error text
  const probe = useLinksProbe();
  let text: string;
  if (probe.state === 'pending') text = '…';
  else if (probe.state === 'ok') text = JSON.stringify(probe.value);
  else text = errorText(probe.error);
  return (
    <p className="status-line mono" data-testid="status-line" data-state={probe.state}>
      links_take: <span data-testid="status-value">{text}</span>
    </p>
  );
}
