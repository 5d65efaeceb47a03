// Every text the weighing page's parts show, byte for byte as the system shows them.

// The ticket form.
export const kUnknownKala = "کالای نامشخص";
export const kVahedMetrMokaab = "متر مکعب";
export const kVahedTon = "تن";
export const kWalkInBuyer = "مشتری نقدی (گذری)";
export const kCustomerFallback = "مشتری";
export const kShomare = "شماره";
export const kVorud = "ورود";
export const kKhoruj = "خروج";
export const kTakMarhaleBadge = "تکمرحلهای (وزن خالی مرجع)";
export const kDoMarhaleBadge = "دومرحلهای";
export const kTruck = "کامیون";
export const kNoPlate = "بدون پلاک";
export const kDriver = "راننده";
export const kNoDriver = "بدون راننده";
export const kDriverSearch = "جستجوی راننده…";
export const kVehicleType = "نوع خودرو";
export const kBuyer = "خریدار";
export const kBuyerSearch = "جستجوی خریدار…";
export const kWalkInName = "نام خریدار گذری";
export const kKala = "کالا";
export const kRequired = "الزامی";
export const kKalaSearch = "نام یا کد کالا…";
export const kMaghsad = "محل تحویل";
export const kAddress = "آدرس";
export const kYaddasht = "یادداشت";
export const kSharh = "توضیح";
export const kWeightsTitle = "وزنها (کیلوگرم)";
export const kFirstWeight = "وزن اول";
export const kSourceManual = "· دستی";
export const kSourceScale = "· باسکول";
export const kCaptureFirst = "ثبت وزن اول";
export const kManual = "دستی";
export const kSecondWeight = "وزن دوم";
export const kCaptureSecond = "ثبت وزن دوم";
export const kReferenceEmpty = "وزن خالی مرجع";
export const kValidUntil = "معتبر تا";
export const kExpired = "منقضی";
export const kVehicleHasNone = "این خودرو ندارد";
export const kUse = "استفاده";
export const kNetWeight = "وزن خالص";
export const kEquivalent = "معادل";
export const kStoreAsReference = "ذخیره بهعنوان وزن خالی مرجع خودرو";
export const kAmountsTitle = "مبالغ (ریال)";
export const kZero = "۰";
export const kUnitPrice = "مبلغ واحد";
export const kDiscount = "تخفیف";
export const kRial = "ریال";
export const kPercent = "درصد";
export const kVatPercent = "مالیات بر ارزش افزوده ٪";
export const kGoodsAndTax = "مبلغ کالا / مالیات";
export const kWeighingFee = "حق توزین";
export const kCustomerFreight = "کرایه مشتری";
export const kPaidToTruck = "پرداختی به کامیون";
export const kNotInTotal = "(جزو جمع نیست)";
export const kTotal = "جمع";
export const kPreviousBalance = "مانده حساب قبلی";
export const kReceived = "دریافتی";
export const kSettlement = "تسویه";
export const kSettlementKind = "نوع تسویه";
export const kCash = "نقدی";
export const kCredit = "نسیه";
export const kWalkInAlwaysCash = "مشتری نقدی همیشه نقدی است";
export const kFinalizeAndPrint = "ذخیره و چاپ";
export const kCloseForm = "بستن فرم";
export const kCancelTicket = "ابطال بارنامه";
export const kPlateWord = "پلاک";
export const kStartWithFirstWeight = " — برای شروع بارنامه وزن اول را ثبت کنید.";
export const kWaitingForTruck = "منتظر کامیون… با رسیدن پلاک از دوربین، بارنامه آماده میشود.";
export const kManualFirstWeight = "وزن اول دستی";
export const kGiveUp = "انصراف";
export const kShortcuts = "میانبرها: F2 وزن اول · F3 وزن دوم · F4 وزن خالی مرجع · F9 ذخیره · F11 لیست محوطه · Esc انصراف";
export const kArabicDecimalPoint = "٫";
export const kBedehkar = "بدهکار";
export const kBestankar = "بستانکار";
export const kTasvie = "بیحساب";
export const kAsOfPrefix = "تا ";
export const kTimeUnknown = "زمان نامعلوم";

// The pick typeahead.
export const kSearchPlaceholder = "جستجو…";
export const kNothingFound = "موردی پیدا نشد";

// Plates.
export const kPlateLabelPrefix = "پلاک ";
export const kPlateLabelIran = " ایران ";
export const kD2Placeholder = "۱۲";
export const kD2Label = "دو رقم اول پلاک";
export const kLetterLabel = "حرف پلاک";
export const kLetterPlaceholder = "ب";
export const kD3Placeholder = "۳۴۵";
export const kD3Label = "سه رقم پلاک";
export const kRegionPlaceholder = "۶۷";
export const kRegionLabel = "کد ایران پلاک";
export const kSubmitPlate = "ثبت پلاک";
export const kClearPlateLabel = "پاک کردن پلاک";
export const kClearPlateTitle = "پاک کردن";
export const kLetterPicker = "انتخاب حرف پلاک";
export const kNonStandardPlate = "پلاک غیراستاندارد";
export const kHintComplete = "Enter یا «ثبت پلاک» را بزنید";
export const kHintD2 = "دو رقم اول پلاک";
export const kHintD3 = "سه رقم وسط پلاک";
export const kHintRegion = "دو رقم کد ایران";
export const kHintLetter = "حرف پلاک را تایپ یا انتخاب کنید";
export const kFreePlaceholder = "متن پلاک (مثلاً پلاک موقت یا خارجی)";
export const kFreeNote = "پلاک به همین صورت ثبت میشود و با خودروهای ثبتشده تطبیق داده نمیشود.";
export const kStandardPlate = "پلاک استاندارد";
export const kArabicYeh = "ي";
export const kArabicKaf = "ك";
export const kBareAlef = "ا";
export const kAlefMadda = "آ";

// The plate box.
export const kTruckPlate = "پلاک کامیون";
export const kAwaitingPlate = "در انتظار پلاک";
export const kTicketPlateBadge = "پلاک بارنامه";
export const kCameraBadge = "دوربین";
export const kCameraLinePrefix = " دوربین ";
export const kConfidencePrefix = " · اطمینان ";
export const kPercentSign = "٪";
export const kCameraRead = "دوربین خواند:";
export const kUseThisPlate = "استفاده از این پلاک";
export const kVehicleChip = "خودرو";
export const kRegistered = "ثبتشده";
export const kKgOpen = " کیلوگرم (";
export const kUntil = "تا";
export const kNoReferenceEmpty = "وزن خالی مرجع ندارد";
export const kNoVehicleForPlate = "خودروی ثبتشدهای با این پلاک پیدا نشد";
export const kManualPlateEntry = "ثبت دستی پلاک";

// The yard.
export const kWalkInCustomer = "مشتری نقدی";
export const kInYard = "در محوطه";
export const kBatelLocal = "باطل (محلی)";
export const kBatelPrefix = "باطل · ";
export const kStateLocal = "محلی";
export const kStatePending = "در صف ارسال";
export const kStateSent = "ارسالشده";
export const kStateError = "ردشده توسط سرور";
export const kYardListLabel = "بارنامههای در محوطه";
export const kKiloSuffix = " کیلو";
export const kNoWeight = "بدون وزن";
export const kYardEmpty = "کامیونی در محوطه نیست";
export const kTodayTitle = "بارنامههای امروز و ردشدهها";
export const kDemoBadge = "آزمایشی";
export const kReprint = "چاپ دوباره";
export const kReopen = "بازگشایی برای اصلاح";
export const kCancelLocal = "ابطال محلی";
export const kDiscardBatel = "لغو محلی";
export const kTodayEmpty = "امروز بارنامهای بسته نشده است";

// The weight display.
export const kScaleFallback = "باسکول";
export const kKilogram = "کیلوگرم";
export const kLinkOk = "متصل";
export const kLinkWarn = "سرویس متصل، باسکول قطع";
export const kLinkOff = "قطع ارتباط با سرویس";
export const kNoData = "بدون داده";
export const kStable = "پایدار";
export const kChanging = "در حال تغییر";

// Latin texts of the parts.
export const kPlateViewEmpty = "— — —";export const kCloseSign = '\u00d7';
export const kPlateStripTop = 'I.R.';
export const kPlateStripBottom = 'IRAN';

export const kLcdNone = '---,---';


// The plate letters in the order the letter picker shows them; alef is written in its three-letter form.
export const kPickerLetters: readonly string[] = ["الف", "ب", "پ", "ت", "ث", "ج", "د", "ز", "ژ", "س", "ش", "ص", "ط", "ع", "ف", "ق", "ک", "گ", "ل", "م", "ن", "و", "ه", "ی"];
export const kLcdGhost = '888,888';
