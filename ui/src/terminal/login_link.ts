// A sign-in link a server's banner holds (a tailnet asking the user to log
// in): the connection card offers it until the tab connects.
import type { TerminalContribution } from './contributions';

const TAILSCALE_LINK = /https:\/\/login\.tailscale\.com\/\S+/;

export const loginLink: TerminalContribution = {
  id: 'login-link',
  attach: (tab) => ({
    event(event) {
      if (event.type === 'banner') {
        const link = TAILSCALE_LINK.exec(event.text);
        if (link) tab.patch({ authLink: link[0] });
      } else if (event.type === 'connected' && tab.tab()?.authLink) {
        tab.patch({ authLink: null });
      }
    },
  }),
};
