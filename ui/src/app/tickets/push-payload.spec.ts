import { kCash, kDriver, kKala, kKhodro, kT1, kT2, uuid, weighedTicket } from '../../testing/ticket-fixtures';
import type { Barname } from './barname';
import { buildPushPayload, isValidInstant } from './push-payload';
import * as T from './texts';

const kKeys = [
  'clientUuid', 'karbarId', 'shomare', 'status', 'cancelReason', 'tarikh', 'khodroId', 'plaqueRaw',
  'plaqueConfidence', 'ranandeCustomerId', 'noeKhodro', 'moshtariId', 'namKharidar', 'kalaId', 'vahed',
  'maghsadId', 'address', 'yaddasht', 'sharh', 'projectId', 'ravesh', 'vaznAval', 'zamanAval', 'manbaAval',
  'stableAval', 'vaznDovom', 'zamanDovom', 'manbaDovom', 'stableDovom', 'vaznKhaliMarja', 'mablaghVahed',
  'takhfifNoe', 'takhfif', 'maliatDarsad', 'avarez', 'haghTozin', 'kerayehMoshtari', 'pardakhtiKamyon',
  'noeTasviye', 'daryafti', 'vaznKhales', 'meghdar', 'jam', 'zakhireVaznKhali', 'readings', 'pelakEvents',
];

function finalTicket(fields: Partial<Barname> = {}): Barname {
  return weighedTicket({
    status: 'nahayi',
    syncState: 'pending',
    syncMessage: 'old',
    serverId: 'srv',
    demo: false,
    mablaghVahedEdited: true,
    maliatDarsadEdited: false,
    vaznKhales: 24450,
    meghdar: '24.450',
    jam: '33617187',
    ...fields,
  });
}

function payload(fields: Partial<Barname> | Record<string, unknown> = {}): Record<string, unknown> {
  const answer = buildPushPayload(finalTicket(fields as Partial<Barname>));
  if (!answer.ok) throw new Error(`refused: ${answer.error}`);
  return answer.value;
}

function refusal(fields: Record<string, unknown>): string | null {
  const answer = buildPushPayload(finalTicket(fields as Partial<Barname>));
  return answer.ok ? null : answer.error;
}

describe('buildPushPayload', () => {
  it('gives every key in order and leaves the local-only fields out', () => {
    const p = payload();
    expect(Object.keys(p)).toEqual(kKeys);
    expect(p).toMatchObject({
      clientUuid: uuid(1),
      karbarId: null,
      status: 'nahayi',
      khodroId: kKhodro,
      ranandeCustomerId: kDriver,
      moshtariId: kCash,
      kalaId: kKala,
      zamanAval: kT1,
      zamanDovom: kT2,
      meghdar: '24.45',
      namKharidar: null,
      projectId: null,
      zakhireVaznKhali: false,
    });
    expect((p['pelakEvents'] as object[])[0]).toEqual({ raw: '12ب34567', confidence: 90, camera: 'gate', seenAt: '2024-03-01T08:00:00.000Z', imageFileId: null });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['empty texts give null', { shomare: '', address: '', cancelReason: '' }, { shomare: null, address: null, cancelReason: null }],
    ['absent values give null', { vahed: undefined, manbaDovom: undefined }, { vahed: null, manbaDovom: null }],
    ['an empty identifier gives null', { maghsadId: '' }, { maghsadId: null }],
    ['amounts are sent canonically', { takhfif: '1,000.50', meghdar: '12.340' }, { takhfif: '1000.5', meghdar: '12.34' }],
    ['absent lists are empty', { readings: undefined, pelakEvents: undefined }, { readings: [], pelakEvents: [] }],
    ['an absent reference weight flag is false', { zakhireVaznKhali: undefined }, { zakhireVaznKhali: false }],
    ['upper-case identifiers and offsets pass', { khodroId: 'ABCDEF00-0000-4000-8000-000000000001', zamanAval: '2024-02-29t23:59:59+03:30' }, { khodroId: 'ABCDEF00-0000-4000-8000-000000000001', zamanAval: '2024-02-29t23:59:59+03:30' }],
    ['a plate event text is sent untrimmed', { pelakEvents: [{ raw: ' 12ب34567 ', confidence: null, camera: null, seenAt: kT1 }] }, { pelakEvents: [{ raw: ' 12ب34567 ', confidence: null, camera: null, seenAt: kT1, imageFileId: null }] }],
  ])('%s', (_name, fields, expected) => {
    expect(payload(fields)).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['an open ticket', { status: 'baz' }, T.kOpenTicketNotSent],
    ['a vehicle id that is not a UUID', { khodroId: 'car-1' }, 'شناسهٔ خودرو نامعتبر است'],
    ['no ticket id', { clientUuid: null }, 'شناسهٔ بارنامه خالی است'],
    ['no ticket date', { tarikh: undefined }, 'زمان بارنامه خالی است'],
    ['an empty first weighing time', { zamanAval: '' }, 'زمان توزین اول نامعتبر است'],
    ['a day past the month', { zamanDovom: '2023-02-29T10:00:00Z' }, 'زمان توزین دوم نامعتبر است'],
    ['a weight with a fraction', { vaznAval: 100.5 }, T.kWeightMustBeWholeKg],
    ['an amount that does not parse', { haghTozin: 'abc' }, T.kInvalidTicketAmount],
    ['a confidence that is not finite', { plaqueConfidence: Number.POSITIVE_INFINITY }, T.kInvalidPlateConfidence],
    ['a reading without its time', { readings: [{ step: 1, vaznKg: 38650, stable: true, rawFrame: '', agentDevice: 'a' }] }, 'زمان قرائت وزن خالی است'],
    ['a plate event of 65 characters', { pelakEvents: [{ raw: 'x'.repeat(65), confidence: null, camera: null, seenAt: kT1 }] }, T.kInvalidPlateEvent],
    ['a plate event without time', { pelakEvents: [{ raw: 'p', confidence: null, camera: null }] }, 'زمان رویداد پلاک خالی است'],
    ['a bad plate image id', { pelakEvents: [{ raw: 'p', confidence: null, camera: null, seenAt: kT1, imageFileId: 'img' }] }, 'شناسهٔ تصویر پلاک نامعتبر است'],
    ['the first failing key in order wins', { haghTozin: 'abc', khodroId: 'car', readings: [{}] }, 'شناسهٔ خودرو نامعتبر است'],
    ['a list that is no list', { readings: 'none' }, T.kTicketNotSendable],
  ])('refuses %s', (_name, fields, expected) => {
    expect(refusal(fields)).toBe(expected);
  });

  it('sends a cancelled ticket', () => {
    expect(payload({ status: 'batel', cancelReason: 'r' })).toMatchObject({ status: 'batel', cancelReason: 'r' });
  });

  it.each<[string, boolean]>([
    ['2024-03-01T08:00:00.000Z', true],
    ['2024-03-01T08:00:00Z', true],
    ['2024-03-01T08:00:00.1234567-04:00', true],
    ['2024-02-29T00:00:00Z', true],
    ['2023-02-29T00:00:00Z', false],
    ['2024-13-01T00:00:00Z', false],
    ['2024-03-01T24:00:00Z', false],
    ['2024-03-01T08:00:00', false],
    ['2024-03-01 08:00:00Z', false],
    ['2024-03-01T08:00:00.Z', false],
    ['2024-03-01T08:00:00+3:30', false],
  ])('instant %s is valid: %s', (text, expected) => {
    expect(isValidInstant(text)).toBe(expected);
  });
});
