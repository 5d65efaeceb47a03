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
