/*
 * Derives the lipid results as a chain in which a step that cannot go on ends the work and leaves
 * the later results empty. ComputeLipids passes each result through RoundTwoDecimals, which rounds
 * on decimal text, and reads the rounded value back where a later step needs it.
 */
#include "app/lipid_calc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lipidia {

std::optional<double> RoundTwoDecimals(long double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return 0.0;

    // 18 significant digits: "d.ddddddddddddddddde[+-]x".
    char text[64];
    std::snprintf(text, sizeof text, "%.17Le", std::fabs(value));
    std::string digits;
    const char* p = text;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    if (*p != 'e') return std::nullopt;
    const int exponent = std::atoi(p + 1);

    // Digit i carries the place value 10^(exponent - i); the one deciding
    // the rounding is the third decimal, at index exponent + 3.
    const int cut = exponent + 3;
    std::string kept;  // the value in hundredths
    // 2.345 has exponent 0 and cut 3: "234" is kept, the next digit 5 raises it to "235", and
    // 235e-2 reads back as 2.35.
    if (cut <= 0) {
        // 0.006 has cut 0 and its first digit rounds it up to one hundredth; 0.0006 has cut -1 and
        // gives 0.
        kept.assign(1, cut == 0 && digits[0] >= '5' ? '1' : '0');
    } else if (cut >= static_cast<int>(digits.size())) {
        kept = digits + std::string(cut - digits.size(), '0');
    } else {
        kept = digits.substr(0, cut);
        if (digits[cut] >= '5') {
            int i = static_cast<int>(kept.size()) - 1;
            // The carry runs through nines: 9.996 keeps "999", which becomes "000" and then
            // "1000", so 10.
            for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
            if (i < 0) kept.insert(kept.begin(), '1');
            else ++kept[i];
        }
    }
    std::string number = (value < 0 ? "-" : "") + kept + "e-2";
    const double result = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(result)) return std::nullopt;
    return result == 0 ? 0.0 : result;  // no negative zero
}

TLipidResults ComputeLipids(const TLipidInputs& in) {
    using Real = long double;
    TLipidResults out;
    const Real ct = in.CT, hdl = in.HDL, tg = in.TG, apoa1 = in.APOA1, apob = in.APOB;

    // Stores a rounded result; false (stop) when it has no finite value.
    auto store = [](std::optional<double>& slot, Real v) {
        slot = RoundTwoDecimals(v);
        return slot.has_value();
    };

    if (tg == 0) return out;
    if (!store(out.VLDL, tg / 5)) return out;
    if (ct == 0 || hdl == 0) return out;
    if (!store(out.CTHDL, ct / hdl)) return out;
    if (!store(out.CTTG, ct / tg)) return out;
    if (!store(out.TGCT, tg / ct)) return out;

    if (tg <= kLdlApoBThreshold) {
        const Real vldl = *out.VLDL;
        // A TG of 0.02 gives 0.004, rounded to 0, and stops here.
        if (vldl == 0) return out;
        // CT 2, HDL 0.5 and TG 1 give VLDL 0.2 and LDL 1.3.
        if (!store(out.LDL, (ct - hdl) - vldl)) return out;
    } else {
        if (apob == 0) return out;
        const Real a = ct * 2.58L * 0.41L;
        const Real b = tg * 1.14L * 0.32L;
        if (!store(out.LDL, ((apob * 1.7L + (a - b)) - 0.27L) / 2.58L)) return out;
    }

    const Real ldl = *out.LDL;
    if (ldl == 0) return out;
    if (!store(out.LDLHDL, ldl / hdl)) return out;

    if (apoa1 == 0 || apob == 0) return out;
    store(out.APOBAPOA1, apob / apoa1);
    return out;
}

}  // namespace lipidia
