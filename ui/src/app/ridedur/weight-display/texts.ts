// Every text the weight display shows, byte for byte as the system shows them.

// The weight display.
export const kScaleFallback = "باسکول";
export const kKilogram = "کیلوگرم";
export const kLinkOk = "متصل";
export const kLinkWarn = "سرویس متصل، باسکول قطع";
export const kLinkOff = "قطع ارتباط با سرویس";
export const kNoData = "بدون داده";
export const kStable = "پایدار";
export const kChanging = "در حال تغییر";

// Latin texts of the LCD.
export const kLcdNone = '---,---';
export const kLcdGhost = '888,888';
