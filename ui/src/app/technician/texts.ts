// The technician page's texts, byte for byte as the system shows them.

/** "/config" failed. */
export const kConfigFailed = 'ارتباط با سرویس باسکول برقرار نشد. وضعیت سرویس را بالای صفحه ببینید یا برنامه را دوباره باز کنید.';

/** "/ports" failed. */
export const kPortsFailed = 'خواندن پورتها ناموفق بود.';

/** "/sniff" failed. */
export const kSniffFailed = 'شنود فریمها در دسترس نیست.';

/** The multiplier, in its number message. */
export const kMultiplierLabel = 'ضریب تبدیل به کیلو';

/** The decimals, in its number message. */
export const kDecimalsLabel = 'تعداد اعشار';

/** The stable count, in its number message. */
export const kStableCountLabel = 'تعداد پایداری';

/** The tolerance, in its number message. */
export const kToleranceLabel = 'تلورانس پایداری (کیلو)';

/** The stability window, in its number message. */
export const kWindowLabel = 'پنجرهٔ پایداری (میلیثانیه)';

/** The number message: "must". */
export const kMust = 'باید';

/** The number message: "a whole number". */
export const kWholeNumber = 'عدد صحیح';

/** The number message: "a number". */
export const kNumber = 'عدد';

/** The number message: "be". */
export const kBe = 'باشد.';

/** An empty test input. */
export const kEmptyTestInput = 'متن یا هگز فریم را وارد کنید.';

/** Bad hexadecimal test input. */
export const kBadHex = 'هگز نامعتبر است: فقط ارقام ۰-۹ و A-F و تعداد زوج کاراکتر.';

/** No answer from the agent. */
export const kNoAnswer = 'ارتباط با سرویس باسکول برقرار نشد.';

/** Saving in demo mode. */
export const kDemoNoSave = 'در حالت آزمایشی تنظیمات پروتکل ذخیره نمیشود';

/** The profile saved. */
export const kProfileSaved = 'پروفایل روی سرویس باسکول ذخیره و اعمال شد.';

/** The page title. */
export const kTitle = 'تنظیم پروتکل باسکول';

/** The page explanation. */
export const kExplanation = 'ابتدا فریمهای خام دریافتی از باسکول را در «شنود فریمها» ببینید، یک پیشتنظیم انتخاب یا فیلدها را دستی تنظیم کنید، فریم نمونه را در «آزمون تحلیل» امتحان کنید و در پایان «ذخیره» بزنید. ذخیره روی سرویس باسکول همین رایانه اعمال میشود.';

/** The link to the weighing page. */
export const kBackLink = 'بازگشت به باسکول';

/** The current connection card. */
export const kCurrentCard = 'اتصال فعلی';

/** The connection kind. */
export const kTransportLabel = 'نوع اتصال';

/** A network scale. */
export const kTcpTransport = 'شبکه (TCP)';

/** A serial scale. */
export const kSerialTransport = 'سریال';

/** The network address. */
export const kAddressLabel = 'آدرس';

/** The serial port. */
export const kPortLabel = 'پورت';

/** The current profile. */
export const kCurrentProfileLabel = 'پروفایل فعلی';

/** The agent does not answer. */
export const kOffline = 'سرویس باسکول در دسترس نیست.';

/** While the configuration is read. */
export const kReading = 'در حال خواندن…';

/** The serial ports heading. */
export const kPortsHeading = 'پورتهای سریال';

/** No port listed. */
export const kNoPorts = 'پورتی یافت نشد.';

/** Reloads the configuration, ports and presets. */
export const kReloadButton = 'بازخوانی';

/** The profile card. */
export const kProfileCard = 'پروفایل پروتکل';

/** The preset choice. */
export const kPresetLabel = 'پیشتنظیم';

/** The empty preset entry. */
export const kNoPresetChoice = '— انتخاب پیشتنظیم —';

/** The profile name field. */
export const kNameLabel = 'نام';

/** The terminator field. */
export const kTerminatorLabel = 'پایاندهندهٔ فریم (مثل \\r\\n یا \\x03)';

/** The frame pattern field. */
export const kFrameRegexLabel = 'الگوی فریم (regex، با گروه (?P<w>…) برای وزن و اختیاری (?P<s>…) برای پایداری)';

/** The stable value field. */
export const kStableValueLabel = 'مقدار پایدار (گروه s)';

/** The multiplier field. */
export const kMultiplierField = 'ضریب تبدیل به کیلو';

/** The decimals field. */
export const kDecimalsField = 'تعداد اعشار';

/** The stable count field. */
export const kStableCountField = 'تعداد پایداری (۱ تا ۱۰۰)';

/** The tolerance field. */
export const kToleranceField = 'تلورانس پایداری (کیلو)';

/** The stability window field. */
export const kWindowField = 'پنجرهٔ پایداری (۰ تا ۱۰۰۰۰ میلیثانیه)';

/** Saves the profile on the agent. */
export const kSaveButton = 'ذخیره روی سرویس باسکول';

/** The test card. */
export const kTestCard = 'آزمون تحلیل';

/** Text input. */
export const kTextMode = 'متن';

/** Hexadecimal input. */
export const kHexMode = 'هگز';

/** The test input placeholder. */
export const kTestPlaceholder = 'مثال: ST,GS,+0012340kg\\r\\n';

/** The text mode hint, first part. */
export const kTextHintHead = 'در حالت متن،';

/** The text mode hint, after the escapes. */
export const kTextHintMiddle = 'بهصورت نویسهٔ کنترلی خوانده میشوند؛ برای یک بکاسلش واقعی';

/** The text mode hint, after the doubled backslash. */
export const kTextHintTail = 'بنویسید.';

/** Tests the form profile. */
export const kTestButton = 'آزمون با پروفایل فرم';

/** Before the tested weight. */
export const kWeightLabel = 'وزن:';

/** After the tested weight. */
export const kKgDash = 'کیلوگرم —';

/** A stable result. */
export const kStable = 'پایدار';

/** An unstable result. */
export const kUnstable = 'ناپایدار';

/** The sniff card. */
export const kSniffCard = 'شنود فریمها (هر ثانیه)';

/** The time column. */
export const kTimeColumn = 'زمان';

/** The result column. */
export const kResultColumn = 'نتیجه';

/** The test column. */
export const kTestColumn = 'آزمون';

/** A frame that parsed. */
export const kParsed = 'تحلیل شد';

/** A frame that did not parse. */
export const kNotParsed = 'تحلیل نشد';

/** Copies a frame to the test. */
export const kToTestButton = 'به آزمون';

/** No frames yet. */
export const kNoFrames = 'هنوز فریمی دریافت نشده است.';
