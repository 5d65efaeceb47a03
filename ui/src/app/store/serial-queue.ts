/** Runs a job after every job given to the same runner before it has settled. */
export type SerialRunner = <T>(job: () => T | PromiseLike<T>) => Promise<T>;

/**
 * Makes a runner that starts each job once the previous one has finished, successfully or not,
 * and hands each caller its own job's result or failure. A failed job never blocks the jobs after
 * it; jobs of different runners do not wait for each other.
 */
export function serialQueue(): SerialRunner {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => T | PromiseLike<T>): Promise<T> => {
    const run = tail.then(job);
    tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  };
}
