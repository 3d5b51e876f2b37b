// The day of the machine's clock as Qt gives dates, read through the
// platform (tests set the clock there).
#pragma once

#include <QDate>

namespace lipidia {

QDate Today();

}  // namespace lipidia
