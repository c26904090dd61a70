import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, mouse, render } from '../test/render';
import { REVEAL_MS, SavedSecretField } from './HostForm';
import { settle } from '../test/settle';

const eye = () => $('.saved-secret button[aria-label]');
const press = async () => {
  mouse(eye(), 'click');
  await settle();
};

describe('revealing a saved password', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the stored text, hides it after 30 s or at the next press, and shows nothing on an empty or failed answer', async () => {
    vi.useFakeTimers();
    const reveal = vi.fn<() => Promise<string | null>>().mockResolvedValue('hunter2');
    await render(<SavedSecretField saved value={{ action: 'keep' }} onChange={() => {}} reveal={reveal} />);
    expect($('[data-testid="revealed-secret"]')).toBeNull();

    await press();
    expect($('[data-testid="revealed-secret"]').textContent).toBe('hunter2');
    act(() => vi.advanceTimersByTime(REVEAL_MS - 1));
    expect($('[data-testid="revealed-secret"]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect($('[data-testid="revealed-secret"]')).toBeNull();

    await press();
    expect($('[data-testid="revealed-secret"]')).not.toBeNull();
    await press();
    expect($('[data-testid="revealed-secret"]')).toBeNull();
    expect(reveal).toHaveBeenCalledTimes(2);

    reveal.mockResolvedValueOnce('').mockRejectedValueOnce({ code: 'not_found', message: '' });
    await press();
    expect($('[data-testid="revealed-secret"]')).toBeNull();
    await press();
    expect($('[data-testid="revealed-secret"]')).toBeNull();
  });

  it('offers no reveal without a saved host', async () => {
    await render(<SavedSecretField saved value={{ action: 'keep' }} onChange={() => {}} />);
    expect(eye()).toBeNull();
  });
});
