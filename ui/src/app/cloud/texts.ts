// The cloud access texts the operator sees, byte for byte as the system shows them.

/** The operator lacks the weighbridge app permission in the web panel. */
export const kBootstrapDeniedText = 'دسترسی «استفاده از اپ باسکول» را در پنل ندارید';

/** The server's own text for a refused resource, which the bootstrap denial replaces. */
export const kServerAccessDeniedText = 'دسترسی به منبع درخواستی مجاز نیست.';
