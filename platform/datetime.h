// Date-time values: a double counting days since 30 December 1899, the time
// of day as the fraction (the engine's representation everywhere).
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

// Day number of 30 December 1899 in the proleptic Gregorian day count used
// by the DateTimeToTimeStamp conversions below (days since 1 January 0001,
// counted from 1).
constexpr int32_t kDateDelta = 693594;

struct TTimeStamp {
    int32_t Time;  // milliseconds since midnight
    int32_t Date;  // days since 1 January 0001, counted from 1
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// False when the parts do not form a valid date (year 1..9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// A day (a whole value) at a time of day (a fraction): the fraction counts
// forward from midnight on both sides of 30 December 1899, so before it
// the two are subtracted (1899-12-28 06:00 is -2 - 0.25).
TDateTime CombineDateTime(TDateTime day, TDateTime time);
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);

// The local clock (the installed file system's wall clock, in the
// machine's time zone).
TDateTime Now();
TDateTime Date();

}  // namespace platform
