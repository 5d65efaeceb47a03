// The shapes of the cloud server's answers as far as the interface reads them; every other key is the
// server's own and passes through untouched.

/** A fiscal year of a company. Ids are kept as text. */
export interface FiscalYear {
  readonly id: string;
  readonly name: string;
}

/** The permission set of the operator, from the bootstrap answer. */
export interface Permissions {
  readonly barnameCreate: boolean;
  readonly vaznDasti: boolean;
  readonly vaznKhali: boolean;
  readonly gheymat: boolean;
  readonly tanzimDastgah: boolean;
  readonly daryaft: boolean;
  readonly pardakht: boolean;
}

/** The names of the seven permissions. */
export const kPermissionNames: readonly (keyof Permissions)[] = [
  'barnameCreate',
  'vaznDasti',
  'vaznKhali',
  'gheymat',
  'tanzimDastgah',
  'daryaft',
  'pardakht',
];

/** The permission set with every permission refused. */
export const noPermissions: Permissions = Object.freeze({
  barnameCreate: false,
  vaznDasti: false,
  vaznKhali: false,
  gheymat: false,
  tanzimDastgah: false,
  daryaft: false,
  pardakht: false,
});

/**
 * The bootstrap answer: the fiscal year the server picked, the company's fiscal years, the operator,
 * the company and the permissions. Stored as received; read through the session's derived values.
 */
export interface BootstrapData {
  readonly salMali?: { readonly id?: unknown; readonly name?: unknown } | null;
  readonly salMaliList?: readonly { readonly id?: unknown; readonly name?: unknown }[] | null;
  readonly user?: { readonly id?: unknown; readonly name?: unknown } | null;
  readonly company?: { readonly name?: unknown } | null;
  readonly can?: Partial<Record<keyof Permissions, unknown>> | null;
  readonly [key: string]: unknown;
}

/** A company the operator may choose: its id as text and its name trimmed ("" when it has none). */
export interface CompanyEntry {
  readonly id: string;
  readonly name: string;
}

/** A captcha: its id ("" when the server sent none) and a page-local URL of its image to release. */
export interface Captcha {
  readonly id: string;
  readonly imageUrl: string;
}

/** The login answer; only `token` is read. */
export interface LoginAnswer {
  readonly token?: unknown;
  readonly [key: string]: unknown;
}

/** An item of a pull page: the server's row with its id, and `deleted` for a removal. */
export interface PullItem {
  readonly id: string;
  readonly updatedAt?: string;
  readonly deleted?: boolean;
  readonly [key: string]: unknown;
}

/** One page of a pull: another page follows while `nextCursor` is non-empty. */
export interface PullPage {
  readonly items: readonly PullItem[];
  readonly nextCursor: string;
  readonly serverTime: string | null;
}

/** The server's answer for one pushed ticket; "ok" and "duplicate" mean it was taken. */
export interface PushResult {
  readonly clientUuid: string;
  readonly kind: string;
  readonly status: string;
  readonly message: string | null;
  readonly serverId: string | null;
}

/** An id of the server as text; null for an absent or unusable one. */
export function idText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'bigint') return value.toString();
  return null;
}

/** A text of the server, or "" when it is not a text. */
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** An object of the server's answer as a record; {} for anything that is not a plain object. */
export function recordOf(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
