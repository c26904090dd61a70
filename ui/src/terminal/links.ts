// Links in a terminal tab: printed web links (while links are on) and links a
// server marks (OSC 8) open on a Ctrl-click, with a hint while hovered.
import type { ILinkHandler, Terminal } from '@xterm/xterm';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { api } from '../api';
import { tr } from '../i18n';
import { useSettings, type Settings } from '../stores/settings';

export const LINK_HINT_MS = 120;

// Only web links leave the app, and only on a Ctrl-click (Meta on a Mac)
// while links are on.
export function opensLink(event: MouseEvent, uri: string): boolean {
  if (!(event.ctrlKey || event.metaKey) || !useSettings.getState().terminalLinks) return false;
  try {
    const { protocol } = new URL(uri);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

export class TerminalLinks {
  private printed: WebLinksAddon | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;

  // For the widget's options. Marked links take the same rule and hint as
  // printed ones; without a handler the widget would ask through a native
  // dialog and open the link in the web view on a plain click.
  handler(): ILinkHandler {
    return { activate: this.activate, hover: this.hover, leave: this.leave };
  }

  // Printed links are found while the setting is on.
  follow(term: Terminal, settings: Settings): void {
    if (settings.terminalLinks && !this.printed) {
      this.printed = new WebLinksAddon(this.activate, { hover: this.hover, leave: this.leave });
      term.loadAddon(this.printed);
    } else if (!settings.terminalLinks && this.printed) {
      this.printed.dispose();
      this.printed = null;
      hideLinkTip();
    }
  }

  dispose(): void {
    if (this.hintTimer) clearTimeout(this.hintTimer);
    this.hintTimer = null;
    hideLinkTip();
  }

  private activate = (event: MouseEvent, uri: string): void => {
    if (opensLink(event, uri)) api.openLink(uri).catch(() => {});
  };

  private hover = (event: MouseEvent): void => {
    if (this.hintTimer) clearTimeout(this.hintTimer);
    if (!useSettings.getState().terminalLinks) return;
    const { clientX, clientY } = event;
    this.hintTimer = setTimeout(() => showLinkTip(clientX, clientY), LINK_HINT_MS);
  };

  private leave = (): void => {
    if (this.hintTimer) clearTimeout(this.hintTimer);
    this.hintTimer = null;
    hideLinkTip();
  };
}

// One hint for every tab: only one link is hovered at a time.
let linkTip: HTMLElement | null = null;

function hideLinkTip(): void {
  if (linkTip) linkTip.style.display = 'none';
}

function showLinkTip(x: number, y: number): void {
  if (typeof document === 'undefined') return;
  if (!linkTip) {
    linkTip = document.createElement('div');
    linkTip.className = 'link-tip';
    document.body.append(linkTip);
  }
  linkTip.textContent = tr('term.link.hint');
  linkTip.style.display = 'block';
  const w = linkTip.offsetWidth;
  const h = linkTip.offsetHeight;
  linkTip.style.left = `${Math.max(8, Math.min(x + 12, window.innerWidth - w - 8))}px`;
  linkTip.style.top = `${Math.max(8, Math.min(y + 18, window.innerHeight - h - 8))}px`;
}
