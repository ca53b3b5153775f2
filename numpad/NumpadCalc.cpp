/*
 * Runs a four-function calculator on key codes. Press feeds digits and a point into the typed
 * entry. Operator keys fold that entry into the running value through the operation left pending
 * by the last operator. DisplayText shows the entry, the value or "Error", whichever the last key
 * chose. Insert applies any pending operation, then leaves the value as a count of tenths in
 * m_dwAnswer.
 */
#include "numpad/NumpadCalc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A static array, so the pointer DisplayText returns stays valid after every later key.
const char kErrorText[] = "Error";

}  // namespace

// m_dwAnswer is set only here and on Insert, so C and errors keep the last inserted answer.
CNumpadCalc::CNumpadCalc() : m_dwAnswer(0) { Clear(); }

void CNumpadCalc::Clear() {
    // A pending code of 0 makes the next Apply take the entry as the new value instead of
    // combining it.
    m_dValue = 0;
    m_nPending = 0;
    ClearEntry();
    m_show = ShowValue;
    std::strcpy(m_szValue, "0");
}

void CNumpadCalc::ClearEntry() {
    std::memset(m_szEntry, 0, sizeof m_szEntry);
    m_nLength = 0;
    m_bPoint = 0;
}

void CNumpadCalc::SetEntry(const char* text) {
    ClearEntry();
    // At most NP_ENTRY_SIZE characters are copied; ClearEntry has zeroed the rest of the buffer.
    size_t n = std::min<size_t>(std::strlen(text), NP_ENTRY_SIZE);
    std::memcpy(m_szEntry, text, n);
    m_nLength = static_cast<int>(n);
    // Taken from the copied text, so after a result such as "2.5" the point key is refused.
    m_bPoint = std::memchr(text, '.', n) != nullptr;
}

const char* CNumpadCalc::DisplayText() const {
    switch (m_show) {
        case ShowEntry:
            return m_szEntry;
        case ShowError:
            return kErrorText;
        default:
            return m_szValue;
    }
}

bool CNumpadCalc::FormatValue(double value, char* text, size_t capacity) {
    if (capacity) text[0] = 0;
    // Checked before anything past text[0] is written, so a short buffer always ends as "".
    if (!std::isfinite(value) || capacity < NP_MAX_DIGITS + 4) return false;
    const double whole = std::trunc(value);
    if (std::fabs(whole) >= 1e15) return false;
    int digits = 1;
    // Counts the integer digits. For example, 123.4 gives w = 123, 12.3, 1.23, so digits is 3.
    for (double w = std::fabs(whole); w >= 10; w /= 10) ++digits;
    // The fraction rounded to 11 places decides whether decimals are shown at all.
    const double fraction = std::floor(std::fabs(value - whole) * 1e11 + 0.5) / 1e11;
    const int decimals = std::min(8, NP_MAX_DIGITS - digits);
    // For example, 3.000000001 keeps a fraction of 0.000000001 at 11 places, which truncates to 0
    // after ×1e8, so it prints "3".
    if (std::trunc(fraction * 1e8) == 0 || decimals <= 0) {
        // For -0.000000001, whole is -0.0, which converts to 0 and prints "0" with no sign.
        std::snprintf(text, capacity, "%lld", static_cast<long long>(whole));
        return true;
    }
    std::snprintf(text, capacity, "%.*f", decimals, value);
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '0') text[--n] = 0;
    if (n > 0 && text[n - 1] == '.') text[--n] = 0;
    return true;
}

// An empty entry yields 0.
double CNumpadCalc::EntryNumber() const { return std::strtod(m_szEntry, nullptr); }

void CNumpadCalc::Apply(int op) {
    const double e = EntryNumber();
    switch (op) {
        // x/0 gives an infinity, and 0/0 gives NaN; FormatValue rejects both.
        case 1: m_dValue /= e; break;
        case 2: m_dValue *= e; break;
        case 3: m_dValue -= e; break;
        case 4: m_dValue += e; break;
        default: m_dValue = e; break;
    }
    if (!FormatValue(m_dValue, m_szValue, sizeof m_szValue)) {
        // Too large to show, or not a number (x / 0): start again from 0.
        Clear();
        m_show = ShowError;
        return;
    }
    // The entry becomes the result's text, so the next operator uses it as its operand. For
    // example, 5 + 3 = gives 8; a following + applies code 0 and takes 8 as the value.
    SetEntry(m_szValue);
    m_show = ShowValue;
}

CNumpadCalc::Action CNumpadCalc::Press(int key) {
    if (key >= 0 && key <= 9) {
        // The limit counts every entry character, the point included.
        if (m_nLength >= NP_MAX_DIGITS) return None;
        m_szEntry[m_nLength++] = static_cast<char>('0' + key);
        m_show = ShowEntry;
        return Redraw;
    }
    switch (key) {
        case NPK_POINT:
            // The point is bounded by NP_ENTRY_SIZE, not NP_MAX_DIGITS, so it still fits when the
            // digits are full.
            if (m_bPoint || m_nLength >= NP_ENTRY_SIZE) return None;
            m_szEntry[m_nLength++] = '.';
            m_bPoint = 1;
            m_show = ShowEntry;
            return Redraw;
        case NPK_BACK:
            // Deleting the last remaining character clears the value and the pending operation as
            // well.
            if (m_nLength > 1) {
                if (m_szEntry[--m_nLength] == '.') m_bPoint = 0;
                m_szEntry[m_nLength] = 0;
                m_show = ShowEntry;
            } else {
                Clear();
            }
            return Redraw;
        case NPK_CLEAR:
            Clear();
            return Redraw;
        case NPK_DIVIDE:
        case NPK_MULTIPLY:
        case NPK_SUBTRACT:
        case NPK_ADD:
            Apply(m_nPending);
            // After an error, Clear has already set pending to 0, and the operator is dropped.
            if (m_show == ShowError) return Redraw;
            ClearEntry();
            // Apply reads 1 to 4 as divide, multiply, subtract and add. key - 12 lands on these
            // only if the four operator keys are numbered 13 to 16 in that order.
            m_nPending = key - 12;
            return Redraw;
        case NPK_EQUALS:
            Apply(m_nPending);
            m_nPending = 0;
            return Redraw;
        case NPK_INSERT: {
            // An error holds no number: nothing is sent until one is typed.
            if (m_show == ShowError) return Redraw;
            // A pending operation is applied first, so the value sent is the one shown.
            Apply(m_nPending);
            m_nPending = 0;
            if (m_show == ShowError) return Redraw;
            // Rounds half to even under the default rounding mode. For example, 12.34 becomes
            // 123.4, which rounds to 123.
            const double tenths = std::nearbyint(m_dValue * 10);
            // Also fails for NaN, since every comparison with NaN is false. m_dValue is kept while
            // "Error" is shown.
            if (!(tenths >= 0 && tenths <= NP_MAX_TENTHS)) {
                m_show = ShowError;
                return Redraw;
            }
            m_dwAnswer = static_cast<DWORD>(tenths);
            return Insert;
        }
        case NPK_OFF:
            return Off;
        default:
            return None;
    }
}
