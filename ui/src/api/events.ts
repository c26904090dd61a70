// The events the back end sends the page, each with its payload's type. The
// back end declares the same table; tests/golden/payloads/events.json holds
// one payload of every event, checked against these types.

import { listen, type UnlistenFn } from '../shell';
import type { AgentCall, AgentClientsEvent, DropReport, MenuEvent, WindowSize } from './payloads';

export interface EventPayloads {
  'vault-changed': null;
  'link-arrived': null;
  menu: MenuEvent;
  'window-resized': WindowSize;
  'drag-drop': DropReport;
  'agent-clients': AgentClientsEvent;
  'agent-call': AgentCall;
}

export type EventName = keyof EventPayloads;

// Calls handler with each payload of the event until the returned function is called.
export function on<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): UnlistenFn {
  return listen<EventPayloads[E]>(event, (e) => handler(e.payload));
}
