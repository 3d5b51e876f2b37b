/*
 * Splits the platform clock's date into parts and rebuilds it as a QDate.
 */
#include "app/today.h"

#include "platform/datetime.h"

namespace lipidia {

QDate Today() {
    int year, month, day;
    platform::DecodeDate(platform::Date(), year, month, day);
    return QDate(year, month, day);
}

}  // namespace lipidia
