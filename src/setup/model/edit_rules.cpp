/*
 * Turns the text of the settings window's number fields into stored values and back. Each field
 * has a limit on the characters it reads. ReadEditNumber skips leading blanks within that limit
 * and reads digits up to the first non-digit, capping the value. StoreEdit then clamps or rejects
 * the number for each field. ShowEdit undoes the one scaled field, jitter, which is stored in
 * tens.
 */
#include "setup/model/edit_rules.h"

#include <algorithm>

namespace tavo::setup {
namespace {

// value × 10 stays far inside int64 while no value grows past this cap.
constexpr int64_t kReadCap = 1'000'000'000;  // far above every limit, far below overflow

}  // namespace

int EditCharacters(NumberEdit edit) {
    switch (edit) {
        case NumberEdit::Jitter:
        case NumberEdit::MicFade:
            return 4;
        case NumberEdit::Ttl:
        case NumberEdit::ErrorSignalling:
            return 3;
        case NumberEdit::ExtraDelay:
            return 5;
        case NumberEdit::AudioBuffer:
            return 259;
        case NumberEdit::RtpPort:
            // Five characters, so ports above 9999 are not cut to their first four digits.
            return 5;
    }
    // Reached only for a value outside the enum; reading 0 characters then yields 0.
    return 0;
}

int64_t ReadEditNumber(std::string_view text, int characters) {
    // The limit is applied before blanks are skipped. Example: "  123ms" with 4 characters reads "
    // 12", which gives 12.
    text = text.substr(0, static_cast<size_t>(std::max(characters, 0)));
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(kReadCap, value * 10 + (text[i] - '0'));
    // Empty text, or text that does not start with a digit after the blanks, gives 0.
    return value;
}

EditValue StoreEdit(NumberEdit edit, std::string_view text) {
    const int64_t n = ReadEditNumber(text, EditCharacters(edit));
    EditValue v;
    switch (edit) {
        case NumberEdit::Jitter:
            // Stored in tens, rounded to nearest and capped at 200. Example: 1234 gives (1234 + 5)
            // / 10 = 123, and 2500 gives 200, which is shown as 2000.
            v.stored = static_cast<int32_t>(std::min<int64_t>((n + 5) / 10, 200));
            break;
        case NumberEdit::Ttl:
            // Anything above 254 is stored as 255.
            v.stored = static_cast<int32_t>(n > 254 ? 255 : n);
            break;
        case NumberEdit::ExtraDelay:
            // Anything above 9999 is stored as 10000.
            v.stored = static_cast<int32_t>(n > 9999 ? 10000 : n);
            break;
        case NumberEdit::MicFade:
            v.stored = static_cast<int32_t>(std::min<int64_t>(n, 10000));
            break;
        case NumberEdit::AudioBuffer:
            v.stored = static_cast<int32_t>(std::clamp<int64_t>(n, 0, 1000));
            break;
        case NumberEdit::ErrorSignalling:
            v.stored = static_cast<int32_t>(std::min<int64_t>(n, 999));
            break;
        case NumberEdit::RtpPort:
            // Port 0 is rejected too; a rejected port leaves stored at EditValue's default.
            if (n < 1 || n > 65535) {
                v.accepted = false;
                v.message = "The RTP port must be a number from 1 to 65535.";
            } else {
                v.stored = static_cast<int32_t>(n);
            }
            break;
    }
    return v;
}

std::string ShowEdit(NumberEdit edit, int32_t stored) {
    // Widened to int64 so the jitter's × 10 cannot overflow.
    return std::to_string(edit == NumberEdit::Jitter ? int64_t{stored} * 10 : int64_t{stored});
}

}  // namespace tavo::setup
