// Texts of the receipts, kept byte for byte. Labels that end in a space or start with " &nbsp; " are
// written into the sheet as they stand.

// The receipt's own texts.
export const kTitle = 'قبض باسکول / بارنامه داخلی';
export const kCancelled = 'باطل شده';
export const kSettlementNesie = 'نسیه';
export const kSettlementNaghdi = 'نقدی';
export const kDiscount = 'تخفیف';
export const kDiscountPercent = 'تخفیف (درصد)';
export const kTaxPercent = 'مالیات (درصد)';
export const kWeighingFee = 'حق توزین';
export const kCustomerFreight = 'کرایهٔ مشتری';
export const kBrand = 'سامانهٔ هوشمند مالی ولمورا';
export const kWalkIn = 'مشتری نقدی';
export const kUnitTon = 'تن';
export const kUnitCubicMetre = 'متر مکعب';
// Row labels of the roll receipt.
export const kRowNumber = 'شماره';
export const kRowDate = 'تاریخ';
export const kRowPlate = 'شمارهٔ خودرو';
export const kRowVehicleType = 'نوع خودرو';
export const kRowDriver = 'راننده';
export const kRowBuyer = 'خریدار';
export const kRowGoods = 'کالا';
export const kRowDestination = 'محل تحویل';
export const kRowFull = 'وزن پر (kg)';
export const kRowEmpty = 'وزن خالی (kg)';
export const kManualMark = '(وزن دستی)';
export const kRowNet = 'وزن خالص (kg)';
export const kRowQuantity = 'مقدار';
export const kRowUnitPrice = 'قیمت واحد';
export const kRowTotal = 'مبلغ کل';
export const kRowSettlement = 'نوع تسویه';
export const kRowReceived = 'دریافتی';
export const kRowNote = 'یادداشت';
export const kRowOperator = 'اپراتور';
// Labels of the A4/A5 sheet.
export const kSheetNumber = 'شمارهٔ قبض: ';
export const kSheetDate = 'تاریخ: ';
export const kSheetTime = ' &nbsp; ساعت: ';
export const kHeadRow = 'ردیف';
export const kHeadStatus = 'وضعیت';
export const kHeadTime = 'ساعت';
export const kHeadDate = 'تاریخ';
export const kHeadPlate = 'شمارهٔ خودرو';
export const kHeadDriver = 'راننده';
export const kHeadWeight = 'وزن (kg)';
export const kStatusFull = 'پر';
export const kStatusEmpty = 'خالی';
export const kManualLine = 'وزن دستی';
export const kSheetGoods = 'نام کالا: ';
export const kSheetVehicleType = 'نوع خودرو: ';
export const kSheetNet = 'خالص: ';
export const kSheetBuyer = 'خریدار: ';
export const kSheetDestination = 'محل تحویل: ';
export const kSheetQuantity = 'مقدار: ';
export const kSheetUnitPrice = 'قیمت واحد: ';
export const kSheetTotal = 'قیمت کل: ';
export const kSheetRial = ' ریال';
export const kSheetSettlement = 'نوع تسویه: ';
export const kSheetReceived = ' &nbsp; دریافتی: ';
export const kSheetNote = 'یادداشت: ';
export const kSheetOperator = 'اپراتور: ';
export const kSheetDriverSign = 'امضای راننده:';
export const kSheetDelivererSign = 'امضای تحویلدهنده:';
export const kSheetFooterBrand = ' — سامانهٔ هوشمند مالی ولمورا';

// Console warnings of the print service.
export const kRasterFailedWarning = '[print] ESC/POS raster failed, printing through the driver';
export const kSilentFailedWarning = '[print] silent print failed, using the print dialog';
export const kProgramDialogFailedWarning = "[print] the program's print dialog failed, printing from this page";
export const kWidthTooSmall = 'printed width too small';
