// Writing a reader plug-in as a C++ class: the plug-in's open file derives from TVFReaderFile,
// and TVFReaderPlugin turns a description of the plug-in into its registration record and
// function table (open by path and by identifier, read with options, query).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "source/plugin/plugin_interface.h"
#include "source/vfs/file_access_identifier.h"

namespace quillset {

// One open file of a plug-in. Reads and queries return false when they cannot answer; an error
// raised inside them counts as a failed read (the readers paint black or fill silence).
class TVFReaderFile {
public:
    virtual ~TVFReaderFile() = default;

    virtual uint32_t GetStreams() = 0; // VF_STREAM_* bits
    virtual bool GetVideoInfo(TVF_StreamInfo_Video& info) { return false; }
    virtual bool GetAudioInfo(TVF_StreamInfo_Audio& info) { return false; }
    // One picture as 24-bit BGR, rows top-down from data, pitch bytes apart. flags: the read
    // options' flags (0 without options).
    virtual bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags) { return false; }
    // Up to count sample frames from first into buffer (bufferSize bytes); read tells how many.
    virtual bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) {
        return false;
    }
    virtual bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) { return false; }
};

// Opens a source for the plug-in; raises an error that says what is wrong with it when the
// plug-in cannot read it.
using TVFReaderOpener = std::unique_ptr<TVFReaderFile> (*)(const TVFS_FileAccessIdentifier& identifier);

struct TVFReaderPluginDesc {
    const char* Name;       // short name ("AVI")
    const char* PluginName; // shown to users ("AVI2(OpenDML) File Reader")
    const char* FileType;   // open-dialog filter
    uint32_t Streams;       // VF_STREAM_* bits it can deliver
    TVFReaderOpener Open;
};

// Query answers: a value of the buffer's exact size, or a zero-terminated text cut to fit.
template <class T>
bool AnswerQuery(void* buffer, uint32_t bufferSize, const T& value) {
    if (buffer == nullptr || bufferSize != sizeof(T))
        return false;
    std::memcpy(buffer, &value, sizeof(T));
    return true;
}
bool AnswerQueryText(void* buffer, uint32_t bufferSize, std::string_view text);

// The 64-bit length of a stream information record, in its two halves.
template <class TStreamInfo>
void SetStreamLength(TStreamInfo& info, uint64_t length) {
    info.dwLengthL = static_cast<uint32_t>(length);
    info.dwLengthH = static_cast<uint32_t>(length >> 32);
}

// An audio stream of PCM sample frames counted at rate per second.
inline void FillAudioStreamInfo(TVF_StreamInfo_Audio& info, uint64_t length, uint32_t rate, uint32_t channels,
                                uint32_t bitsPerSample, uint32_t blockAlign) {
    SetStreamLength(info, length);
    info.dwRate = rate;
    info.dwScale = 1;
    info.dwChannels = channels;
    info.dwBitsPerSample = bitsPerSample;
    info.dwBlockAlign = blockAlign;
}

// The registration record of a plug-in described by Desc.
template <const TVFReaderPluginDesc& Desc>
class TVFReaderPlugin {
public:
    static TVF_PluginClass MakeClass(int32_t priority, const char* description = "") {
        TVF_PluginClass c;
        c.GetPluginInfo = &GetPluginInfo;
        c.GetPluginFunc = &GetPluginFunc;
        c.GetPluginFuncEx = &GetPluginFuncEx;
        c.Priority = priority;
        c.Name = Desc.Name;
        c.Description = description;
        return c;
    }

private:
    static TVFReaderFile* Of(TVF_FileHandle handle) { return static_cast<TVFReaderFile*>(handle); }

    static int GetPluginInfo(TVF_PluginInfo* info) {
        if (info == nullptr || info->dwSize != sizeof(TVF_PluginInfo))
            return 1;
        info->dwAPIVersion = 2;
        info->dwVersion = 1;
        info->dwSupportStreamType = Desc.Streams;
        AnswerQueryText(info->cPluginInfo, sizeof info->cPluginInfo, Desc.PluginName);
        AnswerQueryText(info->cFileType, sizeof info->cFileType, Desc.FileType);
        return 0;
    }

    static int GetPluginFunc(TVF_PluginFunc* func) {
        if (func == nullptr || func->dwSize != sizeof(TVF_PluginFunc))
            return 1;
        func->OpenFile = &OpenFile;
        func->CloseFile = &CloseFile;
        func->GetFileInfo = &GetFileInfo;
        func->GetStreamInfo = &GetStreamInfo;
        func->ReadData = &ReadData;
        return 0;
    }

    static TVF_AnyFunc GetPluginFuncEx(uint32_t number) {
        switch (number) {
        case VF_FUNC_READ_DATA_EX: return reinterpret_cast<TVF_AnyFunc>(&ReadDataEx);
        case VF_FUNC_QUERY: return reinterpret_cast<TVF_AnyFunc>(&QueryData);
        case VF_FUNC_OPEN_BY_IDENTIFIER: return reinterpret_cast<TVF_AnyFunc>(&OpenByIdentifier);
        default: return nullptr;
        }
    }

    static int OpenByIdentifier(const TVFS_FileAccessIdentifier* identifier, TVF_FileHandle* handle) {
        if (identifier == nullptr || handle == nullptr)
            return 1;
        *handle = Desc.Open(*identifier).release();
        return *handle != nullptr ? 0 : 1;
    }

    static int OpenFile(const char* path, TVF_FileHandle* handle) {
        if (path == nullptr)
            return 1;
        TVFS_FileAccessIdentifier identifier;
        identifier.SetNativePath(path);
        return OpenByIdentifier(&identifier, handle);
    }

    static int CloseFile(TVF_FileHandle handle) {
        delete Of(handle);
        return 0;
    }

    static int GetFileInfo(TVF_FileHandle handle, TVF_FileInfo* info) {
        if (info == nullptr || info->dwSize != sizeof(TVF_FileInfo))
            return 1;
        info->dwHasStreams = Of(handle)->GetStreams();
        return 0;
    }

    static int GetStreamInfo(TVF_FileHandle handle, uint32_t kind, void* info) {
        if (kind == VF_STREAM_VIDEO) {
            auto* video = static_cast<TVF_StreamInfo_Video*>(info);
            return video != nullptr && video->dwSize == sizeof *video && Of(handle)->GetVideoInfo(*video) ? 0 : 1;
        }
        if (kind == VF_STREAM_AUDIO) {
            auto* audio = static_cast<TVF_StreamInfo_Audio*>(info);
            return audio != nullptr && audio->dwSize == sizeof *audio && Of(handle)->GetAudioInfo(*audio) ? 0 : 1;
        }
        return 1;
    }

    static int ReadData(TVF_FileHandle handle, uint32_t kind, void* data) { return ReadDataEx(handle, kind, data, nullptr); }

    static int ReadDataEx(TVF_FileHandle handle, uint32_t kind, void* data, const TVF_ReadOptions* options) {
        const uint32_t flags = options != nullptr && options->dwSize == sizeof *options ? options->dwFlags : 0;
        try {
            if (kind == VF_STREAM_VIDEO) {
                auto* r = static_cast<TVF_ReadData_Video*>(data);
                if (r == nullptr || r->dwSize != sizeof *r || r->lpData == nullptr)
                    return 1;
                const int64_t frame = static_cast<int64_t>(uint64_t{r->dwFrameNumberH} << 32 | r->dwFrameNumberL);
                return Of(handle)->ReadVideo(frame, static_cast<uint8_t*>(r->lpData), r->lPitch, flags) ? 0 : 1;
            }
            if (kind == VF_STREAM_AUDIO) {
                auto* r = static_cast<TVF_ReadData_Audio*>(data);
                if (r == nullptr || r->dwSize != sizeof *r || r->lpBuf == nullptr)
                    return 1;
                const int64_t first = static_cast<int64_t>(uint64_t{r->dwSamplePosH} << 32 | r->dwSamplePosL);
                r->dwReadedSampleCount = 0;
                return Of(handle)->ReadAudio(first, r->dwSampleCount, r->lpBuf, r->dwBufSize, r->dwReadedSampleCount)
                           ? 0
                           : 1;
            }
        } catch (const Exception&) {
        }
        return 1;
    }

    static int QueryData(TVF_FileHandle handle, TVF_QueryRecord* q) {
        if (q == nullptr || q->dwSize != sizeof *q)
            return 1;
        try {
            return Of(handle)->Query(q->Query, q->dwIndex, q->lpBuf, q->dwBufSize) ? 0 : 1;
        } catch (const Exception&) {
            return 1;
        }
    }
};

} // namespace quillset
