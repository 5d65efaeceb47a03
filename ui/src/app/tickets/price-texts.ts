// Messages of the decimal and price rules, shown to the operator unchanged.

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
