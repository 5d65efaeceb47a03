import { Injectable, computed, inject, signal } from '@angular/core';

import { LocalStore } from '../../store/local-store';
import type { CustomerRow, KalaRow, RidedurKalaTanzimRow, RidedurKhodroRow, RidedurMaghsadRow, RidedurTanzimat } from '../../store/rows';
import type { Barname } from '../../tickets/barname';
import { MandeInfo, kalaTanzimByKala } from '../form/form-rules';
import { yardCustomerLabel } from '../yard/yard-rules';
import { reportFailure } from './operation-runner';

/**
 * The stored reference data the weighing page reads: customers, goods with their weighbridge
 * settings, delivery places and the weighbridge settings, and the vehicle of the plate in focus and
 * the balance of the ticket's customer. Each read drops an answer overtaken by a newer read of the
 * same kind.
 */
@Injectable()
export class PageReference {
  private readonly store = inject(LocalStore);

  private readonly customersValue = signal<readonly CustomerRow[]>([]);
  private readonly kalaAllValue = signal<readonly KalaRow[]>([]);
  private readonly kalaTanzimValue = signal<ReadonlyMap<string, RidedurKalaTanzimRow>>(new Map());
  private readonly maghsadValue = signal<readonly RidedurMaghsadRow[]>([]);
  private readonly tanzimatValue = signal<RidedurTanzimat | null>(null);
  private readonly loaded = signal(false);
  private readonly khodroValue = signal<RidedurKhodroRow | null>(null);
  private readonly mandeValue = signal<MandeInfo | null>(null);
  private referenceLookup = 0;
  private khodroLookup = 0;
  private mandeLookup = 0;

  readonly customers = this.customersValue.asReadonly();
  readonly kalaAll = this.kalaAllValue.asReadonly();
  readonly kalaTanzim = this.kalaTanzimValue.asReadonly();
  readonly maghsad = this.maghsadValue.asReadonly();
  readonly tanzimat = this.tanzimatValue.asReadonly();
  readonly khodro = this.khodroValue.asReadonly();
  readonly mande = this.mandeValue.asReadonly();

  /** Whether the warning line for missing weighbridge settings shows. */
  readonly noSettings = computed(() => this.loaded() && this.tanzimatValue() === null);
  /** The walk-in customer's id, or null. */
  readonly naghdiId = computed(() => this.tanzimatValue()?.moshtariNaghdiId ?? null);

  /** A customer's name; empty for an empty id or one not among the customers. */
  readonly customerName = (id: string | null | undefined): string => {
    if (!id) return '';
    return this.customersValue().find((c) => c.id === id)?.name ?? '';
  };

  /** The customer label of a yard row. */
  readonly yardCustomerName = (t: Barname): string => yardCustomerLabel(t, this.customerName, this.naghdiId());

  /** Reads the reference data again, all at once. */
  async load(): Promise<void> {
    const lookup = ++this.referenceLookup;
    try {
      const [customers, kala, tanzim, maghsad, tanzimat] = await Promise.all([
        this.store.listCustomer(),
        this.store.listKala(),
        this.store.listRidedurKalaTanzim(),
        this.store.listRidedurMaghsad(),
        this.store.getRidedurTanzimat(),
      ]);
      if (lookup !== this.referenceLookup) return;
      this.customersValue.set(customers.filter((c) => typeof c.id === 'string' && c.id !== '' && c.deleted !== true));
      this.kalaAllValue.set(kala);
      this.kalaTanzimValue.set(kalaTanzimByKala(tanzim));
      this.maghsadValue.set(maghsad.filter((m) => m.deleted !== true));
      this.tanzimatValue.set(tanzimat);
      this.loaded.set(true);
    } catch (failure) {
      reportFailure(failure);
    }
  }

  /** Reads the stored vehicle of a normal plate; none for an empty plate or a deleted vehicle. */
  lookUpKhodro(plate: string): void {
    const lookup = ++this.khodroLookup;
    if (plate === '') {
      this.khodroValue.set(null);
      return;
    }
    this.store.getRidedurKhodroByPlaque(plate).then(
      (row) => {
        if (lookup === this.khodroLookup) this.khodroValue.set(row !== null && row.deleted !== true ? row : null);
      },
      (failure) => reportFailure(failure),
    );
  }

  /** Reads the stored balance of a customer; none without a customer and for the walk-in customer. */
  lookUpMande(moshtariId: string | null): void {
    const lookup = ++this.mandeLookup;
    void (async () => {
      const tanzimat = await this.store.getRidedurTanzimat();
      let mande: MandeInfo | null = null;
      if (moshtariId && moshtariId !== (tanzimat?.moshtariNaghdiId ?? null)) {
        const customer = await this.store.getCustomer(moshtariId);
        if (customer !== null && customer.mande !== null && customer.mande !== undefined) {
          mande = { mande: customer.mande, asOf: customer.mandeAt ?? null };
        }
      }
      if (lookup === this.mandeLookup) this.mandeValue.set(mande);
    })().catch((failure) => reportFailure(failure));
  }
}
