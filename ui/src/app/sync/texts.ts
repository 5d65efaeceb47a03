// Texts of synchronisation, byte for byte as the system writes them.

/** The label of a failed pull pass in the interface console. */
export const kPullLabel = "دریافت اطلاعات";

/** The label of a failed push pass in the interface console. */
export const kPushLabel = "ارسال بارنامهها";

/** A ticket sent to the server whose answer has not arrived yet cannot be reopened or cancelled. */
export const kTicketInFlight = "این بارنامه در حال ارسال به سرور است؛ تا رسیدن پاسخ سرور قابل تغییر نیست";
