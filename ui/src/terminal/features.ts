// The features every terminal tab has, registered as contributions the way
// other folders register theirs. In this order: a key an open password list
// takes never reaches the suggestions, and the tab's own features take its
// output before sharing sends it on.
import { agentNotice } from './agent_notice';
import { registerTerminalContribution } from './contributions';
import { forwarding } from './forwards/contribution';
import { highlighting } from './highlight/contribution';
import { loginLink } from './login_link';
import { passwordOffers } from './passwords/contribution';
import { suggestions } from './suggest/contribution';

for (const feature of [passwordOffers, suggestions, highlighting, forwarding, agentNotice, loginLink]) {
  registerTerminalContribution(feature);
}
