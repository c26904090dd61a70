import { receive } from './bridge';

declare global {
  interface Window {
    __KELVO__?: { receive: (envelope: unknown) => void };
  }
}

// The native shell evaluates window.__KELVO__.receive(envelope) for every
// channel message and event; the devhost transport feeds the same function.
export function installGlobalBridge(target: Window = window): void {
  target.__KELVO__ = { ...target.__KELVO__, receive };
}
