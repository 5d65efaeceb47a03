// The settings page's texts, byte for byte as the system shows them.

/** The camera maker "auto". */
export const kAutoVendorLabel = 'خودکار (همه)';

/** The camera maker "generic". */
export const kGenericVendorLabel = 'عمومی (JSON / فرم)';

/** The light theme. */
export const kThemeLight = 'روشن';

/** The dark theme. */
export const kThemeDark = 'تیره';

/** The theme that follows the operating system. */
export const kThemeSystem = 'مطابق سیستم';

/** Agent state "off" (and "blocked"). */
export const kStateOff = 'متوقف';

/** Agent state "browser". */
export const kStateBrowser = 'فقط در برنامهٔ دسکتاپ';

/** Agent state "starting". */
export const kStateStarting = 'در حال اجرا…';

/** Agent state "running" (and "reused"). */
export const kStateRunning = 'در حال اجرا';

/** Agent state "foreign". */
export const kStateForeign = 'سرویس ویندوز';

/** Agent state "failed". */
export const kStateFailed = 'خطا';

/** A server address that is not an absolute http or https address. */
export const kServerUrlInvalid = 'آدرس سرور باید با http:// یا https:// شروع شود';

/** The page heading. */
export const kPageTitle = 'تنظیمات';

/** The server card. */
export const kServerCard = 'سرور';

/** The server field. */
export const kServerLabel = 'آدرس سرور';

/** Before the default address under the server field. */
export const kServerHintHead = 'خالی = سرور پیشفرض (';

/** After the hint while logged in. */
export const kServerLoggedInHint = ' برای تغییر سرور ابتدا از حساب خارج شوید. ';

/** The server save button. */
export const kSaveServerButton = 'ذخیرهٔ آدرس سرور';

/** The scale and camera card. */
export const kHardwareCard = 'باسکول و دوربین پلاک';

/** Before the agent state label. */
export const kAgentStatePrefix = 'وضعیت سرویس باسکول: ';

/** While a foreign agent serves the scale. */
export const kForeignNote = 'سرویس باسکول نصبشده روی این رایانه استفاده میشود؛ این تنظیمات روی آن اثری ندارد.';

/** The scale name field. */
export const kScaleNameLabel = 'نام باسکول';

/** The connection choice. */
export const kTransportLabel = 'نوع اتصال';

/** The serial connection. */
export const kSerialChoice = ' سریال (COM)';

/** The network connection. */
export const kTcpChoice = ' شبکه (TCP)';

/** The port list. */
export const kPortLabel = 'پورت';

/** The port list entry for no port. */
export const kNoPortChoice = '— انتخاب پورت —';

/** The baud rate list. */
export const kBaudLabel = 'سرعت (baud)';

/** The data bits list. */
export const kDataBitsLabel = 'بیت داده';

/** The parity list. */
export const kParityLabel = 'توازن (parity)';

/** The stop bits list. */
export const kStopBitsLabel = 'بیت توقف';

/** The network address field. */
export const kTcpAddrLabel = 'آدرس باسکول (IP:پورت)';

/** The frame preset list. */
export const kPresetLabel = 'پیشتنظیم پروتکل';

/** Under the preset list. */
export const kPortsNote = 'پورتها را سرویس باسکول میخواند؛ بدون پورت، باسکول غیرفعال میماند. تغییر پیشتنظیم، پروفایلی را که در صفحهٔ تکنسین ذخیره شده جایگزین میکند.';

/** Reloads the ports and presets. */
export const kReloadPortsButton = 'بازخوانی پورتها';

/** The camera sub-heading. */
export const kCameraHeading = 'دوربین پلاک';

/** The camera mode. */
export const kPlateModeLabel = 'حالت';

/** Camera mode "off". */
export const kPlateModeOff = 'خاموش';

/** Camera mode "push". */
export const kPlateModePush = 'دوربین پلاک را میفرستد (push)';

/** Camera mode "poll". */
export const kPlateModePoll = 'پرسش از دوربین (poll)';

/** The push receiver address. */
export const kPlateListenLabel = 'نشانی دریافت (IP:پورت)';

/** The camera token. */
export const kPlateTokenLabel = 'توکن دوربین (حداقل ۱۶ نویسه)';

/** Makes a fresh token. */
export const kMakeTokenButton = 'ساخت توکن';

/** The addresses allowed without a token. */
export const kAllowedIpsLabel = 'آیپیهای مجاز بدون توکن (با ویرگول یا خط جدا)';

/** The camera maker. */
export const kVendorLabel = 'سازندهٔ دوربین';

/** The camera poll address. */
export const kPollUrlLabel = 'آدرس دوربین (http/https)';

/** The poll interval. */
export const kPollIntervalLabel = 'فاصلهٔ پرسش (میلیثانیه)';

/** The plate field of the poll answer. */
export const kPlateFieldLabel = 'فیلد پلاک در پاسخ';

/** Saves the hardware settings and restarts the agent. */
export const kSaveHardwareButton = ' ذخیره و راهاندازی دوبارهٔ سرویس باسکول ';

/** The printers card. */
export const kPrintersCard = 'چاپگرها';

/** Outside the desktop program. */
export const kBrowserPrintNote = 'انتخاب چاپگر فقط در برنامهٔ نصبشده است؛ اینجا قبض با پنجرهٔ چاپ مرورگر چاپ میشود.';

/** The receipt printer list. */
export const kReceiptPrinterLabel = 'چاپگر رسید (قبض حرارتی)';

/** The default printer entry. */
export const kDefaultPrinterChoice = 'چاپگر پیشفرض ویندوز';

/** The roll width list. */
export const kReceiptWidthLabel = 'عرض رول رسید';

/** 80 mm. */
export const kWidth80 = '۸۰ میلیمتر';

/** 58 mm. */
export const kWidth58 = '۵۸ میلیمتر';

/** The sheet printer list. */
export const kSheetPrinterLabel = 'چاپگر برگه (قبض A5/A4)';

/** Under the printer lists. */
export const kTemplateNote = 'قالب قبض (A5، A4 یا حرارتی) در پنل وب ← تنظیمات باسکول تعیین میشود. قبض A5/A4 هرگز روی چاپگر رسید نمیرود.';

/** The demo card. */
export const kDemoCard = 'حالت آزمایشی';

/** What demo mode does. */
export const kDemoExplanation = ' در حالت آزمایشی، باسکول و دوربین پلاک شبیهسازی میشوند و بارنامهها فقط روی همین رایانه میمانند؛ هیچ بارنامهای به سرور ارسال نمیشود. با خروج، بارنامههای آزمایشی حذف میشوند. ';

/** Leaves demo mode. */
export const kLeaveDemoButton = 'خروج از حالت آزمایشی';

/** Enters demo mode. */
export const kEnterDemoButton = 'ورود به حالت آزمایشی';

/** The look card. */
export const kThemeCard = 'ظاهر برنامه';

/** The theme radio group. */
export const kThemeGroupLabel = 'تم برنامه';

/** Under the theme choices. */
export const kThemeNote = 'برای سالن روشن یا نور زیاد «روشن» را انتخاب کنید. «مطابق سیستم» از تنظیم ویندوز پیروی میکند. این انتخاب برای همین رایانه ذخیره میشود.';

/** The version card. */
export const kVersionCard = 'نسخهٔ برنامه';

/** Checks for an update. */
export const kCheckUpdateButton = 'بررسی بهروزرسانی';

/** The install button, before the version. */
export const kInstallHead = ' نصب نسخهٔ ';

/** The install button, after the version. */
export const kInstallTail = ' و راهاندازی دوباره ';

/** The link to the help page. */
export const kHelpLink = 'راهنمای کستو باسکول';

/** The link to the login page. */
export const kBackToLoginLink = 'بازگشت به ورود';

/** A card that needs a login. */
export const kLockedLoggedOut = 'پس از ورود در دسترس است.';

/** A card that needs the device settings permission. */
export const kLockedNoPermission = 'این بخش دسترسی «تنظیمات دستگاه باسکول» میخواهد؛ از مدیر بخواهید آن را برای نقش شما فعال کند.';

/** Hardware settings saved in demo mode. */
export const kSavedInDemo = 'تنظیمات ذخیره شد؛ پس از خروج از حالت آزمایشی اعمال میشود.';

/** Hardware settings saved and the agent restarted. */
export const kSavedAndRestarted = 'تنظیمات ذخیره شد و سرویس باسکول دوباره راهاندازی شد.';

/** A failed save without a message. */
export const kSaveFailed = 'ذخیرهٔ تنظیمات ناموفق بود';

/** Before the saved address. */
export const kServerSavedHead = 'سرور ';

/** After the saved address. */
export const kServerSavedTail = ' ذخیره شد.';

/** The empty address saved. */
export const kServerDefaultUsed = 'سرور پیشفرض استفاده میشود.';

/** While an update check runs. */
export const kChecking = 'در حال بررسی…';

/** Before the check result. */
export const kCheckResultPrefix = 'بررسی نسخه: ';

/** An update was found. */
export const kUpdateFound = 'نسخهٔ تازه پیدا شد.';

/** No update. */
export const kUpToDate = 'برنامه بهروز است.';
