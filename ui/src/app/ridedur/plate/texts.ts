// Every text the plate box, the plate fields and the plate view show, byte for byte as the system shows them.

export { kDriver, kExpired, kReferenceEmpty } from '../form/texts';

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

// Latin texts of the plate view and the plate fields.
export const kPlateViewEmpty = "— — —";
export const kCloseSign = '\u00d7';
export const kPlateStripTop = 'I.R.';
export const kPlateStripBottom = 'IRAN';

// The plate letters in the order the letter picker shows them; alef is written in its three-letter form.
export const kPickerLetters: readonly string[] = ["الف", "ب", "پ", "ت", "ث", "ج", "د", "ز", "ژ", "س", "ش", "ص", "ط", "ع", "ف", "ق", "ک", "گ", "ل", "م", "ن", "و", "ه", "ی"];
