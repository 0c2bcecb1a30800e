// The multipass statistics handed out of and into the video encoder: an analysis pass run over a
// whole movie on one machine, its final passes run in pieces elsewhere.
#include "encoder/video/video_encoder.h"

namespace quillset {

std::vector<TMPEGVideoEncoder_MultipassStats> TMPEGVideoEncoder::GetAnalysisStatistics() {
    std::vector<TMPEGVideoEncoder_MultipassStats> records;
    if (!StatsFile || !AnalysisConsumed)
        return records;
    records.reserve(static_cast<size_t>(StatsFile->Count()));
    for (int64_t i = 0; i < StatsFile->Count(); ++i)
        records.push_back(StatsFile->Read(i));
    return records;
}

void TMPEGVideoEncoder::SetAnalysisStatistics(const std::vector<TMPEGVideoEncoder_MultipassStats>& records) {
    OpenStatistics();
    for (const TMPEGVideoEncoder_MultipassStats& record : records)
        StatsFile->Append(record);
    AnalysisConsumed = true;
}

} // namespace quillset
