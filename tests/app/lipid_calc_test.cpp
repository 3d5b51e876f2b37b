// The lipid calculations: results, the guards that stop them, the choice of
// the LDL formula and the two-decimal rounding that later steps read back.
#include "app/lipid_calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using lipidia::ComputeLipids;
using lipidia::RoundTwoDecimals;
using lipidia::TLipidInputs;
using lipidia::TLipidResults;

namespace {

constexpr std::optional<double> kEmpty = std::nullopt;

struct CalcCase {
    const char* name;
    TLipidInputs in;  // CT, HDL, TG, APOA1, APOB
    // VLDL, LDL, CTHDL, LDLHDL, CTTG, TGCT, APOBAPOA1
    std::optional<double> vldl, ldl, cthdl, ldlhdl, cttg, tgct, apobapoa1;
};

const CalcCase kCases[] = {
    {"worked example", {2.49, 0.32, 3.39, 0.92, 0.95},
     0.68, 1.49, 7.78, 4.66, 0.73, 1.36, 1.03},
    {"triglycerides 4.0 take the Apo-B formula", {2.49, 0.32, 4.0, 0.92, 0.95},
     0.80, 0.98, 7.78, 3.06, 0.62, 1.61, 1.03},
    {"triglycerides 3.5 still subtract, without Apo B", {2.49, 0.32, 3.5, 0.92, 0},
     0.70, 1.47, 7.78, 4.59, 0.71, 1.41, kEmpty},
    {"triglycerides 3.51 need Apo B", {2.49, 0.32, 3.51, 0.92, 0},
     0.70, kEmpty, 7.78, kEmpty, 0.71, 1.41, kEmpty},
    {"triglycerides 3.51 with Apo B", {2.49, 0.32, 3.51, 0.92, 0.95},
     0.70, 1.05, 7.78, 3.28, 0.71, 1.41, 1.03},
    {"no triglycerides, no result", {2.49, 0.32, 0, 0.92, 0.95},
     kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
    {"no total cholesterol: VLDL only", {0, 0.32, 3.39, 0.92, 0.95},
     0.68, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
    {"no HDL: VLDL only", {2.49, 0, 3.39, 0.92, 0.95},
     0.68, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
    {"VLDL rounded to zero stops before LDL", {2.49, 0.32, 0.02, 0.92, 0.95},
     0.0, kEmpty, 7.78, kEmpty, 124.5, 0.01, kEmpty},
    {"LDL rounded to zero stops the ratios", {1.00, 0.50, 2.50, 0.92, 0.95},
     0.50, 0.0, 2.0, kEmpty, 0.40, 2.50, kEmpty},
    {"negative LDL is kept and used", {1.00, 0.90, 2.00, 0, 0},
     0.40, -0.30, 1.11, -0.33, 0.50, 2.0, kEmpty},
    {"no Apo A1: everything but its ratio", {2.49, 0.32, 3.39, 0, 0.95},
     0.68, 1.49, 7.78, 4.66, 0.73, 1.36, kEmpty},
};

void ExpectResult(const char* field, const std::optional<double>& got,
                  const std::optional<double>& want) {
    if (!want) {
        EXPECT_FALSE(got.has_value()) << field << " should stay null, got " << *got;
    } else {
        ASSERT_TRUE(got.has_value()) << field << " should be " << *want;
        EXPECT_EQ(*got, *want) << field;  // the rounded value exactly
    }
}

TEST(LipidCalc, ResultsAndGuards) {
    for (const CalcCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const TLipidResults r = ComputeLipids(c.in);
        ExpectResult("VLDL", r.VLDL, c.vldl);
        ExpectResult("LDL", r.LDL, c.ldl);
        ExpectResult("CTHDL", r.CTHDL, c.cthdl);
        ExpectResult("LDLHDL", r.LDLHDL, c.ldlhdl);
        ExpectResult("CTTG", r.CTTG, c.cttg);
        ExpectResult("TGCT", r.TGCT, c.tgct);
        ExpectResult("APOBAPOA1", r.APOBAPOA1, c.apobapoa1);
    }
}

// LDL/HDL divides the stored, rounded LDL: 0.98 / 0.32 = 3.0625, whereas the
// unrounded 0.97664... / 0.32 would give 3.05.
TEST(LipidCalc, LaterStepsReadRoundedValues) {
    const TLipidResults r = ComputeLipids({2.49, 0.32, 4.0, 0.92, 0.95});
    ASSERT_TRUE(r.LDLHDL.has_value());
    EXPECT_EQ(*r.LDLHDL, 3.06);
}

TEST(LipidCalc, RoundsHalfAwayFromZeroAtTheSecondDecimal) {
    struct { long double in; double want; } cases[] = {
        {4.65625L, 4.66},     // exact half
        {-4.65625L, -4.66},
        {0.125L, 0.13},
        {-0.125L, -0.13},
        {0.005L, 0.01},       // half of the smallest step
        {0.004L, 0.0},
        {-0.004L, 0.0},       // no negative zero
        {9.999L, 10.0},       // carry into the integer part
        {99.9951L, 100.0},
        {2.675, 2.67},        // the double 2.675 lies just below the half
        {1e20L, 1e20},
        {0.0L, 0.0},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = RoundTwoDecimals(c.in);
        ASSERT_TRUE(got.has_value()) << static_cast<double>(c.in);
        EXPECT_EQ(*got, c.want) << static_cast<double>(c.in);
        EXPECT_FALSE(std::signbit(*got) && *got == 0) << static_cast<double>(c.in);
    }
}

TEST(LipidCalc, NonFiniteValuesAreNotStored) {
    EXPECT_FALSE(RoundTwoDecimals(std::numeric_limits<long double>::infinity()));
    EXPECT_FALSE(RoundTwoDecimals(std::numeric_limits<long double>::quiet_NaN()));
    // A ratio that leaves the double range stops the calculation there.
    const TLipidResults r = ComputeLipids({1e300, 1e-300, 1.0, 0, 0});
    EXPECT_EQ(*r.VLDL, 0.2);
    EXPECT_FALSE(r.CTHDL.has_value());
    EXPECT_FALSE(r.CTTG.has_value());
    EXPECT_FALSE(r.LDL.has_value());
}

}  // namespace
