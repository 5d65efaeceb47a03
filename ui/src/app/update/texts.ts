// The update service's Persian texts, copied byte for byte; nothing else in the interface spells them.

/** The start of the shell's link to the settings page while a newer version is available; the version follows. */
export const kNewVersionPrefix = 'نسخهٔ تازه ';

/** A check on a desktop program whose platform has no automatic update. */
export const kUpdatePlatformOnly = 'بهروزرسانی خودکار فقط در نسخهٔ ویندوز است (این نسخهٔ مک برای آزمایش است).';

/** The feed is missing or is not a feed: nothing published yet. */
export const kUpdateNotPublished = 'هنوز نسخهای روی سرور منتشر نشده است (فایل latest.json پیدا نشد).';

/** The update server cannot be reached. */
export const kUpdateServerUnreachable = 'سرور بهروزرسانی در دسترس نیست؛ اتصال اینترنت را بررسی کنید.';

/** Any failed install, whatever the cause (the cause goes to the console). */
export const kUpdateInstallFailed = 'نصب نسخهٔ تازه انجام نشد؛ اتصال اینترنت را بررسی و دوباره تلاش کنید.';
