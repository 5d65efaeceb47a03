import { TestBed } from '@angular/core/testing';

import { ShellQuestion } from './question';

describe('ShellQuestion', () => {
  it('shows one question at a time and resolves with the answer', async () => {
    const q = TestBed.inject(ShellQuestion);
    const first = q.ask('first?');
    expect(q.open()?.message).toBe('first?');
    const second = q.ask('second?');
    // The earlier question is answered "no" when another takes its place.
    await expect(first).resolves.toBe(false);
    expect(q.open()?.message).toBe('second?');
    q.open()?.answer(true);
    await expect(second).resolves.toBe(true);
    expect(q.open()).toBeNull();
  });
});
