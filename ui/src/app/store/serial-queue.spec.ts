import { serialQueue } from './serial-queue';

function deferred<T = void>(): { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void } {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('serialQueue', () => {
  it('starts each job after the previous one settled and hands each caller its own result', async () => {
    const run = serialQueue();
    const log: string[] = [];
    const first = deferred<string>();
    const a = run(async () => {
      log.push('a start');
      const v = await first.promise;
      log.push('a end');
      return v;
    });
    const b = run(() => {
      log.push('b');
      return 2;
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(['a start']);
    first.resolve('one');
    expect(await a).toBe('one');
    expect(await b).toBe(2);
    expect(log).toEqual(['a start', 'a end', 'b']);
  });

  it('hands a failure to its own caller and runs the jobs after it', async () => {
    const run = serialQueue();
    const failing = run(async () => {
      throw new Error('first failed');
    });
    const throwing = run(() => {
      throw new Error('thrown at once');
    });
    const after = run(() => 'ran');
    await expect(failing).rejects.toThrow('first failed');
    await expect(throwing).rejects.toThrow('thrown at once');
    await expect(after).resolves.toBe('ran');
  });

  it('keeps separate runners independent', async () => {
    const one = serialQueue();
    const two = serialQueue();
    const blocker = deferred();
    const blocked = one(() => blocker.promise);
    await expect(two(() => 'free')).resolves.toBe('free');
    blocker.resolve();
    await blocked;
  });

  it('runs many jobs in call order', async () => {
    const run = serialQueue();
    const order: number[] = [];
    await Promise.all(
      Array.from({ length: 50 }, (_, i) =>
        run(async () => {
          await new Promise((r) => setTimeout(r, (i * 7) % 3));
          order.push(i);
        }),
      ),
    );
    expect(order).toEqual(Array.from({ length: 50 }, (_, i) => i));
  });
});
