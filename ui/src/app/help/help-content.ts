/** One section of the operator's guide; the page shows the parts it has, in this order. */
export interface HelpSection {
  /** The anchor name: the section's element is "help-" + id. */
  readonly id: string;
  readonly title: string;
  readonly intro?: string;
  readonly steps?: readonly string[];
  readonly items?: readonly string[];
  readonly tip?: string;
  readonly warning?: string;
}

/** A row of the shortcut table. */
export interface Shortcut {
  readonly key: string;
  readonly text: string;
}

/** The anchor prefix of every card on the page. */
export const kAnchorPrefix = 'help-';

/** The shortcut card's id (its anchor is "help-keys"). */
export const kKeysId = 'keys';
