#include "app/preview/preview_service.h"

#include <algorithm>
#include <atomic>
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

// How far back from the frame asked for a quick picture is looked for: further than the longest
// group of pictures of common files (250), shown at up to twice the source's rate.
constexpr int64_t kQuickReach = 600;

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
    // The last request that may be superseded, per view (raw, filtered).
    std::atomic<uint64_t> Latest[2] = {0, 0};

    // Waits for the entry; raises EPreviewSuperseded when a later request of the view came meanwhile.
    std::unique_lock<std::mutex> Enter(bool filtered, const TPreviewRequest& request, std::atomic<int32_t>& waiting) {
        const uint64_t ticket = request.DropWhenSuperseded ? ++Latest[filtered] : 0;
        std::unique_lock guard(Lock, std::defer_lock);
        if (!guard.try_lock()) {
            ++waiting;
            guard.lock();
            --waiting;
        }
        if (request.DropWhenSuperseded && Latest[filtered] != ticket)
            throw EPreviewSuperseded("a later picture was asked for before this one was read");
        return guard;
    }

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

// The frame a quick picture of key.Frame shows: the nearest frame before it, within its group of
// pictures, whose picture is kept; else the first frame of the group (its key picture, one decode
// from a seek). -1 when the exact picture is as quick: the frame shows the key picture itself, or
// the reader does not say where its group starts.
template <class TReader>
int64_t QuickFrame(const TReader& reader, TEntry& entry, const TPictureKey& key) {
    const int64_t file = reader.FileFrameOf(key.Frame);
    const int64_t keyFile = file >= 0 ? reader.KeyFileFrameOf(file) : -1;
    if (keyFile < 0 || keyFile >= file)
        return -1;
    int64_t first = -1;
    for (int64_t frame = key.Frame - 1; frame >= std::max<int64_t>(0, key.Frame - kQuickReach); --frame) {
        const int64_t shows = reader.FileFrameOf(frame);
        if (shows < keyFile || shows > file)
            break;
        TPictureKey near = key;
        near.Frame = frame;
        if (entry.Find(near))
            return frame;
        first = frame;
    }
    return first;
}

// The picture of a request: kept, quick or read (`read` reads the exact picture of a frame).
template <class TReader, class TRead>
TPreviewPicture Serve(TEntry& entry, const TReader& reader, const TPictureKey& key, TPreviewMode mode,
                      int32_t keepLimit, const TRead& read) {
    if (const TPreviewPicture* kept = entry.Find(key))
        return *kept;
    TPictureKey shown = key;
    const int64_t quick = mode == TPreviewMode::Quick ? QuickFrame(reader, entry, key) : -1;
    if (quick >= 0)
        shown.Frame = quick;
    TPreviewPicture picture;
    if (const TPreviewPicture* kept = entry.Find(shown)) {
        picture = *kept;
    } else {
        picture = read(shown.Frame);
        entry.Keep(shown, picture, keepLimit);
    }
    picture.AskedFrame = key.Frame;
    picture.Exact = shown.Frame == key.Frame;
    return picture;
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
        picture.AskedFrame = number;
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
    std::atomic<int32_t> Waiting{0};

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
                                                  int32_t maxHeight, const TPreviewRequest& request) {
    CheckBox(maxWidth, maxHeight);
    const std::string key = "source:" + path;
    const std::shared_ptr<TEntry> entry = Impl->Use(key);
    const std::unique_lock guard = entry->Enter(false, request, Impl->Waiting);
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
    return Serve(*entry, source, pictureKey, request.Mode, Impl->Options.MaxCachedPictures, [&](int64_t number) {
        if (Impl->Options.BeforeRead)
            Impl->Options.BeforeRead(number);
        TPreviewFrame read;
        source.ReadFrame(number, read);
        return Impl->Finish(read, source.GetDisplayAspect(), number, source.FrameCount(), source.FrameRate(),
                            maxWidth, maxHeight);
    });
}

TPreviewPicture TPreviewService::GetTrackPicture(const TMPEGEncodeJob& job, int32_t trackIndex, int64_t trackFrame,
                                                 bool filtered, int32_t maxWidth, int32_t maxHeight,
                                                 const TPreviewRequest& request) {
    CheckBox(maxWidth, maxHeight);
    if (trackIndex < 0 || trackIndex >= job.SourceList.Count())
        throw EPreviewError(FormatText("there is no track %d (the job has %d)", trackIndex + 1, job.SourceList.Count()));
    const std::string key = FormatText("track %d:", trackIndex) + job.SourceList[trackIndex].SourceFileAccessIdentifier.ToText();
    const std::shared_ptr<TEntry> entry = Impl->Use(key);
    const std::unique_lock guard = entry->Enter(filtered, request, Impl->Waiting);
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
    TPreviewTrack& track = *entry->Track;
    const TPictureKey pictureKey{trackFrame, filtered, maxWidth, maxHeight};
    return Serve(*entry, track, pictureKey, request.Mode, Impl->Options.MaxCachedPictures, [&](int64_t number) {
        if (Impl->Options.BeforeRead)
            Impl->Options.BeforeRead(number);
        TPreviewFrame read;
        track.ReadFrame(number, filtered, read);
        return Impl->Finish(read, filtered ? track.GetFilteredAspect() : track.GetSourceAspect(), number,
                            track.FrameCount(), track.FrameRate(), maxWidth, maxHeight);
    });
}

void TPreviewService::CloseAll() { Impl->CloseAll(); }

int32_t TPreviewService::OpenSourceCount() const { return Impl->Count(); }

int32_t TPreviewService::WaitingRequestCount() const { return Impl->Waiting.load(); }

} // namespace quillset
