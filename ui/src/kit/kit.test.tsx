import { act, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { $, $$, key, mouse, render } from '../test/render';
import { useSettings } from '../stores/settings';
import { backStack, goBack } from './back_stack';
import { ConfirmDialog } from './ConfirmDialog';
import { placeMenu } from './ContextMenu';
import { Modal } from './Modal';
import { tagOffers, tagToAdd } from './tag_offers';
import { TagInput } from './TagInput';
import { TipCard } from './TipCard';

describe('Modal layering', () => {
  function Nested({ outer, inner, busy }: { outer(): void; inner(): void; busy?: boolean }) {
    return (
      <Modal title="outer" onClose={outer}>
        <input className="outer-field" />
        <Modal title="inner" onClose={inner} busy={busy}>
          <input className="inner-field" />
        </Modal>
      </Modal>
    );
  }

  it('Escape closes only the innermost dialog', async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    await render(<Nested outer={outer} inner={inner} />);
    key($('.inner-field'), 'Escape');
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    key($('.outer-field'), 'Escape');
    expect(outer).toHaveBeenCalledTimes(1);
  });

  it('only a press on the overlay itself closes', async () => {
    const onClose = vi.fn();
    await render(
      <Modal title="t" onClose={onClose}>
        <p className="inside">x</p>
      </Modal>,
    );
    // A press that starts in the dialog (and may end on the veil) does not close it.
    mouse($('.inside'), 'mousedown');
    mouse($('.overlay'), 'mouseup');
    mouse($('.modal'), 'mousedown');
    expect(onClose).not.toHaveBeenCalled();
    mouse($('.overlay'), 'mousedown');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a busy dialog cannot be closed, and its Escape still goes no further', async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    await render(<Nested outer={outer} inner={inner} busy />);
    key($('.inner-field'), 'Escape');
    const overlays = $$('.overlay');
    mouse(overlays[1], 'mousedown');
    const closeButton = $$('.modal-close')[1] as HTMLButtonElement;
    expect(closeButton.disabled).toBe(true);
    act(() => closeButton.click());
    expect(goBack()).toBe(true); // the back action also leaves it open
    expect(inner).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();
  });

  it('focuses the marked element, submits without reloading, and the back stack closes the latest', async () => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    await render(
      <ConfirmDialog title="Delete?" text="Sure" confirmLabel="Delete" danger onClose={onClose} onConfirm={onConfirm} />,
    );
    const confirm = $('button[type="submit"]');
    expect(document.activeElement).toBe(confirm);
    expect(confirm.className).toBe('btn danger');
    act(() => confirm.click());
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(backStack).toHaveLength(1);
    expect(goBack()).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('goBack with nothing open returns false', () => {
    expect(backStack).toHaveLength(0);
    expect(goBack()).toBe(false);
  });
});

describe('TagInput', () => {
  it.each([
    ['pro', ['prod', 'Production', 'db-prod'], [], ['prod', 'Production', 'db-prod']],
    ['pd', ['prod', 'Production', 'db-prod'], [], []],
    ['prd', ['prod', 'Production', 'db-prod'], [], ['db-prod', 'prod', 'Production']],
    ['  ', ['prod'], [], []],
    ['pro', ['prod', 'prod', 'PROD'], ['Prod'], []],
    ['web', ['web', 'webapp'], [], ['webapp']],
  ])('offers for %j', (typed, known, tags, offers) => {
    expect(tagOffers(typed, known, tags)).toEqual(offers);
  });

  it.each([
    ['prod', ['Prod'], undefined],
    ['web,', [], 'web'],
    [' web , ', [], 'web'],
    ['production', [], 'Production'],
    [',', [], undefined],
  ])('adding %j to %j', (text, tags, added) => {
    expect(tagToAdd(text, ['Production'], tags)).toBe(added);
  });

  function Harness({ onClose }: { onClose(): void }) {
    const [tags, setTags] = useState<string[]>([]);
    return (
      <Modal title="tags" onClose={onClose}>
        <TagInput tags={tags} known={['prod', 'staging']} onChange={setTags} />
        <output>{tags.join(',')}</output>
      </Modal>
    );
  }

  async function type(input: HTMLInputElement, text: string) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    await act(async () => {
      setter.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  it('Escape with its list open closes the list only; the next closes the dialog', async () => {
    const onClose = vi.fn();
    await render(<Harness onClose={onClose} />);
    const input = $<HTMLInputElement>('.tag-input input');
    act(() => input.focus());
    await type(input, 'pr');
    expect($$('.tag-offers [role="option"]').map((o) => o.textContent)).toEqual(['prod']);
    key(input, 'Escape');
    expect($('.tag-offers')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    key(input, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a comma adds the typed text, Down and Enter pick an offer, Backspace removes the last', async () => {
    await render(<Harness onClose={() => {}} />);
    const input = $<HTMLInputElement>('.tag-input input');
    act(() => input.focus());
    await type(input, 'web');
    key(input, ',');
    expect($('output').textContent).toBe('web');
    await type(input, 'sta');
    key(input, 'ArrowDown');
    key(input, 'Enter');
    expect($('output').textContent).toBe('web,staging');
    key(input, 'Backspace');
    expect($('output').textContent).toBe('web');
  });
});

describe('ContextMenu placement', () => {
  it.each([
    [1000, 700, { left: 812, top: 592 }],
    [3, 4, { left: 8, top: 8 }],
    [100, 100, { left: 100, top: 100 }],
  ])('opened at %i,%i in a 1000×700 window', (x, y, place) => {
    expect(placeMenu(x, y, 180, 100, 1000, 700)).toEqual(place);
  });
});

describe('TipCard', () => {
  it('shows until dismissed, once in tipsSeen; tips off hides every tip', async () => {
    useSettings.getState().set({ tips: true, tipsSeen: ['hosts', 'files'] });
    await render(
      <>
        <TipCard id="hosts" title="a">
          x
        </TipCard>
        <TipCard id="keychain" title="b">
          y
        </TipCard>
        <TipCard id="snippets" title="c">
          z
        </TipCard>
      </>,
    );
    expect($$('.tip')).toHaveLength(2);
    act(() => $<HTMLButtonElement>('.tip .btn').click());
    expect(useSettings.getState().tipsSeen).toEqual(['hosts', 'files', 'keychain']);
    expect($$('.tip')).toHaveLength(1);
    act(() => $<HTMLButtonElement>('.tip-off').click());
    expect($$('.tip')).toHaveLength(0);
    expect(useSettings.getState().tips).toBe(false);
  });

  it('a press on its buttons leaves the keyboard where it was', async () => {
    useSettings.getState().set({ tips: true, tipsSeen: [] });
    await render(
      <TipCard id="snippets" title="c">
        z
      </TipCard>,
    );
    for (const button of ['.tip .btn', '.tip-off']) {
      const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, detail: 1 });
      act(() => $<HTMLButtonElement>(button).dispatchEvent(press));
      expect(press.defaultPrevented, button).toBe(true);
    }
  });

  it.each([
    ['Got it', '.tip .btn', { tipsSeen: ['snippets'] }],
    ['Turn all tips off', '.tip-off', { tips: false }],
  ])('dismissed with the pointer (%s), it keeps its place until the pointer leaves it', async (_, button, after) => {
    useSettings.getState().set({ tips: true, tipsSeen: [] });
    await render(
      <>
        <TipCard id="snippets" title="c">
          z
        </TipCard>
        <p className="next">what follows</p>
      </>,
    );
    mouse($(button), 'click', { detail: 1 });
    expect(useSettings.getState()).toMatchObject(after);
    expect($('.tip').className).toContain('leaving');
    expect($('.tip').nextElementSibling).toBe($('.next'));
    mouse($('.tip'), 'mouseout', { relatedTarget: $('.next') });
    expect($$('.tip')).toHaveLength(0);
  });
});
