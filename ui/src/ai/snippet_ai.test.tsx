import { act, useState } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, rejected, type FakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { emptySnapshot, useVault } from '../stores/vault';
import { cloudRecord } from '../test/records';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { $, $$, render } from '../test/render';
import { nameAfterTaking, SnippetAi, snippetAsk, takeCommand } from './SnippetAi';

const cloud = cloudRecord();

let backEnd: FakeBackEnd;
let reply: unknown = null;
const asked = () => backEnd.calls.filter((c) => c.cmd === 'ai_suggest');

function Editor({ description, script = '', name = '' }: { description: string; script?: string; name?: string }) {
  const [s, setScript] = useState(script);
  const [n, setName] = useState(name);
  return (
    <>
      <SnippetAi description={description} script={s} name={n} onScript={setScript} onName={setName}>
        <input />
      </SnippetAi>
      <output data-testid="script">{s}</output>
      <output data-testid="name">{n}</output>
    </>
  );
}

const click = async (el: HTMLElement) => act(async () => el.click());
const button = (label: string) => $$('button').find((b) => b.textContent === label)!;

beforeEach(() => {
  reply = { suggestions: [{ command: 'df -h', explanation: 'disk use', danger: false }], limited_until: null };
  backEnd = fakeBackEnd({}, { otherwise: () => reply });
  useSettings.getState().set({ aiSuggestions: true, locale: 'en' });
  useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
});

describe('the snippet AI logic', () => {
  it.each([
    ['', 'ls', false, 'ls'],
    ['echo a \n\n', 'ls', false, 'ls'],
    ['echo a \n\n', 'ls', true, 'echo a\nls'],
  ])('script %j with %j (add %s) becomes %j', (script, command, add, result) =>
    expect(takeCommand(script, command, add)).toBe(result),
  );

  it('a blank name takes the first 60 characters of the trimmed description; a name stays', () => {
    const long = `  ${'x'.repeat(70)}  `;
    expect(nameAfterTaking('', long)).toBe('x'.repeat(60));
    expect(nameAfterTaking('mine', long)).toBe('mine');
  });

  it('asks as bash on Linux with the description redacted', () => {
    expect(snippetAsk(' log in with --password=hunter2 ', 'ru')).toEqual({
      line: 'log in with --password=[REDACTED]',
      os: 'Linux',
      shell: 'bash',
      cwd: '',
      user: '',
      context: '',
      locale: 'ru',
    });
  });
});

describe('the snippet AI panel', () => {
  it('is off without an account or with AI suggestions off', async () => {
    useVault.setState({ snapshot: { ...emptySnapshot, cloud: null } });
    await render(<Editor description="x" />);
    expect($<HTMLButtonElement>('[data-testid="snippet-ai"]').disabled).toBe(true);
    expect($('[data-testid="snippet-ai"]').title).toBe('AI needs an account with AI suggestions on');
    // The editor cleared from the page stays mounted until the test ends, so
    // the store changes render it too.
    document.body.innerHTML = '';
    act(() => {
      useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
      useSettings.getState().set({ aiSuggestions: false });
    });
    await render(<Editor description="x" />);
    expect($<HTMLButtonElement>('[data-testid="snippet-ai"]').disabled).toBe(true);
  });

  it('a blank description asks nothing', async () => {
    await render(<Editor description="  " />);
    await click($('[data-testid="snippet-ai"]'));
    expect(asked()).toEqual([]);
    expect(document.body.textContent).toContain('Say in the description what the snippet should do');
  });

  it('Use replaces the script and names the snippet; Add appends on its own line', async () => {
    await render(<Editor description="show free disk space" script="uptime  " />);
    await click($('[data-testid="snippet-ai"]'));
    expect(asked()).toHaveLength(1);
    expect($$('[data-testid="snippet-ai-item"]')).toHaveLength(1);
    expect(document.body.textContent).toContain('nothing is kept');
    await click(button('Add'));
    expect($('[data-testid="script"]').textContent).toBe('uptime\ndf -h');
    expect($('[data-testid="name"]').textContent).toBe('show free disk space');
    expect($$('[data-testid="snippet-ai-item"]')).toHaveLength(0);
    await click($('[data-testid="snippet-ai"]'));
    await click(button('Use'));
    expect($('[data-testid="script"]').textContent).toBe('df -h');
  });

  it.each(OUTSIDE_TEXTS)("shows %s in the AI's answer as an escape", async (_what, text, shown) => {
    reply = { suggestions: [{ command: `rm ${text}`, explanation: `drops ${text}`, danger: false }], limited_until: null };
    await render(<Editor description="clean up" />);
    await click($('[data-testid="snippet-ai"]'));
    const row = $('[data-testid="snippet-ai-item"]');
    expect([row.querySelector('code')!.textContent, row.querySelector('code + span')!.textContent]).toEqual([
      `rm ${shown}`,
      `drops ${shown}`,
    ]);
  });

  it('Add is offered only while the script is not blank', async () => {
    await render(<Editor description="disk" script=" " />);
    await click($('[data-testid="snippet-ai"]'));
    expect(button('Use')).toBeDefined();
    expect(button('Add')).toBeUndefined();
  });

  it.each([
    ['a failure', rejected({ code: 'offline', message: 'down' }), 'AI did not answer. Try again a little later'],
    ['no suggestions', { suggestions: [], limited_until: null }, 'AI has nothing to offer for this line'],
    ['a reply of the wrong shape', { suggestions: 'nope' }, 'AI did not answer'],
    ['a limit', { suggestions: [], limited_until: 4_102_444_800 }, 'AI suggestions are used up until'],
  ])('%s gives its note', async (_, given, note) => {
    reply = given;
    await render(<Editor description="disk" />);
    await click($('[data-testid="snippet-ai"]'));
    expect(document.body.textContent).toContain(note);
    expect($$('[data-testid="snippet-ai-item"]')).toHaveLength(0);
  });
});
