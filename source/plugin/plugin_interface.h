// The call interface every source reader plug-in speaks: its registration record, its
// information record, the function table (open, close, file information, stream information,
// read), the numbered extended functions and the query GUIDs.
//
// Records start with a size field that the caller sets and the callee checks, so that a record
// that grows later is told apart from an old one. Sizes are those of this build's records.
// Functions return 0 for success. Built-in plug-ins are C++ and may raise exceptions from
// their open functions; the plug-in list swallows them while it searches for a plug-in and
// keeps the message for its final error.
#pragma once

#include <cstdint>
#include <string>

#include "source/vfs/guid.h"

namespace quillset {

class TVFS_FileAccessIdentifier;

// Stream kinds, also the bits of a stream set.
constexpr uint32_t VF_STREAM_VIDEO = 1;
constexpr uint32_t VF_STREAM_AUDIO = 2;

// The plug-in's handle of an open file.
using TVF_FileHandle = void*;

// Filled by GetPluginInfo; the caller sets dwSize to sizeof first.
struct TVF_PluginInfo {
    uint32_t dwSize;
    uint32_t dwAPIVersion;        // built-in plug-ins: 2
    uint32_t dwVersion;           // built-in plug-ins: 1
    uint32_t dwSupportStreamType; // VF_STREAM_* bits
    char cPluginInfo[256];        // the plug-in's name, zero-terminated
    // Open-dialog syntax: "description|pattern;pattern|description|pattern", zero-terminated.
    char cFileType[256];
};
static_assert(sizeof(TVF_PluginInfo) == 528);

struct TVF_FileInfo {
    uint32_t dwSize;
    uint32_t dwHasStreams; // VF_STREAM_* bits
};

// The length of a stream that cannot be known before it has been read to its end (a pipe): the
// largest signed 64-bit count. Reads past the real end fail.
constexpr uint64_t VF_UNKNOWN_LENGTH = 0x7FFFFFFFFFFFFFFF;

struct TVF_StreamInfo_Video {
    uint32_t dwSize;
    uint32_t dwLengthL; // frames, low and high halves
    uint32_t dwLengthH;
    uint32_t dwRate; // frames per second = dwRate / dwScale
    uint32_t dwScale;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwBitCount; // bits per pixel of the pictures ReadData delivers: 24
};
static_assert(sizeof(TVF_StreamInfo_Video) == 32);

struct TVF_StreamInfo_Audio {
    uint32_t dwSize;
    uint32_t dwLengthL; // sample frames, low and high halves
    uint32_t dwLengthH;
    uint32_t dwRate; // sample frames per second = dwRate / dwScale
    uint32_t dwScale;
    uint32_t dwChannels;
    uint32_t dwBitsPerSample;
    uint32_t dwBlockAlign; // bytes per sample frame
};
static_assert(sizeof(TVF_StreamInfo_Audio) == 32);

// Reads one picture as 24-bit BGR, rows top-down: row y starts at lpData + y * lPitch.
struct TVF_ReadData_Video {
    uint32_t dwSize;
    uint32_t dwFrameNumberL;
    uint32_t dwFrameNumberH;
    void* lpData;
    int32_t lPitch;
};

// Reads up to dwSampleCount sample frames from the given position as interleaved PCM of the
// stream's format into lpBuf (dwBufSize bytes); dwReadedSampleCount tells how many came.
struct TVF_ReadData_Audio {
    uint32_t dwSize;
    uint32_t dwSamplePosL;
    uint32_t dwSamplePosH;
    uint32_t dwSampleCount;
    uint32_t dwReadedSampleCount;
    uint32_t dwBufSize;
    void* lpBuf;
};

// Options of extended function 7. The video reader sets every bit of dwFlags in its fast
// preview state, else only the bits below.
struct TVF_ReadOptions {
    uint32_t dwSize;
    uint32_t dwFlags;
};
// Quillset's read option: the caller browses (a preview): after a jump it is likely to ask for the
// next pictures, so a reader that decodes from key pictures keeps its decoder going rather than
// ending the stream early for the one picture. The pictures are the same either way.
constexpr uint32_t VF_READ_OPTION_BROWSE = 0x00000001;

// Extended function 8. The meaning of dwIndex and of the buffer belongs to the query GUID.
struct TVF_QueryRecord {
    uint32_t dwSize;
    TGUID Query;
    uint32_t dwIndex;
    uint32_t dwBufSize;
    void* lpBuf;
};

using TVF_OpenFileFunc = int (*)(const char* path, TVF_FileHandle* handle);
using TVF_CloseFileFunc = int (*)(TVF_FileHandle handle);
using TVF_GetFileInfoFunc = int (*)(TVF_FileHandle handle, TVF_FileInfo* info);
// info is a TVF_StreamInfo_Video or TVF_StreamInfo_Audio by streamKind.
using TVF_GetStreamInfoFunc = int (*)(TVF_FileHandle handle, uint32_t streamKind, void* info);
// data is a TVF_ReadData_Video or TVF_ReadData_Audio by streamKind.
using TVF_ReadDataFunc = int (*)(TVF_FileHandle handle, uint32_t streamKind, void* data);

// Filled by GetPluginFunc; the caller sets dwSize to sizeof first.
struct TVF_PluginFunc {
    uint32_t dwSize;
    TVF_OpenFileFunc OpenFile;
    TVF_CloseFileFunc CloseFile;
    TVF_GetFileInfoFunc GetFileInfo;
    TVF_GetStreamInfoFunc GetStreamInfo;
    TVF_ReadDataFunc ReadData;
};

// Extended functions, fetched by number.
constexpr uint32_t VF_FUNC_READ_DATA_EX = 7;
constexpr uint32_t VF_FUNC_QUERY = 8;
constexpr uint32_t VF_FUNC_OPEN_BY_IDENTIFIER = 10;
using TVF_ReadDataExFunc = int (*)(TVF_FileHandle handle, uint32_t streamKind, void* data,
                                   const TVF_ReadOptions* options);
using TVF_QueryFunc = int (*)(TVF_FileHandle handle, TVF_QueryRecord* query);
using TVF_OpenByIdentifierFunc = int (*)(const TVFS_FileAccessIdentifier* identifier, TVF_FileHandle* handle);
// Extended functions travel as this type and are cast back by their number.
using TVF_AnyFunc = void (*)();

using TVF_GetPluginInfoFunc = int (*)(TVF_PluginInfo* info);
using TVF_GetPluginFuncFunc = int (*)(TVF_PluginFunc* func);
using TVF_GetPluginFuncExFunc = TVF_AnyFunc (*)(uint32_t number);

// One registered reader plug-in.
struct TVF_PluginClass {
    TVF_GetPluginInfoFunc GetPluginInfo = nullptr;
    TVF_GetPluginFuncFunc GetPluginFunc = nullptr;
    TVF_GetPluginFuncExFunc GetPluginFuncEx = nullptr; // may be absent
    bool Disabled = false;
    int32_t Priority = 0; // higher groups are tried first
    std::string Name;
    std::string Description;
    TGUID OrderGUID;           // same OrderGUID within a group: higher OrderPriority first
    int32_t OrderPriority = 0;
    TGUID ClassGUID;           // for callers that ask for this plug-in by name
    bool Reserved = false;
    bool AcceptsForeignFileSystems = false; // may be offered identifiers that are not native files
};

// Queries (extended function 8).
//
// The member files of a source made of several files (a picture sequence): a uint32_t count in
// a 4-byte buffer; and, for dwIndex 0 .. count - 1, that member's name, zero-terminated, in a
// buffer of up to 1024 bytes.
constexpr TGUID VF_QUERY_MEMBER_COUNT = MakeGUID("{E422CAC0-511D-453B-A598-A4593C39C02A}");
constexpr TGUID VF_QUERY_MEMBER_NAME = MakeGUID("{0F7FD92E-EC5B-40D3-A8CC-293C6646275A}");

// The facts below are Quillset's own; every reader plug-in answers what it knows and fails the
// query otherwise ("unknown").
//
// Field order of the video: an int32_t TVF_FieldOrder in a 4-byte buffer.
constexpr TGUID VF_QUERY_FIELD_ORDER = MakeGUID("{6A1C3E52-8D0F-4B8E-9C61-2F4A7B13D5E0}");
enum TVF_FieldOrder : int32_t {
    VF_FieldOrder_Progressive = 0,
    VF_FieldOrder_TopFieldFirst = 1,
    VF_FieldOrder_BottomFieldFirst = 2,
    VF_FieldOrder_Mixed = 3, // the order changes from picture to picture
};
// Aspect of the video: a TVF_Aspect in its buffer. Either ratio may be 0:0 (unknown).
constexpr TGUID VF_QUERY_ASPECT = MakeGUID("{C3B5E0D4-71A2-4F36-8B0E-5D9C2A6F1E47}");
struct TVF_Aspect {
    uint32_t SampleNumerator; // pixel (sample) aspect ratio
    uint32_t SampleDenominator;
    uint32_t PictureNumerator; // display aspect ratio of the whole picture
    uint32_t PictureDenominator;
};
// Presentation times of a variable-frame-rate video: for dwIndex = first frame, an array of
// int64_t times of frames dwIndex, dwIndex + 1, ... filling the buffer (dwBufSize / 8 entries,
// fewer at the end of the stream: the rest is left alone), in units of the time base. Fails for
// a constant-rate video, whose frame n is at n * scale / rate seconds.
constexpr TGUID VF_QUERY_FRAME_TIMES = MakeGUID("{9E27D4B1-3C58-4A0F-A6E2-81B7F05C9D33}");
// The time base of VF_QUERY_FRAME_TIMES: a TVF_TimeBase (seconds per unit = Numerator / Denominator).
constexpr TGUID VF_QUERY_TIME_BASE = MakeGUID("{4D8B2F60-A1E3-4C7D-9F05-6B3E8A2C71D9}");
struct TVF_TimeBase {
    uint32_t Numerator;
    uint32_t Denominator;
};
// Where the stream of kind dwIndex starts on the file's clock: an int64_t in microseconds, the
// time stamp of the first picture (VF_STREAM_VIDEO) or of the first sample (VF_STREAM_AUDIO). A
// sound that starts 0.3 s after the pictures answers 300000 more than the video.
constexpr TGUID VF_QUERY_START_TIME = MakeGUID("{5C0B7E2A-93D4-4F61-8A2E-D17C64B09F35}");
// The picture of frame dwIndex as the plug-in holds it when that is 8-bit YUV 4:2:0 in studio
// range (Y 16..235) with ITU-R BT.601's matrix (or none named): the Y plane (width × height), then Cb and Cr (width / 2 × height / 2 each),
// rows tightly packed, filling a buffer of exactly that size. Only for even widths and heights;
// fails for pictures held in any other form, so that the caller reads them as BGR instead.
constexpr TGUID VF_QUERY_YUV420_PICTURE = MakeGUID("{A83D5F17-2C69-4B0E-9E41-6D07B2C8F5A3}");
// The same picture without a copy: a TVF_YUV420Planes pointing into the plug-in's own picture
// (rows Pitches[i] bytes apart), valid until the next call into the file. Same conditions as
// VF_QUERY_YUV420_PICTURE.
constexpr TGUID VF_QUERY_YUV420_PLANES = MakeGUID("{3E7C1A94-B258-4F0D-8C63-95D2E0A7B41F}");
struct TVF_YUV420Planes {
    const uint8_t* Planes[3];
    int32_t Pitches[3];
};
// The key picture decoding of frame dwIndex starts from: an int64_t frame number (at most dwIndex)
// in an 8-byte buffer. A reader that decodes from key pictures answers it, so that a caller can
// tell which frames cost a long decode and which picture of the frame's group is cheapest to show
// first; a reader whose every frame stands alone answers dwIndex itself or fails ("unknown").
constexpr TGUID VF_QUERY_KEY_FRAME = MakeGUID("{3E8A61C5-B27D-4F90-8C14-95D0A7E3B26F}");
// Channel layout of the audio: a uint64_t speaker mask in an 8-byte buffer, bits as in
// WAVE_FORMAT_EXTENSIBLE (0x1 front left, 0x2 front right, 0x4 front centre, 0x8 low frequency,
// 0x10 back left, 0x20 back right, ...), channels interleaved in bit order.
constexpr TGUID VF_QUERY_CHANNEL_LAYOUT = MakeGUID("{B71E0A3C-5F94-4E28-8D6A-C03F2E95B184}");
// A short description of a stream's coding for people ("YUY2", "PCM 16-bit", "MJPG"): dwIndex
// is the stream kind; the text is zero-terminated, up to 256 bytes.
constexpr TGUID VF_QUERY_FORMAT_TEXT = MakeGUID("{2F6C9B81-D04E-4A75-B3E9-7A15C8D24F60}");

// Why a file offers no stream of the kind dwIndex although it has one ("the video is compressed
// as 'dvsd', which this reader cannot decode"): zero-terminated, up to 256 bytes. The plug-in
// list puts it into its message when no plug-in delivers the kind.
constexpr TGUID VF_QUERY_MISSING_STREAM_TEXT = MakeGUID("{7B0E5A93-6C21-4D8F-A4B7-3E9D1F2C8A56}");

// What a reader had to do that the user should know, for the encode log ("picture 1234 cannot be
// decoded; picture 1233 is shown in its place"): for dwIndex 0, 1, ... the note of that number,
// zero-terminated, up to 1024 bytes; fails past the last note. Notes only grow, so a caller can
// ask for the ones after those it has.
constexpr TGUID VF_QUERY_NOTE = MakeGUID("{F6F42DD6-9865-462E-A722-B486E46F9F3B}");

} // namespace quillset
