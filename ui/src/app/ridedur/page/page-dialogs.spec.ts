import { openTicket } from '../../../testing/ticket-fixtures';
import { PageDialogs } from './page-dialogs';
import * as T from './texts';

describe('PageDialogs', () => {
  let dialogs: PageDialogs;

  beforeEach(() => {
    dialogs = new PageDialogs();
  });

  it('closes the confirmation before its action runs, so the action may open the next dialog; cancelling runs nothing', () => {
    const seen: unknown[] = [];
    dialogs.ask('t', 'm', 'c', () => {
      seen.push(dialogs.confirm());
      dialogs.openManualDialog(1, null);
    });
    dialogs.confirmAccepted();
    expect(seen).toEqual([null]);
    expect(dialogs.manualDialog()).toEqual({ step: 1, clientUuid: null });

    const run = vi.fn();
    dialogs.ask('t', 'm', 'c', run);
    dialogs.confirmCancelled();
    dialogs.confirmAccepted();
    expect(run).not.toHaveBeenCalled();
  });

  it.each<[string, (d: PageDialogs) => void, boolean, boolean]>([
    ['none', () => undefined, false, false],
    ['the confirmation', (d) => d.ask('t', 'm', 'c', () => undefined), true, false],
    ['the cancel-reason dialog', (d) => d.openCancel(openTicket(), false), true, true],
    ['the manual-weight dialog', (d) => d.openManualDialog(2, 'id'), true, true],
  ])('with %s open, any dialog open is %s and a field dialog open is %s', (_name, open, any, form) => {
    open(dialogs);
    expect(dialogs.open()).toBe(any);
    expect(dialogs.formOpen()).toBe(form);
  });

  it('opens each field dialog with an empty field, titled for the form or the today list', () => {
    dialogs.openCancel(null, false);
    expect(dialogs.reasonDialog()).toBeNull();
    dialogs.openCancel(openTicket(), false);
    dialogs.typeReason('x');
    dialogs.closeReasonDialog();
    dialogs.openCancel(openTicket(), true);
    expect(dialogs.reason()).toBe('');
    expect(dialogs.reasonDialog()).toEqual({ clientUuid: openTicket().clientUuid, shomare: 'APP-1', title: T.kCancelLocalTitle + 'APP-1' });

    dialogs.openManualDialog(1, null);
    dialogs.typeManualKg('500');
    dialogs.closeManualDialog();
    dialogs.openManualDialog(2, 'id');
    expect(dialogs.manualKg()).toBe('');
  });
});
