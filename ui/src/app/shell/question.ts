import { Injectable, signal } from '@angular/core';

/** A yes/no question waiting for the operator's answer. */
export interface OpenQuestion {
  readonly message: string;
  readonly answer: (yes: boolean) => void;
}

/**
 * The shell's yes/no questions: `ask` shows one in the shell's dialog and resolves with the answer.
 * A question asked while another is open answers the earlier one "no".
 */
@Injectable({ providedIn: 'root' })
export class ShellQuestion {
  private readonly openValue = signal<OpenQuestion | null>(null);
  readonly open = this.openValue.asReadonly();

  ask(message: string): Promise<boolean> {
    this.openValue()?.answer(false);
    return new Promise<boolean>((resolve) => {
      const question: OpenQuestion = {
        message,
        answer: (yes) => {
          if (this.openValue() === question) this.openValue.set(null);
          resolve(yes);
        },
      };
      this.openValue.set(question);
    });
  }
}
