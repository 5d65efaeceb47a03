// Every text the yard and the today list show, byte for byte as the system shows them.

export { kNoPlate } from '../form/texts';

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
