/*
 * Fills a plug-in's text query answers.
 */
#include "source/plugin/reader_plugin.h"

#include <algorithm>

namespace quillset {

bool AnswerQueryText(void* buffer, uint32_t bufferSize, std::string_view text) {
    if (buffer == nullptr || bufferSize == 0)
        return false;
    // For example, ten characters into a 4-byte buffer copy three, then the terminator.
    const size_t count = std::min<size_t>(text.size(), bufferSize - 1);
    std::memcpy(buffer, text.data(), count);
    static_cast<char*>(buffer)[count] = '\0';
    return true;
}

} // namespace quillset
