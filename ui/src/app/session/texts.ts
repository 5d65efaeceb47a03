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

// The login and company pages.

/** The login card's title. */
export const kLoginTitle = 'ورود به کستو باسکول';

/** The user name field. */
export const kUsernameLabel = 'نام کاربری';

/** The password field. */
export const kPasswordLabel = 'رمز عبور';

/** The captcha field and the image's alternative text. */
export const kCaptchaLabel = 'کد امنیتی';

/** The accessible label of the new-captcha button. */
export const kNewCaptchaLabel = 'کد جدید';

/** The new-captcha button. */
export const kNewCaptchaButton = '↻';

/** The submit button while a login runs. */
export const kLoggingIn = 'در حال ورود…';

/** The submit button. */
export const kLoginButton = 'ورود';

/** The link to the settings page. */
export const kSettingsLink = 'تنظیمات (آدرس سرور)';

/** Between the two links. */
export const kLinkSeparator = ' · ';

/** The link to the help page. */
export const kHelpLink = 'راهنما';

/** A 401 answer to anything but the login. */
export const kExpiredText = 'نشست شما منقضی شده است؛ دوباره وارد شوید.';

/** No answer from the server. */
export const kNetworkText = 'اتصال به سرور برقرار نشد. اینترنت را بررسی کنید.';

/** A 400 or 401 answer without a server text. */
export const kCredentialsText = 'نام کاربری، رمز عبور یا کد امنیتی نادرست است.';

/** Any other failure. */
export const kLoginFailedText = 'ورود انجام نشد.';

/** The company card's title. */
export const kCompanyTitle = 'انتخاب شرکت و سال مالی';

/** While the company list is fetched. */
export const kCompaniesLoading = 'در حال دریافت فهرست شرکتها…';

/** A user without an enabled company. */
export const kNoCompanies = 'شرکتی برای این کاربر فعال نیست.';

/** The company list. */
export const kCompanyLabel = 'شرکت';

/** The company list's empty entry. */
export const kChoosePlaceholder = '— انتخاب کنید —';

/** The fiscal-year list. */
export const kYearLabel = 'سال مالی';

/** The submit button while busy. */
export const kPleaseWait = 'لطفاً صبر کنید…';

/** The submit button. */
export const kContinue = 'ادامه';
