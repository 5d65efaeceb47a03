// The agent's live record as the interface reads it: its shape check, the fingerprint that decides
// whether the pages redraw, the plate tracker that turns a growing sequence number into a plate event,
// and the rule that decides whether a weight may be taken.

import { Result, ok, refuse } from '../shared/result';
import {
  kAgentUnavailable,
  kHealthConnected,
  kHealthDisconnected,
  kNoWeight,
  kNotStable,
  kStaleReading,
} from './texts';

export interface LiveScale {
  name: string;
  connected: boolean;
  weightKg: number | null;
  stable: boolean;
  lastAt: string | null;
  rawFrame: string;
  health: string;
  parseErrors: number;
}

export interface LivePlate {
  raw: string;
  confidence: number | null;
  camera: string;
  at: string;
  seq: number;
}

/** The agent's "/live" answer, with exactly the keys the interface reads. */
export interface LiveRecord {
  deviceName: string;
  scale: LiveScale;
  plate: LivePlate | null;
  plateHealth: string;
  now: string;
  agentVersion: string;
}

/** A weight that may be recorded, as the ticket keeps it. */
export interface WeightReading {
  vaznKg: number;
  stable: true;
  rawFrame: string;
  capturedAt: string;
  agentDevice: string;
}

/** A plate sighting announced to the weighing page. */
export interface PlateEvent {
  raw: string;
  confidence: number | null;
  camera: string;
  seenAt: string;
}

/**
 * What the interface remembers of the plates it saw since polling started. `seq` is null until the
 * first answer; an answer without a plate sets it to 0, below every sequence number the agent gives,
 * so the first plate that shows up afterwards is announced.
 */
export interface PlateTracker {
  seq: number | null;
  lastRaw: string | null;
  lastEmitMs: number;
}

export const initialPlateTracker: Readonly<PlateTracker> = Object.freeze({ seq: null, lastRaw: null, lastEmitMs: 0 });

/** Most time between the agent's `now` and the reading's `lastAt` for the reading to count as fresh. */
export const kFreshnessMs = 2000;
/** Within this time after an announcement, the same plate seen again after an agent restart stays quiet. */
export const kRepeatAfterRestartMs = 20000;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

/** The live record of an answer of exactly the agent's shape, or null for any deviation. */
export function parseLive(answer: unknown): LiveRecord | null {
  if (!isObject(answer)) return null;
  const { deviceName, plateHealth, now, agentVersion, scale, plate } = answer;
  if (!isText(deviceName) || !isText(plateHealth) || !isText(now) || !isText(agentVersion)) return null;
  if (!isObject(scale) || !Object.hasOwn(answer, 'plate')) return null;
  const s = scale;
  if (
    !isText(s['name']) ||
    !isBool(s['connected']) ||
    !(s['weightKg'] === null || isFinite(s['weightKg'])) ||
    !isBool(s['stable']) ||
    !(s['lastAt'] === null || isText(s['lastAt'])) ||
    !isText(s['rawFrame']) ||
    !isText(s['health']) ||
    typeof s['parseErrors'] !== 'number'
  ) {
    return null;
  }
  let livePlate: LivePlate | null = null;
  if (plate !== null) {
    if (!isObject(plate)) return null;
    const p = plate;
    if (
      !isText(p['raw']) ||
      !(p['confidence'] === null || isFinite(p['confidence'])) ||
      !isText(p['camera']) ||
      !isText(p['at']) ||
      !isFinite(p['seq'])
    ) {
      return null;
    }
    livePlate = { raw: p['raw'], confidence: p['confidence'], camera: p['camera'], at: p['at'], seq: p['seq'] };
  }
  return {
    deviceName,
    scale: {
      name: s['name'],
      connected: s['connected'],
      weightKg: s['weightKg'],
      stable: s['stable'],
      lastAt: s['lastAt'],
      rawFrame: s['rawFrame'],
      health: s['health'],
      parseErrors: s['parseErrors'],
    },
    plate: livePlate,
    plateHealth,
    now,
    agentVersion,
  };
}

/** Whether the reading is older or newer than the agent's clock allows, or has no valid time. */
function isStale(record: LiveRecord): boolean {
  if (record.scale.lastAt === null) return true;
  const now = Date.parse(record.now);
  const at = Date.parse(record.scale.lastAt);
  if (Number.isNaN(now) || Number.isNaN(at)) return true;
  return Math.abs(now - at) > kFreshnessMs;
}

/** The text that changes exactly when something the pages show has changed. */
export function liveFingerprint(record: LiveRecord | null): string {
  return fingerprintOf(record, true);
}

/**
 * The fingerprint without the reading's time: it changes when the weight display, the plate box or
 * the reason why no weight may be taken would show something else. A reading of the same weight at a
 * later time keeps it, as long as the reading stays fresh.
 */
export function shownFingerprint(record: LiveRecord | null): string {
  return fingerprintOf(record, false);
}

function fingerprintOf(record: LiveRecord | null, withTime: boolean): string {
  if (record === null) return 'null';
  const s = record.scale;
  return JSON.stringify([
    isStale(record),
    s.connected,
    s.weightKg,
    s.stable,
    ...(withTime ? [s.lastAt] : []),
    s.health,
    s.parseErrors,
    record.plate?.seq ?? null,
    record.plateHealth,
  ]);
}

/** The tracker after an answer, and the plate event it announces, if any. */
export function trackPlate(
  tracker: PlateTracker,
  record: LiveRecord,
  nowMs: number,
): { tracker: PlateTracker; event: PlateEvent | null } {
  const plate = record.plate;
  if (plate === null) {
    return { tracker: tracker.seq === null ? { ...tracker, seq: 0 } : tracker, event: null };
  }
  if (tracker.seq === null) return { tracker: { ...tracker, seq: plate.seq }, event: null };
  const dropped = plate.seq < tracker.seq;
  if (!dropped && plate.seq === tracker.seq) return { tracker, event: null };
  const event: PlateEvent = { raw: plate.raw, confidence: plate.confidence, camera: plate.camera, seenAt: plate.at };
  const suppressed = dropped && plate.raw === tracker.lastRaw && nowMs - tracker.lastEmitMs < kRepeatAfterRestartMs;
  if (suppressed) return { tracker: { ...tracker, seq: plate.seq }, event: null };
  return { tracker: { seq: plate.seq, lastRaw: plate.raw, lastEmitMs: nowMs }, event };
}

function healthReason(health: string): string {
  return health === '' ? kHealthDisconnected : health;
}

/**
 * Whether the live record allows a weight to be recorded now, and which reason the operator sees when
 * it does not. Both times come from the agent's clock; the time argument does not take part.
 */
export function readingRule(record: LiveRecord | null, _time?: unknown): Result<WeightReading> {
  if (record === null) return refuse(kAgentUnavailable);
  const s = record.scale;
  if (!s.connected || s.health !== kHealthConnected) return refuse(healthReason(s.health));
  if (s.weightKg === null || !Number.isSafeInteger(s.weightKg) || s.weightKg < 0) return refuse(kNoWeight);
  if (isStale(record)) return refuse(kStaleReading);
  if (!s.stable) return refuse(kNotStable);
  return ok({
    vaznKg: s.weightKg,
    stable: true,
    rawFrame: s.rawFrame,
    capturedAt: s.lastAt as string,
    agentDevice: record.deviceName,
  });
}
