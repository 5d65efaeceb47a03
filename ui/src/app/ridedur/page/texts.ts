// Texts of the weighing page and its dialogs, kept byte for byte.

// The key line under both columns.
export const kKeyHints = "F2 وزن اول · F3 وزن دوم · F4 وزن خالی مرجع · F9 ذخیره و چاپ · F11 محوطه · Esc بستن فرم";
export const kCloseMessageMark = "×";
export const kCloseMessageLabel = "بستن پیام";

// Shown while no weighbridge settings are stored.
export const kNoSettingsWarning = "تنظیمات باسکول هنوز از سرور دریافت نشده است؛ همگامسازی را بررسی کنید.";

// F3 or a second manual weight without a ticket on the form.
export const kFirstWeightFirst = "ابتدا وزن اول را ثبت کنید";

// F4 without a ticket on the form.
export const kNoTicketOnForm = "بارنامهای انتخاب نشده است";

// A thrown failure without a message.
export const kUnknownFailure = "خطای نامشخص";

// Confirmation before a stored weight is replaced.
export const kReweighTitle = "ثبت دوبارهٔ وزن";
export const kStepName1 = "وزن اول";
export const kStepName2 = "وزن دوم";
export const kReweighMiddle = " این بارنامه ثبت شده است. ";
export const kReweighScale = "وزن فعلی باسکول";
export const kReweighEnd = " جایگزین شود؟";
export const kReweighConfirm = "جایگزین شود (Enter)";

// F2 on a plate whose open ticket already has its first weight.
export const kOpenHasFirstStart = "این پلاک بارنامهٔ باز ";
export const kOpenHasFirstEnd = " دارد و روی فرم آمد؛ وزن دوم را ثبت کنید.";
export const kNoManualPermission = "دسترسی «ثبت وزن دستی» ندارید";
export const kReweighManual = "وزن دستی";

// The manual-weight dialog.
export const kManualTitle = "ثبت دستی ";
export const kManualNote = "وزن دستی روی قبض با «وزن دستی» مشخص میشود و رکورد خام باسکول ندارد.";
export const kManualLabel = "وزن (کیلوگرم، عدد صحیح)";
export const kCancelEsc = "انصراف (Esc)";
export const kManualSubmit = "ثبت وزن";
export const kManualInvalid = "وزن باید عدد صحیح کیلوگرم باشد";

// Done texts, each "بارنامهٔ " + number + ending.
export const kTicketWord = "بارنامهٔ ";
export const kFinalizedEnd = " ثبت شد و در صف ارسال است.";

// The receipt's second header line for a demo ticket.
export const kDemoDastgah = "آزمایشی — بدون اعتبار";
export const kPrintFailedStart = "چاپ قبض ";
export const kPrintFailedEnd = " ناموفق بود. بارنامه ثبت شده است؛ از لیست امروز «چاپ دوباره» را بزنید.";

// The cancel-reason dialog.
export const kCancelTitle = "ابطال بارنامهٔ ";
export const kCancelLocalTitle = "ابطال محلی بارنامهٔ ارسالنشده ";
export const kCancelReasonLabel = "دلیل ابطال (الزامی)";
export const kCancelSubmit = "ابطال";
export const kCancelledEnd = " باطل شد.";
export const kReopenedEnd = " برای اصلاح باز شد.";

// Keeping a cancellation the server refused.
export const kDiscardBatelTitle = "لغو محلی ابطال";
export const kDiscardBatelStart = "ابطال بارنامهٔ ";
export const kDiscardBatelEnd = " توسط سرور رد شده است. فقط روی همین دستگاه باطل بماند و دیگر ارسال نشود؟";
export const kDiscardBatelConfirm = "بله، لغو محلی (Enter)";
export const kDiscardBatelDoneEnd = " بهصورت محلی ثبت شد.";

// A new plate while an open ticket is on the form.
export const kPlateSwitchTitle = "پلاک تازه";
export const kPlateSwitchConfirm = "بله، تعویض (Enter)";
export const kPlateWord = "پلاک ";
export const kPlateSwitchFoundMiddle = " بارنامهٔ باز ";
export const kPlateSwitchFoundCurrent = " دارد. بارنامهٔ ";
export const kPlateSwitchFoundEnd = " از فرم بسته شود و آن باز شود؟ (بارنامهٔ فعلی در محوطه میماند)";
export const kPlateSwitchNewMiddle = " رسید. بارنامهٔ ";
export const kPlateSwitchNewEnd = " از فرم بسته شود و پلاک تازه آماده شود؟ (بارنامهٔ فعلی در محوطه میماند)";

// Confirmation dialog defaults.
export const kConfirmTitle = "تأیید";
export const kConfirmLabel = "تأیید (Enter)";

