import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { receive } from './bridge';
import { pageWarn } from './page_warn';
import { fakeBackEnd, rejected, type FakeBackEnd } from '../test/fake_transport';

let backEnd: FakeBackEnd;
let consoleWarn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  // A back end that refuses the warning: the page goes on as before.
  backEnd = fakeBackEnd({ page_warn: rejected('Command page_warn not found') });
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => consoleWarn.mockRestore());

describe('pageWarn', () => {
  it.each([
    ['a warning', () => pageWarn('the delivery stream ended'), 'the delivery stream ended'],
    [
      'a warning with its cause',
      () => pageWarn('the settings could not be saved', new Error('full')),
      'the settings could not be saved: Error: full',
    ],
    ['the bridge dropping an envelope', () => receive('not json{'), 'an envelope that is not JSON was dropped'],
  ])('%s reaches the back end and the console', async (_, warn, text) => {
    warn();
    expect(backEnd.calls.map((c) => [c.cmd, c.args])).toEqual([['page_warn', { text }]]);
    expect(consoleWarn).toHaveBeenCalledWith(`kelvo: ${text}`);
    // The refusal is answered after the call; it must settle quietly.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
