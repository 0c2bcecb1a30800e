/*
 * Turns the plug-in's extended query (TVFFile::Query) into typed calls. Each call wraps a buffer
 * of the exact size it expects in a query record, and counts any non-zero reply as "not known".
 * Text answers are read into a zeroed buffer and cut at the first zero byte. Member names are
 * fetched by asking for a count and then one name per index. The two length helpers join the
 * 32-bit halves of the stream information records.
 */
#include "source/plugin/plugin_queries.h"

#include <cstring>

namespace quillset {

namespace {

bool Ask(TVFFile& file, const TGUID& guid, uint32_t index, void* buffer, uint32_t size) {
    TVF_QueryRecord query{sizeof query, guid, index, size, buffer};
    return file.Query(query) == 0;
}

std::string AskText(TVFFile& file, const TGUID& guid, uint32_t index, uint32_t size) {
    std::vector<char> text(size, '\0');
    if (!Ask(file, guid, index, text.data(), size))
        return {};
    // strnlen stops at size, so a plug-in that fills all 256 bytes without a terminator still
    // yields at most 256 characters.
    return std::string(text.data(), strnlen(text.data(), size));
}

} // namespace

bool VFQueryFieldOrder(TVFFile& file, TVF_FieldOrder& order) {
    int32_t value = 0;
    // A value outside the enumeration's range counts as unknown instead of being cast.
    if (!Ask(file, VF_QUERY_FIELD_ORDER, 0, &value, sizeof value) || value < VF_FieldOrder_Progressive ||
        value > VF_FieldOrder_Mixed)
        return false;
    order = static_cast<TVF_FieldOrder>(value);
    return true;
}

bool VFQueryAspect(TVFFile& file, TVF_Aspect& aspect) {
    return Ask(file, VF_QUERY_ASPECT, 0, &aspect, sizeof aspect);
}

bool VFQueryChannelLayout(TVFFile& file, uint64_t& mask) {
    return Ask(file, VF_QUERY_CHANNEL_LAYOUT, 0, &mask, sizeof mask);
}

bool VFQueryTimeBase(TVFFile& file, TVF_TimeBase& timeBase) {
    // A zero denominator is refused, so callers can divide by it.
    return Ask(file, VF_QUERY_TIME_BASE, 0, &timeBase, sizeof timeBase) && timeBase.Denominator != 0;
}

bool VFQueryFrameTimes(TVFFile& file, int64_t first, std::vector<int64_t>& times) {
    // The start frame must fit the 32-bit index, and an empty vector asks for nothing.
    if (first < 0 || first > UINT32_MAX || times.empty())
        return false;
    return Ask(file, VF_QUERY_FRAME_TIMES, static_cast<uint32_t>(first), times.data(),
               static_cast<uint32_t>(times.size() * sizeof(int64_t)));
}

std::string VFQueryFormatText(TVFFile& file, uint32_t streamKind) {
    return AskText(file, VF_QUERY_FORMAT_TEXT, streamKind, 256);
}

std::vector<std::string> VFQueryMemberNames(TVFFile& file) {
    std::vector<std::string> names;
    uint32_t count = 0;
    if (!Ask(file, VF_QUERY_MEMBER_COUNT, 0, &count, sizeof count))
        return names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(AskText(file, VF_QUERY_MEMBER_NAME, i, 1024));
    return names;
}

int64_t VFVideoLength(const TVFFile& file) {
    // For example, dwLengthH 1 and dwLengthL 5 give 4294967301.
    return static_cast<int64_t>(uint64_t{file.GetVideoInfo().dwLengthH} << 32 | file.GetVideoInfo().dwLengthL);
}

int64_t VFAudioLength(const TVFFile& file) {
    return static_cast<int64_t>(uint64_t{file.GetAudioInfo().dwLengthH} << 32 | file.GetAudioInfo().dwLengthL);
}

} // namespace quillset
