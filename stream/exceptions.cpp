/*
 * Builds the platform layer's error messages: errno codes become EOSError, or EDiskFullError for
 * ENOSPC, EFBIG and EDQUOT, and text is formatted with printf rules or escaped for display.
 */
#include "stream/exceptions.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quillset {

EOSError::EOSError(int errorCode)
    : Exception(FormatText("System error %d: %s", errorCode, std::strerror(errorCode))), ErrorCode(errorCode) {}

void RaiseOSError(int errorCode) {
    if (errorCode == ENOSPC || errorCode == EFBIG || errorCode == EDQUOT)
        throw EDiskFullError(errorCode);
    throw EOSError(errorCode);
}

std::string PrintableText(const std::string& text, size_t limit) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        // The limit is checked before each character, so an escape can overshoot it: "ab\n" with
        // limit 3 gives "ab\\n", four characters, and no "..." because nothing is left.
        if (shown.size() >= limit)
            return shown + "...";
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (c < 0x20 || c >= 0x7F)
            shown += FormatText("\\x%02X", c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf only measures and uses up its list, so it gets a copy; a negative length
    // gives an empty string.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

} // namespace quillset
