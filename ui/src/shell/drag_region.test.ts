import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installDragRegions } from './drag_region';
import { fakeBackEnd, type FakeBackEnd } from '../test/fake_transport';

let backEnd: FakeBackEnd;
let uninstall: () => void;

beforeAll(() => {
  document.body.innerHTML = `
    <header id="bar" data-kelvo-drag-region>
      <span id="child">Kelvo</span>
      <button id="button">x</button>
      <div id="strip" data-kelvo-drag-region="true"></div>
      <div id="off" data-kelvo-drag-region="false"></div>
    </header>`;
  uninstall = installDragRegions(document);
});
afterAll(() => uninstall());
beforeEach(() => {
  backEnd = fakeBackEnd({}, { otherwise: null });
});

function press(id: string, init: MouseEventInit) {
  const element = document.getElementById(id)!;
  let reachedPage = false;
  element.addEventListener('mousedown', () => (reachedPage = true), { once: true });
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
  return { reachedPage, prevented: event.defaultPrevented };
}

describe('drag regions', () => {
  it.each([
    ['a single press on the bar', 'bar', { button: 0, detail: 1 }, 'plugin:window|start_dragging'],
    ['a double press on the bar', 'bar', { button: 0, detail: 2 }, 'plugin:window|toggle_maximize'],
    ['a press on a region marked "true"', 'strip', { button: 0, detail: 1 }, 'plugin:window|start_dragging'],
    ['a press on a child', 'child', { button: 0, detail: 1 }, undefined],
    ['a double press on a control', 'button', { button: 0, detail: 2 }, undefined],
    ['a press with another button', 'bar', { button: 2, detail: 1 }, undefined],
    ['a triple press', 'bar', { button: 0, detail: 3 }, undefined],
    ['a region marked "false"', 'off', { button: 0, detail: 1 }, undefined],
  ])('%s', (_, id, init, command) => {
    const { reachedPage, prevented } = press(id, init);
    expect(backEnd.calls.map((c) => c.cmd)).toEqual(command ? [command] : []);
    // A handled press is the shell's alone; any other stays the page's.
    expect(prevented).toBe(command !== undefined);
    expect(reachedPage).toBe(command === undefined);
  });
});
