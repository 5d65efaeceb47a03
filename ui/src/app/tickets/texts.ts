// Texts of the ticket area: operator messages, labels and plate words, kept byte for byte.

export const kInvalidAmount = "مبلغ نامعتبر است";
export const kInvalidWholeNumber = "عدد صحیح نامعتبر است";
export const kInvalidWeight = "وزن نامعتبر است";
export const kNegativeWeight = "وزن نمیتواند منفی باشد";
export const kNegativeAmounts = "مبالغ و درصدها نمیتوانند منفی باشند";
export const kDiscountPercentOver100 = "درصد تخفیف نمیتواند بیشتر از ۱۰۰ باشد";
export const kSecondWeightRequired = "وزن دوم الزامی است";
export const kReferenceEmptyWeightRequired = "وزن خالی مرجع الزامی است";
export const kInvalidMethod = "روش توزین نامعتبر است";
export const kNetWeightNotPositive = "وزن خالص باید بیشتر از صفر باشد";
export const kDensityRequired = "چگالی برای واحد متر مکعب الزامی است";
export const kInvalidUnit = "واحد نامعتبر است";
export const kDiscountOverGoodsAmount = "مبلغ تخفیف نمیتواند بیشتر از مبلغ کالا باشد";
export const kNegativeReceivedOrPaid = "مبلغ دریافتی و پرداختی نمیتواند منفی باشد";
export const kDutiesMustBeZero = "عوارض در نرخ مالیات بر ارزش افزوده منظور میشود؛ مقدار عوارض باید صفر باشد";
export const kRialAmountsMustBeWhole = "مبالغ ریالی بارنامه باید عدد صحیح (بدون اعشار) باشند: ";
export const kLabelSeparator = "، ";

// Labels of the rial amounts named by the whole-rial rule, in the order they are checked.
export const kRialAmountLabels = {
  mablaghVahed: "نرخ واحد",
  takhfif: "مبلغ تخفیف",
  haghTozin: "حق توزین",
  kerayehMoshtari: "کرایه مشتری",
  daryafti: "دریافتی",
  pardakhtiKamyon: "پرداختی به کامیون",
} as const;

// The plate letter alef in its three-letter form, the form normal plate texts use.
export const kAlef = "الف";

// The word for Iran, written on plates beside the region code.
export const kIran = "ایران";

// The single plate letters; alef and alef with madda are written as kAlef in normal texts.
export const kPlateLetters: readonly string[] = [
  "ا", // U+0627
  "آ", // U+0622
  "ب", // U+0628
  "پ", // U+067E
  "ت", // U+062A
  "ث", // U+062B
  "ج", // U+062C
  "د", // U+062F
  "ز", // U+0632
  "س", // U+0633
  "ش", // U+0634
  "ص", // U+0635
  "ط", // U+0637
  "ع", // U+0639
  "ف", // U+0641
  "ق", // U+0642
  "ک", // U+06A9
  "گ", // U+06AF
  "ل", // U+0644
  "م", // U+0645
  "ن", // U+0646
  "و", // U+0648
  "ه", // U+0647
  "ی", // U+06CC
  "ژ", // U+0698
];

// Latin keys typed for plate letters (lower case); two-letter keys are tried first.
export const kLatinPlateKeys: Readonly<Record<string, string>> = {
  sh: "ش",
  ss: "ص",
  tt: "ط",
  a: "الف",
  b: "ب",
  p: "پ",
  t: "ت",
  j: "ج",
  d: "د",
  z: "ز",
  s: "س",
  e: "ع",
  f: "ف",
  q: "ق",
  k: "ک",
  g: "گ",
  l: "ل",
  m: "م",
  n: "ن",
  v: "و",
  h: "ه",
  y: "ی",
};

// Refusals of the ticket transitions and checks.
export const kSyncedLocked = "ابطال/اصلاح بارنامه همگامشده فقط از پنل وب";
export const kCancelledLocked = "این بارنامه باطل شده است";
export const kFinalLocked = "این بارنامه هنوز ارسال نشده؛ برای اصلاح بازگشایی کنید";
export const kPlateConfidenceRange = "اطمینان پلاک باید بین ۰ تا ۱۰۰ باشد";
export const kInvalidPlateEvent = "رویداد پلاک نامعتبر است (متن پلاک حداکثر ۶۴ نویسه و زمان الزامی)";
export const kOneWeighingNeedsVehicle = "توزین تکمرحلهای بدون خودرو ممکن نیست";
export const kNoActiveReferenceEmptyWeight = "این خودرو وزن خالی مرجع فعال ندارد";
export const kReferenceEmptyWeightExpired = "وزن خالی مرجع این خودرو منقضی شده است";
export const kNoCashCustomer = "مشتری نقدی در تنظیمات باسکول تعیین نشده است";
export const kNoManualWeightPermission = "این اپراتور اجازهٔ ثبت دستی وزن را ندارد";
export const kScaleWeightWithoutRawReading = "وزن باسکول بدون رکورد خام دستگاه پذیرفته نیست";
export const kWeightMustBeWholeKg = "وزن باید عدد صحیح کیلوگرم باشد";
export const kOneWeighingHasNoSecond = "توزین تکمرحلهای وزن دوم ندارد";
export const kFirstWeighingFirst = "ابتدا وزن اول را ثبت کنید";
export const kNetWeightZero = "وزن خالص صفر است";
export const kGoodsSettingMissing = "تنظیمات باسکولِ این کالا ثبت نشده است";
export const kNoPricePermission = "این اپراتور اجازهٔ تغییر نرخ را ندارد";
export const kFirstWeighingRequired = "تاریخ بارنامه و زمان وزن اول الزامی است";
export const kGoodsRequired = "کالای بارنامه الزامی است";
export const kSecondWeighingRequired = "وزن دوم، زمان و منبع آن برای توزین دومرحلهای الزامی است";
export const kNoReferenceEmptyWeightPermission = "این اپراتور اجازهٔ ثبت وزن خالی مرجع را ندارد";
export const kReferenceEmptyWeightOnlyFromTwoWeighings = "وزن خالی مرجع فقط از توزین دومرحلهای ثبت میشود";
export const kReferenceEmptyWeightNeedsVehicle = "برای ثبت وزن خالی مرجع، خودرو باید مشخص باشد";
export const kFirstRawReadingMismatch = "قرائت خام وزن اول با وزن بارنامه یکسان نیست";
export const kSecondReadingWithoutSecondWeight = "قرائت وزن دوم برای بارنامهٔ بدون وزن دوم ارسال شده است";
export const kSecondRawReadingMismatch = "قرائت خام وزن دوم با وزن بارنامه یکسان نیست";
export const kReferenceEmptyWeightMismatch = "وزن خالی مرجع بارنامه با وزن خالی فعال خودرو یکسان نیست";
export const kNoCashBox = "صندوق باسکول در تنظیمات باسکول تعیین نشده است";
export const kNoTruckPayee = "برای پرداختی به کامیون، راننده یا مالک خودرو مشخص نیست";
export const kCancelReasonRequired = "دلیل ابطال الزامی است";
export const kOnlyUnsentFinalReopens = "فقط بارنامهٔ نهایی ارسالنشده قابل بازگشایی است";
export const kOtherOpenTicketForPlate = "برای این پلاک بارنامهٔ باز دیگری در محوطه هست؛ ابتدا آن را تکمیل یا ابطال کنید";
export const kOnlyRejectedCancelLocal = "فقط ابطالِ ردشده توسط سرور قابل لغو محلی است";
export const kLocalCancelMessage = "لغو محلی";

// A text over its limit: the label, kLimitMiddle, the limit in Persian digits, kLimitEnd.
export const kLimitMiddle = " حداکثر ";
export const kLimitEnd = " نویسه است";

// Labels of the texts whose length is limited, in the order they are checked.
export const kTextLabels = {
  shomare: "شمارهٔ بارنامه",
  cancelReason: "دلیل ابطال",
  plaqueRaw: "پلاک",
  noeKhodro: "نوع خودرو",
  namKharidar: "نام خریدار",
  address: "آدرس",
  yaddasht: "یادداشت",
  sharh: "شرح",
  agentDevice: "دستگاه قرائت وزن",
  eventRaw: "متن رویداد پلاک",
  eventCamera: "دوربین پلاک",
} as const;

// Refusals of the push payload; an identifier or instant message is prefix + label + suffix.
export const kIdentifierPrefix = "شناسهٔ ";
export const kInvalidSuffix = " نامعتبر است";
export const kEmptySuffix = " خالی است";
export const kInstantPrefix = "زمان ";
export const kInvalidTicketAmount = "مبلغ بارنامه نامعتبر است";
export const kInvalidPlateConfidence = "دقت تشخیص پلاک نامعتبر است";
export const kOpenTicketNotSent = "بارنامهٔ باز ارسال نمیشود";
export const kTicketNotSendable = "بارنامه قابل ارسال نیست";
export const kPayloadLabels = {
  clientUuid: "بارنامه",
  karbarId: "کاربر",
  khodroId: "خودرو",
  ranandeCustomerId: "راننده",
  moshtariId: "مشتری",
  kalaId: "کالا",
  maghsadId: "مقصد",
  projectId: "پروژه",
  tarikh: "بارنامه",
  zamanAval: "توزین اول",
  zamanDovom: "توزین دوم",
  capturedAt: "قرائت وزن",
  seenAt: "رویداد پلاک",
  imageFileId: "تصویر پلاک",
} as const;

// Refusals of the ticket service.
export const kNoTicketSelected = "بارنامهای انتخاب نشده است";
export const kNotLoggedIn = "کاربر وارد نشده است";
export const kNoWeighbridgeSettings = "تنظیمات باسکول هنوز از سرور دریافت نشده است";
export const kDemoTicketNotSent = "بارنامهٔ آزمایشی به سرور ارسال نمیشود";
export const kNoQuickReceiptPermission = "دسترسی ثبت دریافت سریع ندارید";
export const kNoQuickPaymentPermission = "دسترسی ثبت پرداخت سریع ندارید";

// Refusals of the outbox.
export const kDemoModeTicketNotSent = "بارنامهٔ حالت آزمایشی به سرور ارسال نمیشود";
export const kTicketStateChanged = "وضعیت بارنامه تغییر کرده است";
export const kUnknownServerError = "خطای نامشخص";
