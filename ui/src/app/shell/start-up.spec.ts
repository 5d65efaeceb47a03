import { StartUpSteps, runStartUp } from './start-up';

/** Steps that record their calls; the agent's start and the session's restore settle when told. */
function recordingSteps(desktop: boolean) {
  const order: string[] = [];
  let finishInit!: () => void;
  let failInit!: (error: Error) => void;
  const steps: StartUpSteps = {
    desktop,
    installNativeFetch: () => order.push('nativeFetch'),
    startAgent: () => {
      order.push('agent');
      return new Promise<void>(() => undefined); // never settles: the start-up must not wait for it
    },
    startUpdates: () => order.push('updates'),
    initSession: () => {
      order.push('session');
      return new Promise<void>((resolve, reject) => {
        finishInit = resolve;
        failInit = reject;
      });
    },
    startSync: () => order.push('sync'),
  };
  return { order, steps, finishInit: () => finishInit(), failInit: (e: Error) => failInit(e) };
}

describe('runStartUp', () => {
  it('routes natively first, starts the agent and the updates unawaited, and starts sync only after the session', async () => {
    const run = recordingSteps(true);
    const done = runStartUp(run.steps);
    await Promise.resolve();
    expect(run.order).toEqual(['nativeFetch', 'agent', 'updates', 'session']);
    run.finishInit();
    await done;
    expect(run.order).toEqual(['nativeFetch', 'agent', 'updates', 'session', 'sync']);
  });

  it('leaves the page fetch alone in a browser', async () => {
    const run = recordingSteps(false);
    const done = runStartUp(run.steps);
    run.finishInit();
    await done;
    expect(run.order).toEqual(['agent', 'updates', 'session', 'sync']);
  });

  it('fails when the session cannot be restored, and sync never starts', async () => {
    const run = recordingSteps(true);
    const done = runStartUp(run.steps);
    run.failInit(new Error('database closed'));
    await expect(done).rejects.toThrow('database closed');
    expect(run.order).not.toContain('sync');
  });

  it('a failed agent start is logged and does not fail the start-up', async () => {
    const run = recordingSteps(false);
    const errors: unknown[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
    const done = runStartUp({ ...run.steps, startAgent: () => Promise.reject(new Error('no agent')) });
    run.finishInit();
    await done;
    await Promise.resolve();
    spy.mockRestore();
    expect(run.order).toEqual(['updates', 'session', 'sync']);
    expect(errors.length).toBe(1);
  });
});
