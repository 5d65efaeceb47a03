// Texts of the agent link: reading refusals, agent process states and hardware checks, kept byte for byte.

// Reading rule.
/** Scale health text that means connected. */
export const kHealthConnected = "متصل";
/** Scale health text used when the agent gives none. */
export const kHealthDisconnected = "اتصال به باسکول برقرار نیست";
export const kAgentUnavailable = "سرویس باسکول در دسترس نیست";
export const kNoWeight = "وزنی دریافت نشده";
export const kStaleReading = "داده باسکول قدیمی است";
export const kNotStable = "وزن هنوز پایدار نشده";
/** The agent's health text for a frame format it does not recognise. */
export const kHealthBadFormat = "قالب داده باسکول شناخته نشد";

// Agent process and demo mode.
export const kDefaultDemoPlate = "12ب34567";
export const kDemoBannerText = "حالت آزمایشی — هیچ بارنامهای به سرور ارسال نمیشود";
export const kBrowserMessage = "سرویس باسکول فقط در برنامهٔ دسکتاپ اجرا میشود";
export const kForeignMessage = "از سرویس باسکول نصبشده روی این رایانه استفاده میشود";
export const kBlockedMessage = "سرویس باسکول قبلی متوقف نشد؛ برنامه را ببندید و دوباره باز کنید";
export const kStartFailedPrefix = "اجرای سرویس باسکول ناموفق بود: ";
export const kAgentStopped = "سرویس باسکول متوقف شد";
export const kExitCodePrefix = " (کد ";
export const kAgentErrorPrefix = "سرویس باسکول خطا داد: ";
export const kDemoStartFailed = "اجرای حالت آزمایشی ناموفق بود";
export const kLeaveDemoQuestionTail = "بارنامهٔ آزمایشی حذف میشود و به سرور ارسال نمیشود. از حالت آزمایشی خارج میشوید؟";

// Hardware settings and their checks.
export const kDefaultScaleName = "باسکول اصلی";
export const kDemoScaleName = "باسکول آزمایشی";
export const kProfileRequired = "پروفایل باسکول را انتخاب کنید";
export const kBaudInvalid = "سرعت پورت (baud) باید عدد مثبت باشد";
export const kTcpAddrInvalid = "آدرس باسکول شبکهای باید به شکل IP:پورت باشد (مثلاً 192.168.1.50:4001)";
export const kPlateListenInvalid = "نشانی دریافت پلاک باید به شکل IP:پورت باشد (مثلاً 0.0.0.0:7791)";
export const kPlateCredentialRequired = "برای دریافت پلاک، توکن (حداقل ۱۶ نویسه) یا آیپی مجاز دوربین لازم است";
export const kPlateTokenTooShort = "توکن پلاک باید حداقل ۱۶ نویسه باشد";
export const kAllowedIpInvalidPrefix = "آیپی مجاز «";
export const kAllowedIpInvalidSuffix = "» معتبر نیست (آیپی یا بازه مثل 192.168.1.0/24)";
export const kPollUrlInvalid = "آدرس دوربین پلاک باید آدرس http/https معتبر باشد";
export const kPlateFieldRequired = "نام فیلد پلاک در پاسخ دوربین الزامی است";
export const kPollIntervalTooShort = "فاصلهٔ پرسش از دوربین باید حداقل ۲۰۰ میلیثانیه باشد";
export const kArabicComma = "،";
