/*
 * Turns text into a std::tm by following a strptime-style format. Literals and blanks are matched
 * on the spot, abbreviating conversions recurse with their expansion, and the others read one
 * field each. Parts that depend on one another, such as century and short year or 12-hour clock
 * and AM/PM, are parked in a ParseState shared by the whole walk and combined only after it, so
 * either part may come first. A reader returns the position after what it took, or null, which
 * ends the walk.
 */
#include "base/system_info.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace base {

namespace {

const char* const WEEKDAYS[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MONTHS[12] = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};

// Parts that cannot be stored until the format is finished. A later %Y drops a pending century and
// short year, and a later %H drops the 12-hour mark.
struct ParseState {
    bool haveCentury = false;
    int century = 0;
    bool haveYearInCentury = false;
    int yearInCentury = 0;
    bool haveTwelveHour = false;
    bool pm = false;
};

const char* skipSpace(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

int digitsOf(int bound)
{
    int digits = 1;
    for (; bound >= 10; bound /= 10) ++digits;
    return digits;
}

// An optionally signed number of at most as many digits as `hi` has, within
// [lo, hi].
const char* readNumber(const char* s, int lo, int hi, int& value)
{
    s = skipSpace(s);
    bool negative = false;
    // The sign uses up none of the allowed digits; with lo 0, "-5" is read and then fails the
    // range check.
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The digit limit lets fields stand without separators: with hi 12, "1230" yields 12 and
    // leaves "30".
    const int maxDigits = digitsOf(hi < 0 ? -hi : hi);
    int digits = 0;
    int v = 0;
    while (digits < maxDigits && *s >= '0' && *s <= '9') {
        v = v * 10 + (*s++ - '0');
        ++digits;
    }
    if (digits == 0) return nullptr;
    if (negative) v = -v;
    if (v < lo || v > hi) return nullptr;
    value = v;
    return s;
}

// A full or three-letter name from the table, case-insensitively.
const char* readName(const char* s, const char* const* names, int count, int& index)
{
    // Full names go first, or "Monday" would match as "Mon" and leave "day" unread.
    for (int i = 0; i < count; ++i) {
        const size_t full = std::strlen(names[i]);
        if (strncasecmp(s, names[i], full) == 0) {
            index = i;
            return s + full;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(s, names[i], 3) == 0) {
            index = i;
            return s + 3;
        }
    }
    return nullptr;
}

// The format that a conversion abbreviates, or null for the others.
const char* expansionOf(char conversion)
{
    // None of these expansions holds another abbreviation, so parse recurses one level at most.
    switch (conversion) {
    case 'c': return "%m/%d/%y %H:%M:%S";
    case 'D':
    case 'x': return "%m/%d/%y";
    case 'r': return "%I:%M:%S %p";
    case 'R': return "%H:%M";
    case 'T':
    case 'X': return "%H:%M:%S";
    default: return nullptr;
    }
}

// "AM" or "PM", case-insensitively.
const char* readMeridiem(const char* s, ParseState& st)
{
    if (strncasecmp(s, "AM", 2) == 0)
        st.pm = false;
    else if (strncasecmp(s, "PM", 2) == 0)
        st.pm = true;
    else
        return nullptr;
    return s + 2;
}

// A numeric zone offset (+hhmm or -hhmm), added to *offset together with the
// local zone's distance from Greenwich.
const char* readZoneOffset(const char* s, long* offset)
{
    int v = 0;
    // Offsets west of Greenwich are negative: accept the sign.
    s = readNumber(s, -2400, 2400, v);
    if (s) {
        const int magnitude = v < 0 ? -v : v;
        // +0130 arrives as 130 and gives 1 * 3600 + 30 * 60 = 5400 seconds.
        const long seconds = (magnitude / 100) * 3600L + (magnitude % 100) * 60L;
        // Sets the global timezone, in seconds west of Greenwich, which the next line reads.
        tzset();
        *offset += (v < 0 ? -seconds : seconds) + timezone;
    }
    return s;
}

// One conversion that reads a field; null when the text does not fit it.
const char* readField(char conversion, const char* s, std::tm* tm, long* offset, ParseState& st)
{
    int v = 0;
    switch (conversion) {
    case '%':
        if (*s != '%') return nullptr;
        return s + 1;
    case 'a':
    case 'A':
        s = readName(s, WEEKDAYS, 7, v);
        if (s) tm->tm_wday = v;
        return s;
    case 'b':
    case 'B':
    case 'h':
        s = readName(s, MONTHS, 12, v);
        if (s) tm->tm_mon = v;
        return s;
    case 'C':
        s = readNumber(s, 0, 99, v);
        if (s) {
            st.haveCentury = true;
            st.century = v;
        }
        return s;
    case 'd':
    case 'e':
        s = readNumber(s, 1, 31, v);
        if (s) tm->tm_mday = v;
        return s;
    case 'H':
    case 'k':
        s = readNumber(s, 0, 23, v);
        if (s) {
            tm->tm_hour = v;
            st.haveTwelveHour = false;
        }
        return s;
    case 'I':
    case 'l':
        s = readNumber(s, 1, 12, v);
        if (s) {
            // 12 becomes 0, so that 12 PM ends as 0 + 12 = 12 and 12 AM as 0.
            tm->tm_hour = v % 12;
            st.haveTwelveHour = true;
        }
        return s;
    case 'j':
        s = readNumber(s, 1, 366, v);
        if (s) tm->tm_yday = v - 1;
        return s;
    case 'm':
        s = readNumber(s, 1, 12, v);
        if (s) tm->tm_mon = v - 1;
        return s;
    case 'M':
        s = readNumber(s, 0, 59, v);
        if (s) tm->tm_min = v;
        return s;
    case 'n':
    case 't': return skipSpace(s);
    case 'p': return readMeridiem(s, st);
    case 'S':
        s = readNumber(s, 0, 61, v);
        if (s) tm->tm_sec = v;
        return s;
    case 'U':
    // The week number is checked for range and then dropped; the record does not change.
    case 'W': return readNumber(s, 0, 53, v);
    case 'w':
        s = readNumber(s, 0, 6, v);
        if (s) tm->tm_wday = v;
        return s;
    case 'y':
        s = readNumber(s, 0, 99, v);
        if (s) {
            st.haveYearInCentury = true;
            st.yearInCentury = v;
        }
        return s;
    case 'Y':
        s = readNumber(s, 0, 9999, v);
        if (s) {
            tm->tm_year = v - 1900;
            st.haveCentury = st.haveYearInCentury = false;
        }
        return s;
    case 'z': return readZoneOffset(s, offset);
    default: return nullptr;
    }
}

const char* parse(const char* s, const char* f, std::tm* tm, long* offset, ParseState& st)
{
    while (s != nullptr && *f != '\0') {
        // Blanks in the format match any run of blanks in the text, an empty one included.
        if (std::isspace(static_cast<unsigned char>(*f))) {
            s = skipSpace(s);
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*s != *f) return nullptr;
            ++s;
            ++f;
            continue;
        }
        ++f;
        while (*f == 'E' || *f == 'O') ++f;
        // A format ending in a bare % yields the terminator here and moves f past it. readField
        // then returns null, and the loop tests s before it would read *f.
        const char conversion = *f++;
        if (const char* expansion = expansionOf(conversion))
            s = parse(s, expansion, tm, offset, st);
        else
            s = readField(conversion, s, tm, offset, st);
    }
    return s;
}

} // namespace

const char* parseTime(const char* text, const char* format, std::tm* tm, long* offset)
{
    // Fields the format does not name stay 0, tm_mday included. A failed parse may leave the
    // record partly filled.
    std::memset(tm, 0, sizeof *tm);
    ParseState st;
    const char* rest = parse(text, format, tm, offset, st);
    if (rest == nullptr) return nullptr;
    // Century 19 with year 85 is stored as 85, and century 20 alone as 100 (the year 2000).
    // Without a century, 69 to 99 mean 1969 to 1999 and 0 to 68 mean 2000 to 2068.
    if (st.haveCentury)
        tm->tm_year = st.century * 100 + (st.haveYearInCentury ? st.yearInCentury : 0) - 1900;
    else if (st.haveYearInCentury)
        tm->tm_year = st.yearInCentury >= 69 ? st.yearInCentury : st.yearInCentury + 100;
    if (st.haveTwelveHour && st.pm) tm->tm_hour += 12;
    return rest;
}

} // namespace base
