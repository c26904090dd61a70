// The back end's event table test writes tests/golden/payloads/events.json:
// one payload of every event it sends, named by the event (a `:` adds what sets
// a case apart). Here each is read against the page's event map, and the two
// tables must name the same events. Payloads travel as JSON values, whose
// objects keep their keys in byte order: the shapes list them so.

import { describe, expect, it } from 'vitest';
import type { EventName, EventPayloads } from './events';
import type { AgentCall, AgentClient, DropReport, WindowSize } from './payloads';
import { type Check, anything, golden, int, list, nullable, omitted, oneOf, record, str, check } from '../test/golden_checks';

const nothing = check<null>((v, at) => (v === null ? [] : [`${at}: not null`]));
const agentClient = record<AgentClient>({ lastCall: nullable(int), name: str });

const payloads: { [E in EventName]: Check<EventPayloads[E]> } = {
  'vault-changed': nothing,
  'link-arrived': nothing,
  menu: str,
  'window-resized': record<WindowSize>({ height: int, width: int }),
  'drag-drop': record<DropReport>({
    paths: omitted(list(str)),
    position: omitted(record<{ x: number; y: number }>({ x: int, y: int })),
    type: oneOf('enter', 'over', 'drop', 'leave'),
  }),
  'agent-clients': list(agentClient),
  'agent-call': record<AgentCall>({ arguments: anything, client: str, id: int, tool: str }),
};

describe('the events golden file', () => {
  const { cases } = golden('events.json');
  const eventOf = (name: string) => name.split(':')[0];

  it('names exactly the events of the page event map', () => {
    const sent = [...new Set(Object.keys(cases).map(eventOf))].sort();
    expect(sent).toEqual(Object.keys(payloads).sort());
  });

  it('holds payloads of the types the page expects', () => {
    for (const [name, payload] of Object.entries(cases)) {
      const checkPayload = payloads[eventOf(name) as EventName] as Check<unknown>;
      expect(checkPayload(payload, name)).toEqual([]);
    }
  });
});
