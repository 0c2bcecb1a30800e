// The disc a job becomes: its titles with their stream files and chapter starts, and the project
// files the authoring tools read (a dvdauthor project for DVD-Video, a vcdxbuild project for
// Video-CD and Super Video-CD).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillset {

enum class TDiscKind { None, DVD, VideoCD, SuperVideoCD };

// "DVD", "Video-CD", "Super Video-CD" (empty for None).
const char* DiscKindName(TDiscKind kind);

// One stream file of a title and where its chapters begin (seconds from the file's start; the
// first is 0).
struct TDiscStream {
    std::string FileName;
    std::vector<double> Chapters{0.0};
    double Seconds = 0;
    int64_t Bytes = 0;
};

// One title (a DVD title; on a Video-CD one sequence per stream, played one after the other).
struct TDiscTitle {
    std::string Caption;
    std::vector<TDiscStream> Streams;
    size_t ChapterCount() const;
};

struct TDiscLayout {
    TDiscKind Kind = TDiscKind::None;
    bool PAL = true;         // the TV system: 25 pictures a second, else NTSC
    bool Widescreen = false; // 16:9 pictures
    std::string VolumeLabel; // at most 32 characters of A-Z, 0-9 and "_"
    std::vector<TDiscTitle> Titles;
};

// Text for an XML attribute or element: &, <, >, " and ' as entities; control characters other
// than tab and line breaks (not allowed in XML) dropped.
std::string XmlEscaped(const std::string& text);

// A volume label made of a name: upper case letters, digits and "_", at most 32 characters;
// "DISC" when nothing is left.
std::string VolumeLabelOf(const std::string& name);

// "h:mm:ss.fff", as both tools read chapter and entry times.
std::string DiscTimeText(double seconds);

// The dvdauthor project writing the disc into destFolder: one title set, each title one program
// chain of its streams with their chapters, without menus.
std::string DVDAuthorProject(const TDiscLayout& layout, const std::string& destFolder);

// The vcdxbuild project: one sequence per stream with an entry point per chapter, and a play list
// that plays them all in order.
std::string VCDImagerProject(const TDiscLayout& layout);

} // namespace quillset
