// The views other features registered for one place in a terminal tab.
import { terminalContributions, type TabViewProps } from '../contributions';

type Place = 'top' | 'widget' | 'cover';

export function ContributedViews({ place, ...props }: TabViewProps & { place: Place }) {
  return terminalContributions().map((c) => {
    const View = c.views?.[place];
    return View ? <View key={c.id} {...props} /> : null;
  });
}

// The first registered join dialog; none when sharing is not there.
export function contributedJoinDialog() {
  return terminalContributions().find((c) => c.views?.join)?.views?.join;
}
