import { api } from '../api';
import { defaultLocale, errorText } from '../i18n';
import { useRoundTrip } from './use_round_trip';

// Shows the outcome of one command's round trip through the back end.
export function StatusLine() {
  const result = useRoundTrip(api.linksTake);
  let text: string;
  if (result.state === 'pending') text = '…';
  else if (result.state === 'ok') text = JSON.stringify(result.value);
  else text = errorText(result.error, defaultLocale());
  return (
    <p className="status-line" data-testid="status-line" data-state={result.state}>
      links_take: <span data-testid="status-value">{text}</span>
    </p>
  );
}
