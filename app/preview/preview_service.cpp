#include "app/preview/preview_service.h"

namespace quillset {

class TPreviewService::TImpl {};

TPreviewService::TPreviewService(const TPreviewOptions&) : Impl(std::make_unique<TImpl>()) {}

TPreviewService::~TPreviewService() = default;

TPreviewPicture TPreviewService::GetSourcePicture(const std::string& path, int64_t, int32_t, int32_t) {
    throw EPreviewError("'" + path + "': preview pictures are not available yet");
}

TPreviewPicture TPreviewService::GetTrackPicture(const TMPEGEncodeJob&, int32_t, int64_t, bool, int32_t, int32_t) {
    throw EPreviewError("preview pictures are not available yet");
}

void TPreviewService::CloseAll() {}

int32_t TPreviewService::OpenSourceCount() const { return 0; }

} // namespace quillset
