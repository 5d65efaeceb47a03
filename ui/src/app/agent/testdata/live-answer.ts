// A live answer of the agent for tests.

import { kHealthConnected } from '../texts';

export const kNow = '2026-03-01T10:00:02.000Z';

/** A live record as the agent sends it: connected, stable and fresh, with no plate. */
export function liveAnswer(scale: Record<string, unknown> = {}, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    deviceName: 'kesto-baskool-app',
    scale: {
      name: 'Scale 1',
      connected: true,
      weightKg: 32140,
      stable: true,
      lastAt: '2026-03-01T10:00:01.500Z',
      rawFrame: 'ST,GS,  32140kg',
      health: kHealthConnected,
      parseErrors: 0,
      ...scale,
    },
    plate: null,
    plateHealth: 'پلاکخوان غیرفعال',
    now: kNow,
    agentVersion: '1.0.0',
    ...extra,
  };
}
