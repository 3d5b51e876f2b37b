/*
 * Converts between calendar parts and a double of days through integer Gregorian day counts, with
 * kDateDelta moving the origin from year 1 to 30 December 1899. The encoders check their input and
 * leave out unchanged on failure. The decoders split a value at std::trunc, so the size of the
 * fraction is the time of day on both sides of zero. Now builds on both encoders.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/file.h"

namespace platform {

namespace {
constexpr int kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
constexpr double kMSecsPerDay = 86400000.0;
}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    // Indexes the table directly, so month must be 1 to 12; TryEncodeDate tests it before calling.
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    int days = day;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    int y = year - 1;
    // For 1899-12-30, y is 1898 and the sum is 364 + 692770 + 474 - 18 + 4 = 693594, which is
    // kDateDelta, so out is 0.
    days += y * 365 + y / 4 - y / 100 + y / 400;
    out = static_cast<double>(days - kDateDelta);
    return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // Days since 1 January 0001 (0-based).
    // The whole part is the day, also before 1899-12-30 (-1.25 is 29 December
    // 1899, 06:00), as in the time stamp conversions below.
    long long t = static_cast<long long>(std::trunc(value)) + kDateDelta - 1;
    if (t < 0) {
        year = month = day = 0;
        return;
    }
    constexpr long long d400 = 146097, d100 = 36524, d4 = 1461;
    long long y = 1;
    y += 400 * (t / d400);
    t %= d400;
    long long i = t / d100;
    long long d = t % d100;
    // The fourth century of a cycle is a day longer, so its last day gives i = 4 and d = 0. For 31
    // December 2000 this step makes them 3 and 36524; the one for single years below does the same
    // for 31 December of a leap year.
    if (i == 4) { --i; d += d100; }
    y += i * 100;
    i = d / d4;
    d %= d4;
    y += i * 4;
    i = d / 365;
    d %= 365;
    if (i == 4) { --i; d += 365; }
    y += i;
    year = static_cast<int>(y);
    int m = 1;
    while (d >= DaysInMonth(year, m)) {
        d -= DaysInMonth(year, m);
        ++m;
    }
    month = m;
    day = static_cast<int>(d) + 1;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    double frac = std::fabs(value - std::trunc(value));
    long long ms = std::llround(frac * kMSecsPerDay);
    // Rounding can reach a full 86400000 ms, which would give hour 24; it becomes 23:59:59.999.
    if (ms >= 86400000) ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime CombineDateTime(TDateTime day, TDateTime time) { return day < 0 ? day - time : day + time; }

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    double whole = std::trunc(value);
    long long ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
    TTimeStamp ts;
    ts.Date = static_cast<int32_t>(whole) + kDateDelta;
    ts.Time = static_cast<int32_t>(ms);
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    double day = static_cast<double>(ts.Date - kDateDelta);
    // Date 693592 with Time 21600000 gives day -2 and fraction 0.25, so -2.25.
    return CombineDateTime(day, ts.Time / kMSecsPerDay);
}

TDateTime Now() {
    // From the installed file system's clock (tests set it).
    const int64_t micros = WallClockMicros();
    int64_t whole = micros / 1000000, usec = micros % 1000000;
    // Division truncates toward zero: -1 microsecond gives whole 0 and usec -1, corrected here to
    // -1 and 999999.
    if (usec < 0) {
        usec += 1000000;
        --whole;
    }
    // The local calendar time of the last second asked for: within one
    // second only the milliseconds change (appends stamp every header).
    thread_local time_t lastSecs = -1;
    thread_local struct tm lt;
    thread_local TDateTime lastDate = 0;
    const time_t secs = static_cast<time_t>(whole);
    if (secs != lastSecs) {
        localtime_r(&secs, &lt);
        lastDate = 0;
        TryEncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lastDate);
        lastSecs = secs;
    }
    TDateTime t = 0;
    // A leap second (60) counts as 59, since TryEncodeTime would refuse it and leave t at
    // midnight.
    TryEncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec,
                  static_cast<int>(usec / 1000), t);
    return lastDate + t;
}

TDateTime Date() { return std::floor(Now()); }

}  // namespace platform
