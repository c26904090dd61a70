// A back end for unit tests: records every call as it went over the wire,
// answers it from a table by the command's name, and lets the test answer a
// held call or push host envelopes.
import { useTransport } from '../shell/bridge';
import type { HostEnvelope, InvokeEnvelope } from '../shell/envelope';
import type { TransportSink } from '../shell/transport';

// Leaves a call unanswered, for the test to answer with `answer` when it likes.
export const HOLD = Symbol('hold');

class Rejection {
  constructor(readonly error: unknown) {}
}

// The error answer of a call: the back end rejects it with `error`.
export const rejected = (error: unknown) => new Rejection(error);

// What the back end answers a command it does not have.
export const notFound = (_args: unknown, call: InvokeEnvelope) => rejected(`Command ${call.cmd} not found`);

// Each command's answer: a result, `rejected(error)` or HOLD; or a function of
// the call's arguments that gives one (the whole call comes second, for the few
// answers that need its id or name).
export type AnswerTable = Record<string, unknown>;
type Answering = (args: never, call: InvokeEnvelope) => unknown;

export interface FakeBackEnd {
  // Calls as parsed from the text the transport was given.
  calls: InvokeEnvelope[];
  // Answers a held call: a result or `rejected(error)`.
  answer(call: InvokeEnvelope, result: unknown): void;
  deliver(envelope: unknown): void;
  lost(reason: string): void;
}

function envelopeOf(call: InvokeEnvelope, result: unknown): HostEnvelope | undefined {
  if (result === HOLD) return undefined;
  if (result instanceof Rejection) return { type: 'reject', id: call.id, error: result.error };
  return { type: 'resolve', id: call.id, value: result };
}

// Each call is answered from `answers`; a command not in the table gets
// `otherwise`, which unless given is HOLD: it stays unanswered, as a call
// to a back end that never replies, so a test can see it pending. Answers come
// after the call returns, as a real back end's would.
export function fakeBackEnd(answers: AnswerTable = {}, { otherwise = HOLD as unknown } = {}): FakeBackEnd {
  let sink: TransportSink | undefined;
  const calls: InvokeEnvelope[] = [];
  useTransport((s) => {
    sink = s;
    return {
      send(_call, text) {
        const parsed = JSON.parse(text) as InvokeEnvelope;
        calls.push(parsed);
        const entry = Object.hasOwn(answers, parsed.cmd) ? answers[parsed.cmd] : otherwise;
        const result = typeof entry === 'function' ? (entry as Answering)(parsed.args as never, parsed) : entry;
        const reply = envelopeOf(parsed, result);
        if (reply !== undefined) queueMicrotask(() => s.deliver(reply));
      },
    };
  });
  return {
    calls,
    answer(call, result) {
      const reply = envelopeOf(call, result);
      if (reply !== undefined) sink!.deliver(reply);
    },
    deliver: (envelope) => sink!.deliver(envelope),
    lost: (reason) => sink!.lost(reason),
  };
}
