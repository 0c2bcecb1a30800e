/*
 * Builds the project text the authoring tools read from a TDiscLayout. For dvdauthor it writes one
 * program chain per title and a chapter list per stream. For vcdxbuild it writes one sequence item
 * per stream and a play list over all of them. XmlEscaped, VolumeLabelOf and DiscTimeText shape
 * the names, labels and times that go into those files.
 */
#include "app/authoring/disc_project.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "stream/exceptions.h"

namespace quillset {

const char* DiscKindName(TDiscKind kind) {
    switch (kind) {
    case TDiscKind::DVD:
        return "DVD";
    case TDiscKind::VideoCD:
        return "Video-CD";
    case TDiscKind::SuperVideoCD:
        return "Super Video-CD";
    default:
        return "";
    }
}

size_t TDiscTitle::ChapterCount() const {
    size_t count = 0;
    for (const TDiscStream& stream : Streams)
        count += stream.Chapters.size();
    return count;
}

std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            // Bytes from 0x80 up pass through unchanged, which keeps UTF-8 multibyte characters
            // whole. Other bytes below 0x20 are dropped.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                escaped += c;
            break;
        }
    }
    return escaped;
}

std::string VolumeLabelOf(const std::string& name) {
    std::string label;
    for (const char c : name) {
        // The length is checked before each character is added. The trailing underscores removed
        // below can therefore leave fewer than 32 characters.
        if (label.size() == 32)
            break;
        const auto u = static_cast<unsigned char>(c);
        // Any other character, including a non-ASCII byte, becomes a single "_", never at the
        // start and never twice in a row. "My movie (2)" gives "MY_MOVIE_2".
        if (std::isalnum(u) && u < 0x80)
            label += static_cast<char>(std::toupper(u));
        else if (!label.empty() && label.back() != '_')
            label += '_';
    }
    while (!label.empty() && label.back() == '_')
        label.pop_back();
    return label.empty() ? "DISC" : label;
}

std::string DiscTimeText(double seconds) {
    // Negative seconds become 0, and the value is rounded to whole milliseconds: 3725.5 gives
    // "1:02:05.500". Hours have no upper limit.
    const auto millis = static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * 1000));
    return FormatText("%lld:%02lld:%02lld.%03lld", static_cast<long long>(millis / 3600000),
                      static_cast<long long>(millis / 60000 % 60), static_cast<long long>(millis / 1000 % 60),
                      static_cast<long long>(millis % 1000));
}

std::string DVDAuthorProject(const TDiscLayout& layout, const std::string& destFolder) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Only the destination is escaped. The chapter lists below contain nothing but digits, colons,
    // points and commas.
    xml += "<dvdauthor dest=\"" + XmlEscaped(destFolder) + "\" jumppad=\"0\">\n";
    // The video manager has no menus; it still names the TV system.
    const char* system = layout.PAL ? "pal" : "ntsc";
    xml += FormatText("  <vmgm>\n    <menus>\n      <video format=\"%s\" />\n    </menus>\n  </vmgm>\n", system);
    xml += "  <titleset>\n    <titles>\n";
    xml += FormatText("      <video format=\"%s\" aspect=\"%s\" />\n", system, layout.Widescreen ? "16:9" : "4:3");
    // With no titles, the title set holds an empty titles element.
    for (size_t t = 0; t < layout.Titles.size(); ++t) {
        const TDiscTitle& title = layout.Titles[t];
        xml += "      <pgc>\n";
        for (const TDiscStream& stream : title.Streams) {
            std::string chapters;
            for (const double c : stream.Chapters)
                chapters += (chapters.empty() ? "" : ",") + DiscTimeText(c);
            xml += "        <vob file=\"" + XmlEscaped(stream.FileName) + "\" chapters=\"" + chapters + "\" />\n";
        }
        // Each title plays on into the next one; the last ends the disc.
        if (t + 1 < layout.Titles.size())
            xml += FormatText("        <post>jump title %zu;</post>\n", t + 2);
        else
            xml += "        <post>exit;</post>\n";
        xml += "      </pgc>\n";
    }
    xml += "    </titles>\n  </titleset>\n</dvdauthor>\n";
    return xml;
}

std::string VCDImagerProject(const TDiscLayout& layout) {
    const bool super = layout.Kind == TDiscKind::SuperVideoCD;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE videocd PUBLIC \"-//GNU//DTD VideoCD//EN\" "
                      "\"http://www.gnu.org/software/vcdimager/videocd.dtd\">\n";
    xml += FormatText("<videocd xmlns=\"http://www.gnu.org/software/vcdimager/1.0/\" class=\"%s\" version=\"%s\">\n",
                      super ? "svcd" : "vcd", super ? "1.0" : "2.0");
    const std::string label = XmlEscaped(layout.VolumeLabel.empty() ? std::string("DISC") : layout.VolumeLabel);
    xml += "  <info>\n    <album-id>" + label +
           "</album-id>\n    <volume-count>1</volume-count>\n    <volume-number>1</volume-number>\n"
           "    <restriction>0</restriction>\n  </info>\n";
    xml += "  <pvd>\n    <volume-id>" + label + "</volume-id>\n    <system-id>CD-RTOS CD-BRIDGE</system-id>\n  </pvd>\n";
    xml += "  <sequence-items>\n";
    int sequence = 0;
    std::string playItems;
    for (const TDiscTitle& title : layout.Titles)
        for (const TDiscStream& stream : title.Streams) {
            ++sequence;
            // Sequences are numbered from 1 across all titles in order. The play list refers to
            // them by these ids.
            xml += FormatText("    <sequence-item src=\"%s\" id=\"sequence-%02d\">\n", XmlEscaped(stream.FileName).c_str(),
                              sequence);
            // The sequence's start is its first entry already.
            for (size_t c = 1; c < stream.Chapters.size(); ++c)
                xml += FormatText("      <entry id=\"entry-%02d-%03zu\">%.3f</entry>\n", sequence, c, stream.Chapters[c]);
            xml += "    </sequence-item>\n";
            playItems += FormatText("      <play-item ref=\"sequence-%02d\" />\n", sequence);
        }
    xml += "  </sequence-items>\n";
    // The play list plays every sequence in turn with no wait, then goes to the end list.
    xml += "  <pbc>\n    <playlist id=\"lid-play\">\n      <next ref=\"lid-end\" />\n      <wait>0</wait>\n" + playItems +
           "    </playlist>\n    <endlist id=\"lid-end\" />\n  </pbc>\n</videocd>\n";
    return xml;
}

} // namespace quillset
