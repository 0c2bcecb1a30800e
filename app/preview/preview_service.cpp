#include "app/preview/preview_service.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "app/preview/preview_display.h"
#include "app/preview/preview_source.h"
#include "config/job/encode_job.h"

namespace quillset {

namespace {

using TClock = std::chrono::steady_clock;

struct TPictureKey {
    int64_t Frame = 0;
    bool Filtered = false;
    int32_t MaxWidth = 0;
    int32_t MaxHeight = 0;
    bool operator==(const TPictureKey&) const = default;
};

// One open source or track, with the pictures shown from it last (newest first).
struct TEntry {
    std::mutex Lock; // held while the source is opened and read
    std::unique_ptr<TPreviewSource> Source;
    std::unique_ptr<TPreviewTrack> Track;
    std::list<std::pair<TPictureKey, TPreviewPicture>> Pictures;
    TClock::time_point LastUse; // under the service's lock

    const TPreviewPicture* Find(const TPictureKey& key) {
        const auto found = std::find_if(Pictures.begin(), Pictures.end(), [&](const auto& p) { return p.first == key; });
        if (found == Pictures.end())
            return nullptr;
        Pictures.splice(Pictures.begin(), Pictures, found);
        return &Pictures.front().second;
    }
    void Keep(const TPictureKey& key, const TPreviewPicture& picture, int32_t limit) {
        Pictures.emplace_front(key, picture);
        while (static_cast<int32_t>(Pictures.size()) > std::max(0, limit))
            Pictures.pop_back();
    }
};

void CheckBox(int32_t maxWidth, int32_t maxHeight) {
    if (maxWidth < 1 || maxHeight < 1)
        throw EPreviewError(FormatText("a picture cannot be shown in %d x %d pixels", maxWidth, maxHeight));
}

} // namespace

class TPreviewService::TImpl {
public:
    explicit TImpl(const TPreviewOptions& options) : Options(options), Janitor([this] { CloseIdleSources(); }) {}

    ~TImpl() {
        {
            std::lock_guard guard(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        Janitor.join();
    }

    // The entry of a key, made when there is none; the least recently used ones beyond the limit
    // are closed.
    std::shared_ptr<TEntry> Use(const std::string& key) {
        std::vector<std::shared_ptr<TEntry>> closed; // closed outside the lock
        std::lock_guard guard(Lock);
        std::shared_ptr<TEntry>& entry = Entries[key];
        if (!entry)
            entry = std::make_shared<TEntry>();
        entry->LastUse = TClock::now();
        while (static_cast<int32_t>(Entries.size()) > std::max(1, Options.MaxOpenSources)) {
            auto oldest = Entries.end();
            for (auto i = Entries.begin(); i != Entries.end(); ++i)
                if (i->second != entry && (oldest == Entries.end() || i->second->LastUse < oldest->second->LastUse))
                    oldest = i;
            closed.push_back(std::move(oldest->second));
            Entries.erase(oldest);
        }
        return entry;
    }

    // Forgets an entry that did not open (the next request tries again).
    void Drop(const std::string& key, const std::shared_ptr<TEntry>& entry) {
        std::lock_guard guard(Lock);
        const auto found = Entries.find(key);
        if (found != Entries.end() && found->second == entry)
            Entries.erase(found);
    }

    void CloseAll() {
        std::map<std::string, std::shared_ptr<TEntry>> closed;
        std::lock_guard guard(Lock);
        closed.swap(Entries);
    }

    int32_t Count() const {
        std::lock_guard guard(Lock);
        return static_cast<int32_t>(Entries.size());
    }

    // Scales, encodes and describes a picture read.
    TPreviewPicture Finish(const TPreviewFrame& frame, TPreviewAspect aspect, int64_t number, int64_t count,
                           double rate, int32_t maxWidth, int32_t maxHeight) const {
        TPreviewPicture picture;
        const TBitmap& full = frame.Picture;
        ScalePreviewPicture(full, FitPreviewSize(full.Width(), full.Height(), aspect, maxWidth, maxHeight),
                            picture.Picture);
        picture.Encoded = EncodePreviewJpeg(picture.Picture, Options.JpegQuality);
        picture.MediaType = "image/jpeg";
        picture.Frame = number;
        picture.FrameCount = count;
        picture.FrameRate = rate;
        picture.Time = rate > 0 ? static_cast<double>(number) / rate : 0.0;
        picture.SourceFrame = frame.SourceFrame;
        picture.FullWidth = full.Width();
        picture.FullHeight = full.Height();
        picture.DisplayAspect = aspect.Valid() ? aspect : TPreviewAspect{full.Width(), full.Height()};
        picture.Read = frame.Read;
        return picture;
    }

    const TPreviewOptions Options;

private:
    void CloseIdleSources() {
        std::unique_lock guard(Lock);
        const auto step = std::clamp<TClock::duration>(Options.IdleTime / 4, std::chrono::milliseconds(10),
                                                       std::chrono::seconds(5));
        while (!Stopping) {
            Wake.wait_for(guard, step);
            std::vector<std::shared_ptr<TEntry>> closed;
            const TClock::time_point limit = TClock::now() - Options.IdleTime;
            for (auto i = Entries.begin(); i != Entries.end();) {
                if (i->second->LastUse < limit) {
                    closed.push_back(std::move(i->second));
                    i = Entries.erase(i);
                } else {
                    ++i;
                }
            }
            guard.unlock();
            closed.clear(); // closes the files; an entry in use closes when its request ends
            guard.lock();
        }
    }

    mutable std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    std::map<std::string, std::shared_ptr<TEntry>> Entries;
    std::thread Janitor;
};

TPreviewService::TPreviewService(const TPreviewOptions& options) : Impl(std::make_unique<TImpl>(options)) {}

TPreviewService::~TPreviewService() = default;

TPreviewPicture TPreviewService::GetSourcePicture(const std::string& path, int64_t frame, int32_t maxWidth,
                                                  int32_t maxHeight) {
    CheckBox(maxWidth, maxHeight);
    const std::string key = "source:" + path;
    const std::shared_ptr<TEntry> entry = Impl->Use(key);
    std::lock_guard guard(entry->Lock);
    const TPictureKey pictureKey{frame, false, maxWidth, maxHeight};
    if (const TPreviewPicture* kept = entry->Find(pictureKey))
        return *kept;
    if (!entry->Source) {
        try {
            entry->Source = std::make_unique<TPreviewSource>(path);
        } catch (...) {
            Impl->Drop(key, entry);
            throw;
        }
    }
    TPreviewSource& source = *entry->Source;
    TPreviewFrame read;
    source.ReadFrame(frame, read);
    TPreviewPicture picture = Impl->Finish(read, source.GetDisplayAspect(), frame, source.FrameCount(),
                                           source.FrameRate(), maxWidth, maxHeight);
    entry->Keep(pictureKey, picture, Impl->Options.MaxCachedPictures);
    return picture;
}

TPreviewPicture TPreviewService::GetTrackPicture(const TMPEGEncodeJob& job, int32_t trackIndex, int64_t trackFrame,
                                                 bool filtered, int32_t maxWidth, int32_t maxHeight) {
    CheckBox(maxWidth, maxHeight);
    if (trackIndex < 0 || trackIndex >= job.SourceList.Count())
        throw EPreviewError(FormatText("there is no track %d (the job has %d)", trackIndex + 1, job.SourceList.Count()));
    const std::string key = FormatText("track %d:", trackIndex) + job.SourceList[trackIndex].SourceFileAccessIdentifier.ToText();
    const std::shared_ptr<TEntry> entry = Impl->Use(key);
    std::lock_guard guard(entry->Lock);
    if (entry->Track && !entry->Track->SameFile(job, trackIndex))
        entry->Track.reset();
    if (!entry->Track) {
        try {
            entry->Track = std::make_unique<TPreviewTrack>(job, trackIndex);
        } catch (...) {
            Impl->Drop(key, entry);
            throw;
        }
        entry->Pictures.clear();
    } else if (entry->Track->Update(job, trackIndex)) {
        entry->Pictures.clear();
    }
    const TPictureKey pictureKey{trackFrame, filtered, maxWidth, maxHeight};
    if (const TPreviewPicture* kept = entry->Find(pictureKey))
        return *kept;
    TPreviewTrack& track = *entry->Track;
    TPreviewFrame read;
    track.ReadFrame(trackFrame, filtered, read);
    TPreviewPicture picture =
        Impl->Finish(read, filtered ? track.GetFilteredAspect() : track.GetSourceAspect(), trackFrame,
                     track.FrameCount(), track.FrameRate(), maxWidth, maxHeight);
    entry->Keep(pictureKey, picture, Impl->Options.MaxCachedPictures);
    return picture;
}

void TPreviewService::CloseAll() { Impl->CloseAll(); }

int32_t TPreviewService::OpenSourceCount() const { return Impl->Count(); }

} // namespace quillset
