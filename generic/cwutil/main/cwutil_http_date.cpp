// HTTP dates: the RFC 1123 form written, the RFC 1123, RFC 850 and asctime
// forms read.
#include "cwutil_http_server.h"

#include "cwutil_err.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Converts between UTC milliseconds since 1970 and HTTP date text. Parsing moves one cursor
// through the text: the small readers take it by reference, advance it past what they accept and
// return false on a mismatch, which the parser turns into an illegal-argument error. What follows
// the day name decides the form, a digit for the two RFC forms and a month name for asctime. Both
// directions share the English name tables, so the result does not depend on the locale.
static const char *const _DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const _MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void cwu_http_format_date(int64_t ms, char *buffer, int size) {
    if (!buffer || size <= 0) return;
    // Leaves an empty string behind when gmtime_r cannot represent the time.
    buffer[0] = 0;
    int64_t seconds = ms / 1000;
    // Division truncates toward zero, so times before 1970 are rounded down here: -1 ms gives
    // second -1, 23:59:59 on 31 Dec 1969, not 00:00:00.
    if (ms % 1000 < 0) --seconds;
    time_t t = static_cast<time_t>(seconds);
    tm parts;
    if (!gmtime_r(&t, &parts)) return;
    snprintf(buffer, static_cast<size_t>(size), "%s, %02d %s %04d %02d:%02d:%02d GMT",
             _DAYS[parts.tm_wday], parts.tm_mday, _MONTHS[parts.tm_mon], parts.tm_year + 1900,
             parts.tm_hour, parts.tm_min, parts.tm_sec);
}

static bool _is_blank(char c) {
    // NUL is not a blank, which is what stops the skipping loops at the end of the text.
    return c >= 1 && c <= 32;
}

static void _skip_blanks(const char *&p) {
    while (_is_blank(*p))
        ++p;
}

// A decimal number of 1 to max_digits digits starting at p.
static bool _read_number(const char *&p, int max_digits, int *value, int *digits = nullptr) {
    int n = 0, v = 0;
    while (*p >= '0' && *p <= '9') {
        // One digit too many fails the whole number instead of leaving the rest for the next
        // reader.
        if (++n > max_digits) return false;
        v = v * 10 + (*p++ - '0');
    }
    if (digits) *digits = n;
    *value = v;
    return n > 0;
}

static bool _read_month(const char *&p, int *month) {
    _skip_blanks(p);
    for (int i = 0; i < 12; ++i) {
        if (strncmp(p, _MONTHS[i], 3) == 0) {
            p += 3;
            *month = i;
            return true;
        }
    }
    return false;
}

static bool _read_time(const char *&p, int *h, int *m, int *s) {
    _skip_blanks(p);
    if (!_read_number(p, 2, h) || *p++ != ':' || !_read_number(p, 2, m) || *p++ != ':' ||
        !_read_number(p, 2, s))
        return false;
    return *h <= 23 && *m <= 59 && *s <= 59;
}

// The zone's offset east of UTC in seconds.
static bool _read_zone(const char *&p, int *offset) {
    _skip_blanks(p);
    if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int digits = 0, hhmm = 0;
        // All four digits are required: "+0130" gives 1 * 3600 + 30 * 60 = 5400.
        if (!_read_number(p, 4, &hhmm, &digits) || digits != 4) return false;
        *offset = sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
        return true;
    }
    const char *start = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
        ++p;
    size_t n = static_cast<size_t>(p - start);
    static const struct {
        const char *name;
        int hours;
    } names[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
                 {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto &z : names) {
        // The length must match too, so "GMTX" is not taken for "GMT".
        if (strlen(z.name) == n && strncmp(start, z.name, n) == 0) {
            *offset = z.hours * 3600;
            return true;
        }
    }
    // Single letters skip J, so K continues at 10: A is -1 hour, I -9, K -10, M -12, N +1 and Y
    // +12.
    if (n == 1 && (*p == 0 || _is_blank(*p))) {
        char c = *start;
        if (c == 'Z')
            *offset = 0;
        else if (c >= 'A' && c <= 'I')
            *offset = -(c - 'A' + 1) * 3600;
        else if (c >= 'K' && c <= 'M')
            *offset = -(c - 'K' + 10) * 3600;
        else if (c >= 'N' && c <= 'Y')
            *offset = (c - 'N' + 1) * 3600;
        else
            return false;
        return true;
    }
    return false;
}

int64_t cwu_http_parse_date(const char *text) {
    const char *p = text;
    int day = 0, month = 0, year = 0, h = 0, m = 0, s = 0, offset = 0, digits = 0;
    _skip_blanks(p);
    // The name is skipped unchecked, so "Sun," and "Sunday," both pass.
    while (*p && !_is_blank(*p))
        ++p; // the day name
    _skip_blanks(p);
    if (*p >= '0' && *p <= '9') {
        if (!_read_number(p, 2, &day) || day < 1 || day > 31) return CWU_ERR_ILLEGAL_ARGUMENT;
        if (*p == '-') {
            // RFC 850: 06-Nov-94
            ++p;
            if (!_read_month(p, &month) || *p++ != '-' || !_read_number(p, 4, &year, &digits) ||
                (digits != 2 && digits != 4))
                return CWU_ERR_ILLEGAL_ARGUMENT;
            // Two-digit years pivot at 70: 69 becomes 2069, 94 becomes 1994. Years from 100 up
            // stay as read.
            if (year < 70)
                year += 2000;
            else if (year < 100)
                year += 1900;
        } else if (_is_blank(*p)) {
            // RFC 1123: 06 Nov 1994
            if (!_read_month(p, &month)) return CWU_ERR_ILLEGAL_ARGUMENT;
            _skip_blanks(p);
            if (!_read_number(p, 4, &year) || year < 1900) return CWU_ERR_ILLEGAL_ARGUMENT;
        } else {
            return CWU_ERR_ILLEGAL_ARGUMENT;
        }
        if (!_read_time(p, &h, &m, &s) || !_read_zone(p, &offset)) return CWU_ERR_ILLEGAL_ARGUMENT;
    } else {
        // asctime: Nov  6 08:49:37 1994, always UTC
        if (!_read_month(p, &month)) return CWU_ERR_ILLEGAL_ARGUMENT;
        _skip_blanks(p);
        if (!_read_number(p, 2, &day) || day < 1 || day > 31 || !_read_time(p, &h, &m, &s))
            return CWU_ERR_ILLEGAL_ARGUMENT;
        _skip_blanks(p);
        if (!_read_number(p, 4, &year) || year < 1900) return CWU_ERR_ILLEGAL_ARGUMENT;
    }
    tm parts;
    memset(&parts, 0, sizeof(parts));
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    // timegm normalizes a day the month lacks: 31 Feb 1994 becomes 3 Mar 1994.
    time_t t = timegm(&parts);
    // Local time minus the offset is UTC: 08:49:37 EST, offset -18000, becomes 13:49:37. For
    // asctime the offset is still 0.
    int64_t seconds = static_cast<int64_t>(t) + h * 3600 + m * 60 + s - offset;
    return seconds * 1000;
}
