import {
  LivePlate,
  LiveRecord,
  PlateTracker,
  initialPlateTracker,
  liveFingerprint,
  parseLive,
  readingRule,
  shownFingerprint,
  trackPlate,
} from './live';
import { kNow, liveAnswer } from './testdata/live-answer';
import * as texts from './texts';

const record = (scale: Record<string, unknown> = {}, extra: Record<string, unknown> = {}): LiveRecord =>
  parseLive(liveAnswer(scale, extra)) as LiveRecord;

describe('parseLive', () => {
  const plate = { raw: '12ب34567', confidence: 91.5, camera: 'gate', at: kNow, seq: 3 };
  it('keeps exactly the keys of the live record', () => {
    const parsed = parseLive({ ...liveAnswer({ extra: 1 }, { plate, more: true }) });
    expect(parsed).toEqual(liveAnswer({}, { plate }));
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['a list', [liveAnswer()]],
    ['no plate key', (({ plate: _p, ...rest }) => rest)(liveAnswer())],
    ['weightKg as text', liveAnswer({ weightKg: '12' })],
    ['weightKg not finite', liveAnswer({ weightKg: Infinity })],
    ['lastAt a number', liveAnswer({ lastAt: 5 })],
    ['connected as text', liveAnswer({ connected: 'true' })],
    ['no agentVersion', (({ agentVersion: _v, ...rest }) => rest)(liveAnswer())],
    ['scale a list', liveAnswer({}, { scale: [] })],
    ['plate seq not finite', liveAnswer({}, { plate: { ...plate, seq: NaN } })],
    ['plate confidence as text', liveAnswer({}, { plate: { ...plate, confidence: '90' } })],
    ['plate a text', liveAnswer({}, { plate: '12ب34567' })],
  ])('refuses an answer with %s', (_name, answer) => {
    expect(parseLive(answer)).toBeNull();
  });

  it('takes null weights, times and confidences', () => {
    expect(parseLive(liveAnswer({ weightKg: null, lastAt: null }, { plate: { ...plate, confidence: null } }))).not.toBeNull();
  });
});

describe('readingRule', () => {
  it.each<[string, LiveRecord | null, string]>([
    ['no record', null, texts.kAgentUnavailable],
    ['disconnected with a health text', record({ connected: false, health: 'دادهای از باسکول نمیرسد' }), 'دادهای از باسکول نمیرسد'],
    ['disconnected without a health text', record({ connected: false, health: '' }), texts.kHealthDisconnected],
    ['connected with the bad format health', record({ health: texts.kHealthBadFormat }), texts.kHealthBadFormat],
    ['connected with an empty health', record({ health: '' }), texts.kHealthDisconnected],
    ['no weight', record({ weightKg: null }), texts.kNoWeight],
    ['a fractional weight', record({ weightKg: 12.5 }), texts.kNoWeight],
    ['a negative weight', record({ weightKg: -20 }), texts.kNoWeight],
    ['a weight beyond exact integers', record({ weightKg: 2 ** 53 }), texts.kNoWeight],
    ['no lastAt', record({ lastAt: null }), texts.kStaleReading],
    ['lastAt not a time', record({ lastAt: 'yesterday' }), texts.kStaleReading],
    ['now not a time', record({}, { now: 'now' }), texts.kStaleReading],
    ['lastAt 2,001 ms before now', record({ lastAt: '2026-03-01T10:00:00.000Z' }, { now: '2026-03-01T10:00:02.001Z' }), texts.kStaleReading],
    ['lastAt 3,000 ms after now', record({ lastAt: '2026-03-01T10:00:05.000Z' }), texts.kStaleReading],
    ['stale and unstable', record({ stable: false, lastAt: null }), texts.kStaleReading],
    ['unstable', record({ stable: false }), texts.kNotStable],
  ])('refuses %s', (_name, live, reason) => {
    expect(readingRule(live, new Date())).toEqual({ ok: false, error: reason });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['lastAt exactly 2,000 ms before now', { lastAt: '2026-03-01T10:00:00.000Z' }, {}],
    ['lastAt exactly 2,000 ms after now', { lastAt: '2026-03-01T10:00:04.000Z' }, {}],
    ['a weight of 0', { weightKg: 0 }, {}],
  ])('accepts %s', (_name, scale, extra) => {
    const live = record(scale, extra);
    expect(readingRule(live, new Date(0))).toEqual({
      ok: true,
      value: {
        vaznKg: live.scale.weightKg,
        stable: true,
        rawFrame: 'ST,GS,  32140kg',
        capturedAt: live.scale.lastAt,
        agentDevice: 'kesto-baskool-app',
      },
    });
  });
});

describe('trackPlate', () => {
  const sighting = (seq: number, raw: string): LiveRecord =>
    record({}, { plate: { raw, confidence: 88, camera: 'gate', at: `at-${seq}`, seq } satisfies LivePlate });
  const empty = record();

  /** Runs answers through the tracker; gives the raw text of each event, or '-' for none. */
  function run(steps: [LiveRecord, number][], start: PlateTracker = initialPlateTracker): string[] {
    let tracker = start;
    return steps.map(([live, ms]) => {
      const result = trackPlate(tracker, live, ms);
      tracker = result.tracker;
      return result.event?.raw ?? '-';
    });
  }

  it('announces growth and stays quiet on a restart that repeats the last plate within 20 s', () => {
    expect(
      run([
        [sighting(7, 'P7'), 0],
        [sighting(7, 'P7'), 100],
        [sighting(8, 'A'), 1000],
        [sighting(1, 'A'), 6000],
        [sighting(2, 'B'), 7000],
        [sighting(1, 'B'), 32000],
        [sighting(1, 'B'), 33000],
      ]),
    ).toEqual(['-', '-', 'A', '-', 'B', 'B', '-']);
  });

  it('announces a restart that repeats the last plate only 20,000 ms after it was announced', () => {
    expect(run([[sighting(5, 'A'), 0], [sighting(6, 'A'), 1000], [sighting(1, 'A'), 20999]])).toEqual(['-', 'A', '-']);
    expect(run([[sighting(5, 'A'), 0], [sighting(6, 'A'), 1000], [sighting(1, 'A'), 21000]])).toEqual(['-', 'A', 'A']);
  });

  it('announces the first plate that shows up after answers without one', () => {
    expect(run([[empty, 0], [empty, 250], [sighting(1, 'A'), 500], [sighting(2, 'B'), 750]])).toEqual(['-', '-', 'A', 'B']);
  });

  it('keeps a plate present when polling starts unannounced, even after an empty answer', () => {
    expect(run([[sighting(4, 'A'), 0], [empty, 250], [sighting(4, 'A'), 500], [sighting(5, 'B'), 750]])).toEqual([
      '-',
      '-',
      '-',
      'B',
    ]);
  });

  it('makes the event of the sighting', () => {
    const live = sighting(2, '12ب34567');
    expect(trackPlate({ seq: 1, lastRaw: null, lastEmitMs: 0 }, live, 5)).toEqual({
      tracker: { seq: 2, lastRaw: '12ب34567', lastEmitMs: 5 },
      event: { raw: '12ب34567', confidence: 88, camera: 'gate', seenAt: 'at-2' },
    });
  });
});

describe('liveFingerprint', () => {
  it('changes with what the pages show and not with the rest', () => {
    const base = liveFingerprint(record());
    expect(liveFingerprint(null)).toBe('null');
    for (const same of [
      record({ rawFrame: 'other', name: 'other' }),
      record({}, { deviceName: 'x', agentVersion: '2', now: '2026-03-01T10:00:02.100Z' }),
    ]) {
      expect(liveFingerprint(same)).toBe(base);
    }
    for (const changed of [
      record({ weightKg: 32150 }),
      record({ stable: false }),
      record({ health: texts.kHealthBadFormat }),
      record({ parseErrors: 1 }),
      record({}, { now: '2026-03-01T10:00:03.600Z' }),
      record({}, { plateHealth: 'پلاکخوان فعال' }),
      record({}, { plate: { raw: 'A', confidence: null, camera: '', at: kNow, seq: 1 } }),
    ]) {
      expect(liveFingerprint(changed)).not.toBe(base);
    }
  });
});

describe('shownFingerprint', () => {
  it('is the fingerprint without the reading time, freshness still counted', () => {
    const base = shownFingerprint(record());
    expect(shownFingerprint(null)).toBe('null');
    expect(shownFingerprint(record({ lastAt: '2026-03-01T10:00:01.900Z' }))).toBe(base);
    expect(liveFingerprint(record({ lastAt: '2026-03-01T10:00:01.900Z' }))).not.toBe(liveFingerprint(record()));
    for (const changed of [record({ weightKg: 32150 }), record({ stable: false }), record({}, { now: '2026-03-01T10:00:03.600Z' })]) {
      expect(shownFingerprint(changed)).not.toBe(base);
    }
  });
});
