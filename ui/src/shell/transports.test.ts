import { describe, expect, it } from 'vitest';
import { createNativeTransport } from './gtk_transport';
import { bytesFromFrame, CONNECTION_LOST, createSocketTransport, devhostUrl } from './socket_transport';
import type { InvokeEnvelope } from './envelope';
import type { TransportSink } from './transport';
import { settle } from '../test/settle';
import { streamFrame } from '../test/stream_frames';

function recordingSink() {
  const delivered: unknown[] = [];
  const lost: string[] = [];
  const sink: TransportSink = { deliver: (e) => delivered.push(e), lost: (r) => lost.push(r) };
  return { sink, delivered, lost };
}

const call = (id: number): InvokeEnvelope => ({ type: 'invoke', id, cmd: 'links_take', args: {} });

// A delivery stream the test feeds by hand, opened (or refused) when the test says.
function fakeStream() {
  let feed!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (feed = c) });
  let answer!: (response: Response) => void;
  let refuse!: (error: unknown) => void;
  const opened = new Promise<Response>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return {
    opener: () => opened,
    open: () => answer(new Response(body)),
    refuse: () => refuse(new TypeError('Load failed')),
    push: (piece: Uint8Array) => feed.enqueue(piece),
    end: () => feed.close(),
  };
}

const encoded = (s: string) => new TextEncoder().encode(s);

describe('native transport', () => {
  it('holds calls until the delivery stream is open', async () => {
    const posted: string[] = [];
    const stream = fakeStream();
    const { sink } = recordingSink();
    const transport = createNativeTransport({ postMessage: async (m) => (posted.push(m), '{}') }, sink, stream.opener);
    transport.send(call(1), 'first');
    transport.send(call(2), 'second');
    await settle();
    expect(posted).toEqual([]);
    stream.open();
    await settle();
    expect(posted).toEqual(['first', 'second']);
  });

  it('delivers what the stream carries in order, output as the bytes themselves', async () => {
    const stream = fakeStream();
    const { sink, delivered } = recordingSink();
    createNativeTransport({ postMessage: async () => '{}' }, sink, stream.opener);
    stream.open();
    const answer = '{"type":"channel","channel":3,"message":1}';
    const output = streamFrame('b', new Uint8Array([...encoded('{"type":"bytes","channel":3}\n'), 0, 10, 255]));
    const whole = new Uint8Array([...streamFrame('t', encoded(answer)), ...output]);
    // Pieces that end inside a message's head and inside its bytes.
    stream.push(whole.subarray(0, 3));
    stream.push(whole.subarray(3, whole.length - 2));
    await settle();
    expect(delivered).toEqual([answer]);
    stream.push(whole.subarray(whole.length - 2));
    await settle();
    expect(delivered).toHaveLength(2);
    const bytes = delivered[1] as { type: string; channel: number; data: Uint8Array };
    expect(bytes.type).toBe('bytes');
    expect(bytes.channel).toBe(3);
    expect(bytes.data).toBeInstanceOf(Uint8Array);
    expect([...bytes.data]).toEqual([0, 10, 255]);
  });

  it('applies an answer once the stream has been read as far as it says, or has ended', async () => {
    const stream = fakeStream();
    const { sink, delivered } = recordingSink();
    const before = streamFrame('t', encoded('{"type":"channel","channel":3,"message":"before"}'));
    const answers = [
      `{"after":${before.length},"type":"resolve","id":1,"value":1}`,
      `{"after":${before.length + 10},"type":"resolve","id":2,"value":2}`,
      '{"after":0,"type":"resolve","id":3,"value":3}',
    ];
    let next = 0;
    const transport = createNativeTransport({ postMessage: async () => answers[next++] }, sink, stream.opener);
    stream.open();
    await settle();
    for (const id of [1, 2, 3]) transport.send(call(id), '');
    await settle();
    const ids = () =>
      delivered.map((e) => {
        const envelope = (typeof e === 'string' ? JSON.parse(e) : e) as { id?: number; message?: string };
        return envelope.id ?? envelope.message;
      });
    // The first two wait for the stream; one that belongs at its start does not.
    expect(ids()).toEqual([3]);
    // Half of the message before them is not yet the message.
    stream.push(before.subarray(0, 4));
    await settle();
    expect(ids()).toEqual([3]);
    stream.push(before.subarray(4));
    await settle();
    expect(ids()).toEqual([3, 'before', 1]);
    // The stream ends short of the last: it still gets its answer.
    stream.end();
    await settle();
    expect(ids()).toEqual([3, 'before', 1, 2]);
  });

  it('takes the answer from the reply when the stream does not open', async () => {
    const posted: string[] = [];
    const stream = fakeStream();
    const { sink, delivered } = recordingSink();
    const answer = '{"type":"resolve","id":1,"value":[]}';
    const transport = createNativeTransport({ postMessage: async (m) => (posted.push(m), answer) }, sink, stream.opener);
    transport.send(call(1), JSON.stringify(call(1)));
    stream.refuse();
    await settle();
    expect(posted).toEqual([JSON.stringify(call(1))]);
    expect(delivered).toEqual([JSON.parse(answer)]);
  });

  it.each([
    ['rejects', () => Promise.reject(new Error('no reply'))],
    [
      'throws',
      () => {
        throw new Error('no reply');
      },
    ],
  ])('answers the call when postMessage %s', async (_, postMessage) => {
    const stream = fakeStream();
    const { sink, delivered } = recordingSink();
    createNativeTransport({ postMessage }, sink, stream.opener).send(call(4), '');
    stream.open();
    await settle();
    expect(delivered).toEqual([{ type: 'reject', id: 4, error: 'Error: no reply' }]);
  });
});

class FakeSocket extends EventTarget {
  sent: string[] = [];
  send(text: string) {
    this.sent.push(text);
  }
  emit(type: string, data?: unknown) {
    const event = new Event(type) as Event & { data?: unknown };
    if (data !== undefined) Object.defineProperty(event, 'data', { value: data });
    this.dispatchEvent(event);
  }
}

describe('devhost transport', () => {
  it('builds the bridge address from the page address and its token', () => {
    expect(devhostUrl({ host: '127.0.0.1:5000', search: '?token=a%2Bb' })).toBe('ws://127.0.0.1:5000/bridge?token=a%2Bb');
    expect(devhostUrl({ host: '127.0.0.1:5000', search: '' })).toBeUndefined();
  });

  it('holds calls until the socket opens, then sends them in order', () => {
    const socket = new FakeSocket();
    const { sink, delivered } = recordingSink();
    let url = '';
    const transport = createSocketTransport('ws://h/bridge?token=t', sink, (u) => {
      url = u;
      return socket as unknown as WebSocket;
    });
    expect(url).toBe('ws://h/bridge?token=t');
    transport.send(call(1), 'one');
    transport.send(call(2), 'two');
    expect(socket.sent).toEqual([]);
    socket.emit('open');
    transport.send(call(3), 'three');
    expect(socket.sent).toEqual(['one', 'two', 'three']);
    socket.emit('message', '{"type":"resolve","id":1,"value":null}');
    socket.emit('message', new ArrayBuffer(2));
    expect(delivered).toEqual(['{"type":"resolve","id":1,"value":null}']);
  });

  const frame = (header: string, bytes: number[]) => new Uint8Array([...new TextEncoder().encode(header), 10, ...bytes]).buffer;

  it('turns a binary frame into a bytes envelope, splitting at the first newline only', () => {
    const socket = new FakeSocket();
    const { sink, delivered } = recordingSink();
    createSocketTransport('ws://x', sink, () => socket as unknown as WebSocket);
    socket.emit('message', '{"type":"resolve","id":1,"value":null}');
    socket.emit('message', frame('{"type":"bytes","channel":3}', [10, 0, 255, 10]));
    socket.emit('message', frame('{"type":"bytes","channel":3}', []));
    expect(delivered).toHaveLength(3);
    expect(delivered[0]).toBe('{"type":"resolve","id":1,"value":null}');
    const [first, empty] = delivered.slice(1) as { type: string; channel: number; data: Uint8Array }[];
    expect({ ...first, data: [...first.data] }).toEqual({ type: 'bytes', channel: 3, data: [10, 0, 255, 10] });
    expect([...empty.data]).toEqual([]);
  });

  it.each([
    ['no header line', new Uint8Array([1, 2, 3]).buffer],
    ['a header that is not JSON', frame('{bytes', [1])],
    ['a header of another type', frame('{"type":"channel","channel":3}', [1])],
    ['a header without a channel number', frame('{"type":"bytes","channel":"3"}', [1])],
    ['a null header', frame('null', [1])],
  ])('drops a binary frame with %s', (_, data) => {
    expect(bytesFromFrame(data)).toBeUndefined();
  });

  it('reports the loss once and answers later calls at once', () => {
    const socket = new FakeSocket();
    const { sink, delivered, lost } = recordingSink();
    const transport = createSocketTransport('ws://x', sink, () => socket as unknown as WebSocket);
    transport.send(call(1), 'queued');
    socket.emit('error');
    socket.emit('close');
    expect(lost).toEqual([CONNECTION_LOST]);
    socket.emit('open');
    expect(socket.sent).toEqual([]);
    transport.send(call(2), 'late');
    expect(delivered).toEqual([{ type: 'reject', id: 2, error: CONNECTION_LOST }]);
  });
});
