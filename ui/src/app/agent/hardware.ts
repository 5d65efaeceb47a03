// The weighbridge hardware as the operator describes it, its checks before saving, and the agent
// configuration document built from it.

import { environment } from '../cloud/environment';
import { toLatinDigits } from '../shared/format';
import {
  kAllowedIpInvalidPrefix,
  kAllowedIpInvalidSuffix,
  kArabicComma,
  kBaudInvalid,
  kDefaultScaleName,
  kDemoScaleName,
  kPlateCredentialRequired,
  kPlateFieldRequired,
  kPlateListenInvalid,
  kPlateTokenTooShort,
  kPollIntervalTooShort,
  kPollUrlInvalid,
  kProfileRequired,
  kTcpAddrInvalid,
} from './texts';

export type PlateVendor = 'auto' | 'hikvision' | 'dahua' | 'milesight' | 'generic';

/** How the indicator is connected, which frame preset it speaks and how plate sightings arrive. */
export interface HardwareSettings {
  scaleName: string;
  transport: string;
  port: string;
  baud: number;
  dataBits: number;
  parity: string;
  stopBits: number;
  tcpAddr: string;
  profileName: string;
  plateMode: string;
  plateListen: string;
  plateToken: string;
  allowedIps: string[];
  plateVendor: string;
  pollUrl: string;
  pollIntervalMs: number;
  plateField: string;
  /**
   * Set when the operator chose another frame preset than the one the agent's file was written
   * with; the next write of the real file then drops the profile the agent saved. Cleared only once
   * that file has been written.
   */
  profileChanged: boolean;
}

/**
 * The record a computer starts with before the operator saved one: the built-in values with the
 * build's own defaults laid over them (none in a release; the demo build's describe its simulators).
 */
export const defaultHardwareSettings: Readonly<HardwareSettings> = Object.freeze({
  scaleName: kDefaultScaleName,
  transport: 'serial',
  port: '',
  baud: 9600,
  dataBits: 8,
  parity: 'none',
  stopBits: 1,
  tcpAddr: '',
  profileName: 'generic_kg',
  plateMode: 'off',
  plateListen: '0.0.0.0:7791',
  plateToken: '',
  allowedIps: [],
  plateVendor: 'auto',
  pollUrl: '',
  pollIntervalMs: 1000,
  plateField: 'plate',
  profileChanged: false,
  ...environment.hardwareDefaults,
}) as Readonly<HardwareSettings>;

export const plateVendors: readonly PlateVendor[] = ['auto', 'hikvision', 'dahua', 'milesight', 'generic'];
export const plateTokenMinLength = 16;

/** The keys of a frame profile, in the order the agent writes them. */
export const profileKeys = [
  'name',
  'terminator',
  'frameRegex',
  'stableValue',
  'multiplier',
  'decimals',
  'stableCount',
  'stableToleranceKg',
  'stableWindowMs',
] as const;

export const kRealDeviceName = 'kesto-baskool-app';
export const kDemoDeviceName = 'kesto-baskool-app-demo';
export const kAgentListen = '127.0.0.1:7790';
export const kDemoIndicatorAddr = '127.0.0.1:7799';
export const kDemoPlateListen = '127.0.0.1:7791';
export const kDemoPreset = 'generic_status_kg';

/** The fields the agent reads as numbers: a number typed as text is kept as that number. */
const kNumericFields = ['baud', 'dataBits', 'stopBits', 'pollIntervalMs'] as const;

const kTokenAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** A push token of 24 letters and digits drawn from the cryptographic random source. */
export function randomToken(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(24));
  let token = '';
  for (const byte of bytes) token += kTokenAlphabet[byte % kTokenAlphabet.length];
  return token;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A decimal number written as text, in Latin, Persian or Arabic-Indic digits, as that number;
 * anything else unchanged.
 */
function numberFromText(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  const text = toLatinDigits(value.trim());
  return /^-?\d+(\.\d+)?$/.test(text) ? Number(text) : value;
}

/** The defaults with every key of the stored record laid over them (one level). */
export function mergeHardwareSettings(stored?: unknown): HardwareSettings {
  const merged = { ...defaultHardwareSettings, allowedIps: [...defaultHardwareSettings.allowedIps] } as Record<
    string,
    unknown
  >;
  if (isRecord(stored)) {
    for (const [key, value] of Object.entries(stored)) {
      if (value !== undefined) merged[key] = value;
    }
  }
  for (const key of kNumericFields) merged[key] = numberFromText(merged[key]);
  return merged as unknown as HardwareSettings;
}

/** The name under which the desktop program keeps the agent's file for a mode. */
export function agentConfigNameFor(demo: boolean): 'demo' | 'real' {
  return demo ? 'demo' : 'real';
}

export interface BuildOptions {
  demoToken?: string;
  /** The agent's current file parsed as JSON, or null. */
  existing?: unknown;
  profileChanged?: boolean;
}

/** The agent's configuration document for the settings (real mode) or for demo mode. */
export function buildAgentConfig(
  settings: HardwareSettings,
  demo: boolean,
  options: BuildOptions = {},
): Record<string, unknown> {
  if (demo) {
    const token = options.demoToken;
    if (token === undefined || token.length < plateTokenMinLength) {
      throw new Error('demo token must be at least 16 characters');
    }
    return {
      deviceName: kDemoDeviceName,
      listen: kAgentListen,
      dataDir: 'data-demo',
      scale: {
        enabled: true,
        name: kDemoScaleName,
        transport: 'tcp',
        tcpAddr: kDemoIndicatorAddr,
        mode: 'continuous',
        profile: { name: kDemoPreset },
      },
      plate: { mode: 'push', listen: kDemoPlateListen, token, allowedIps: [] },
    };
  }
  let connection: Record<string, unknown>;
  let address: string;
  if (settings.transport === 'tcp') {
    address = text(settings.tcpAddr).trim();
    connection = { transport: 'tcp', tcpAddr: address };
  } else {
    address = text(settings.port).trim();
    connection = {
      transport: 'serial',
      port: address,
      baud: numberFromText(settings.baud),
      dataBits: numberFromText(settings.dataBits),
      parity: settings.parity,
      stopBits: numberFromText(settings.stopBits),
    };
  }
  const kept = options.profileChanged ? null : profileFromExisting(options.existing);
  return {
    deviceName: kRealDeviceName,
    listen: kAgentListen,
    dataDir: 'data',
    scale: {
      enabled: address !== '',
      name: settings.scaleName,
      ...connection,
      mode: 'continuous',
      profile: kept ?? { name: settings.profileName },
    },
    plate: plateSection(settings),
  };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The frame profile saved in the agent's file, limited to the profile keys, or null. */
export function profileFromExisting(existing: unknown): Record<string, unknown> | null {
  if (!isRecord(existing) || !isRecord(existing['scale'])) return null;
  const profile = existing['scale']['profile'];
  if (!isRecord(profile) || typeof profile['name'] !== 'string') return null;
  const kept: Record<string, unknown> = {};
  for (const key of profileKeys) {
    if (Object.hasOwn(profile, key)) kept[key] = profile[key];
  }
  return kept;
}

/** The plate part of the real document. */
export function plateSection(settings: HardwareSettings): Record<string, unknown> {
  switch (settings.plateMode) {
    case 'push': {
      const section: Record<string, unknown> = {
        mode: 'push',
        listen: settings.plateListen,
        token: settings.plateToken,
        allowedIps: [...(settings.allowedIps ?? [])],
      };
      if (settings.plateVendor && settings.plateVendor !== 'auto') section['vendor'] = settings.plateVendor;
      return section;
    }
    case 'poll':
      return {
        mode: 'poll',
        pollUrl: text(settings.pollUrl).trim(),
        pollIntervalMs: numberFromText(settings.pollIntervalMs ?? 1000),
        plateField: text(settings.plateField).trim(),
      };
    default:
      return { mode: 'off' };
  }
}

function isWhole(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value);
}

/**
 * The agent reads its numbers as 64-bit integers and refuses its whole file at start for anything
 * else: a number from 2^63 on is written as a larger integer or, from 1e21, in exponent form.
 */
const kAgentIntegerLimit = 2 ** 63;

/** The fastest speed the agent opens a serial port at. */
export const kMaxBaud = 4_000_000;

/** Whether the agent reads the value as one of its integers. */
function isAgentInteger(value: unknown): value is number {
  return isWhole(value) && Math.abs(value) < kAgentIntegerLimit;
}

/** The first reason the settings may not be saved, or null. */
export function validateHardwareSettings(settings: HardwareSettings): string | null {
  if (text(settings.profileName).trim() === '') return kProfileRequired;
  if (settings.transport === 'serial') {
    const baud = numberFromText(settings.baud);
    if (!isAgentInteger(baud) || baud <= 0 || baud > kMaxBaud) return kBaudInvalid;
  } else {
    const addr = text(settings.tcpAddr).trim();
    if (addr !== '' && !isHostPort(addr)) return kTcpAddrInvalid;
  }
  if (settings.plateMode === 'push') {
    if (!isListenAddress(text(settings.plateListen))) return kPlateListenInvalid;
    const token = text(settings.plateToken).trim();
    const ips = settings.allowedIps ?? [];
    if (token === '' && ips.length === 0) return kPlateCredentialRequired;
    if (token !== '' && token.length < plateTokenMinLength) return kPlateTokenTooShort;
    const bad = ips.find((entry) => !isAllowedIp(entry));
    if (bad !== undefined) return kAllowedIpInvalidPrefix + bad + kAllowedIpInvalidSuffix;
  } else if (settings.plateMode === 'poll') {
    if (!isHttpUrl(text(settings.pollUrl).trim())) return kPollUrlInvalid;
    if (text(settings.plateField).trim() === '') return kPlateFieldRequired;
    const interval = numberFromText(settings.pollIntervalMs ?? 0);
    if (!isAgentInteger(interval) || interval < 200) return kPollIntervalTooShort;
  }
  return null;
}

function isHttpUrl(value: string): boolean {
  try {
    const url = new URL(value);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

const kPortAtEnd = /:(\d{1,5})$/;

/** Whether the text ends in a colon and a port from 1 to 65535; whatever stands before is the host. */
export function isHostPort(value: string): boolean {
  const match = kPortAtEnd.exec(value.trim());
  if (!match) return false;
  const port = Number(match[1]);
  return port >= 1 && port <= 65535;
}

/**
 * Whether the text is an address the agent can listen on: a port after an empty host, an IPv4
 * address, a bracketed IPv6 address or "localhost". The agent reads this address only when its
 * receiver starts, so a host it cannot bind is refused here.
 */
export function isListenAddress(value: string): boolean {
  const trimmed = value.trim();
  if (!isHostPort(trimmed)) return false;
  const host = trimmed.slice(0, trimmed.lastIndexOf(':'));
  if (host === '' || host === 'localhost' || isIpv4(host)) return true;
  return host.startsWith('[') && host.endsWith(']') && isIpv6(host.slice(1, -1));
}

function isIpv4(value: string): boolean {
  const parts = value.split('.');
  return parts.length === 4 && parts.every((p) => /^(0|[1-9]\d{0,2})$/.test(p) && Number(p) <= 255);
}

function isIpv6(value: string): boolean {
  const halves = value.split('::');
  if (halves.length > 2) return false;
  const groups = (half: string) => (half === '' ? [] : half.split(':'));
  const all = halves.flatMap(groups);
  let count = all.length;
  const last = all[all.length - 1];
  if (last !== undefined && last.includes('.')) {
    if (!isIpv4(last)) return false;
    all.pop();
    count += 1;
  }
  if (!all.every((g) => /^[0-9a-fA-F]{1,4}$/.test(g))) return false;
  return halves.length === 2 ? count <= 7 : count === 8;
}

/** Whether an entry is an IPv4 or IPv6-looking address, optionally with a prefix length. */
export function isAllowedIp(entry: string): boolean {
  const parts = entry.split('/');
  if (parts.length > 2) return false;
  const [address, prefix] = parts as [string, string | undefined];
  if (isIpv4(address)) return prefix === undefined || (/^\d{1,2}$/.test(prefix) && Number(prefix) <= 32);
  if (address.includes(':') && /^[0-9a-fA-F:]+$/.test(address)) {
    return prefix === undefined || (/^\d{1,3}$/.test(prefix) && Number(prefix) <= 128);
  }
  return false;
}

const kAllowedIpSeparators = new RegExp(`[\\s,${kArabicComma}]+`, 'u');

/** The entries of a text of addresses separated by white space, "," or the Arabic comma. */
export function splitAllowedIps(value: string): string[] {
  return value
    .split(kAllowedIpSeparators)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}
