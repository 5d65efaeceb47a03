// Texts of the application shell: header, navigation and banners, kept byte for byte.

// Banners.
export const kLeaveDemoButton = 'خروج از حالت آزمایشی';
export const kExpiredText = 'نشست شما منقضی شده است؛ کار محلی ادامه دارد و ارسال به سرور متوقف است.';
export const kLoginAgainLink = 'ورود دوباره';

// Header.
export const kProductName = 'کستو باسکول';
export const kCompanySeparator = ' · ';
export const kOfflineBadge = 'آفلاین';
export const kNavRidedur = 'باسکول';
export const kNavTechnician = 'تکنسین';
export const kNavSettings = 'تنظیمات';
export const kNavHelp = 'راهنما';
export const kNewVersionPrefix = 'نسخهٔ تازه';
export const kLightThemeLabel = 'تم روشن';
export const kDarkThemeLabel = 'تم تیره';
export const kLogoutButton = 'خروج';
