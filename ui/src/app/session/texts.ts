// The session's refusal texts, byte for byte as the system shows them.

/** A different user logs in while the previous user's tickets are unsent. */
export const kLoginRefusalText = 'ابتدا بارنامههای ارسالنشدهٔ کاربر قبلی را ارسال کنید';

/** Logging out while tickets are unsent. */
export const kLogoutRefusalText = 'بارنامههای ارسالنشده وجود دارد. پیش از خروج، اتصال به سرور را برقرار کنید تا ارسال شوند یا بارنامههای ردشده را اصلاح یا ابطال محلی کنید.';

/** Choosing another company while the current one's tickets are unsent. */
export const kUnsentSwitchRefusalText = 'بارنامههای ارسالنشدهٔ شرکت فعلی وجود دارد. پیش از تغییر شرکت یا کاربر، آنها را ارسال، اصلاح یا ابطال محلی کنید.';

/** Choosing another company while open tickets wait in the yard. */
export const kOpenSwitchRefusalText = 'بارنامهٔ باز در محوطه وجود دارد. پیش از تغییر شرکت یا کاربر، بارنامههای باز را نهایی یا ابطال کنید.';

/** A login answer without a token. */
export const kBadLoginAnswerText = 'پاسخ ورود نامعتبر است';
