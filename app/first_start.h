// The first start: a register folder without a register. The program offers
// to make an empty register there before it opens it; "&Non" leaves the
// folder as it was and the start fails as without a register.
#pragma once

#include <QString>

namespace lipidia {

// The question, with the folder named in it.
QString FirstStartQuestion(const QString& folder);

// Asks when the folder (with its trailing '/') holds none of the register's
// files, and makes the register on "&Oui". A register that cannot be made
// is reported; the start then goes on and fails as without a register.
void OfferFirstRegister(const QString& folder);

// The start failed because the folder (with its trailing '/') holds no
// register: where it was looked for, why there, and what to do.
QString MissingRegisterText(const QString& folder);

}  // namespace lipidia
