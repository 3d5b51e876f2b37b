// The lipid calculations: VLDL and LDL cholesterol and five ratios derived
// from a record's measured values. Pure arithmetic with no user-interface or
// dataset dependency; the main window's Dbf1CalcFields feeds it the fields
// and stores what it returns.
#pragma once

#include <optional>

namespace lipidia {

// Measured values in g/l, as the fields read them (a null field reads 0).
struct TLipidInputs {
    double CT = 0;     // total cholesterol
    double HDL = 0;    // HDL cholesterol
    double TG = 0;     // triglycerides
    double APOA1 = 0;  // apolipoprotein A1
    double APOB = 0;   // apolipoprotein B
};

// Computed values, each already rounded to two decimals; an empty optional
// is a result the calculation did not reach (the field stays null).
struct TLipidResults {
    std::optional<double> VLDL;
    std::optional<double> LDL;
    std::optional<double> CTHDL;
    std::optional<double> LDLHDL;
    std::optional<double> CTTG;
    std::optional<double> TGCT;
    std::optional<double> APOBAPOA1;
};

// LDL switches from the subtraction formula to the Apo-B formula for
// triglycerides strictly above this value.
constexpr double kLdlApoBThreshold = 3.5;

// The value as the pattern "0.00" writes it and a float field reads it back:
// rounded at the second decimal, half away from zero, decided on the value's
// 18 significant decimal digits (the extended-precision text form). Returns
// nullopt for an infinite or NaN value, which has no such text.
std::optional<double> RoundTwoDecimals(long double value);

// Runs the calculation steps in order, stopping at the first guard that
// fails (a zero divisor or a zero intermediate result). Arithmetic is done
// in long double; only stored results are rounded, and later steps read
// the rounded values.
TLipidResults ComputeLipids(const TLipidInputs& in);

}  // namespace lipidia
