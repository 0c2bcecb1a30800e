/*
 * Loads and saves a single root object as a binary or text property stream. CheckStreamHead
 * inspects the first bytes and returns the stream to where it started. LoadObjectStream then
 * resets the root and either reads the binary form directly or first converts the text form into
 * an in-memory binary stream. The file variants keep the whole content in memory: loading copies
 * the file in before parsing, and saving builds the stream in memory and hands it to an atomic
 * file replace.
 */
#include "config/persist/object_stream.h"

#include <cstring>
#include <sys/stat.h>
#include <string>

#include "config/persist/filer_errors.h"
#include "config/persist/persistent.h"
#include "config/persist/reader.h"
#include "config/persist/text_to_binary.h"
#include "config/persist/value_tags.h"
#include "config/persist/writer.h"
#include "stream/atomic_file.h"
#include "stream/file_stream.h"
#include "stream/large_stream.h"
#include "stream/memory_stream.h"

namespace quillset {

namespace {

// Loops because a single Read may return fewer bytes than asked. It stops at the first zero or
// negative count, so near the end of a stream the result is shorter than count.
std::string ReadUpTo(TLargeStream& stream, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    int32_t got = 0;
    while (got < count) {
        const int32_t n = stream.Read(bytes.data() + got, count - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

bool IsBinaryHead(TLargeStream& stream, int64_t start, std::string_view resourceName, std::string_view className) {
    const std::string head = ReadUpTo(stream, 79);
    // A head that does not start like a resource header is not an error here: false lets the
    // caller try the text form. Once the mark matches, a wrong resource or class name throws
    // instead.
    if (head.size() < 3 || static_cast<uint8_t>(head[0]) != kResourceHeaderMark || head[1] != '\x0A' || head[2] != 0)
        return false;
    const std::string_view rest = std::string_view(head).substr(3, 76);
    const std::string_view name = rest.substr(0, rest.find('\0'));
    if (!SameIdentifier(name, resourceName))
        throw EInvalidImage(SInvalidImage);
    // Jumps past the resource header, whose length is taken from the name just read, to the
    // object's signature and class name.
    stream.SetPosition(start + static_cast<int64_t>(name.size()) + 10);
    const std::string object = ReadUpTo(stream, 80);
    if (object.size() < 5 + className.size() || std::memcmp(object.data(), kFilerSignature, 4) != 0 ||
        static_cast<uint8_t>(object[4]) != className.size() ||
        !SameIdentifier(std::string_view(object).substr(5, className.size()), className))
        throw EInvalidImage(SInvalidImage);
    return true;
}

void CheckTextHead(TLargeStream& stream, int64_t start, std::string_view className) {
    stream.SetPosition(start);
    const std::string head = ReadUpTo(stream, 79);
    size_t first = 0;
    // Skips leading bytes up to and including space, such as line breaks and other control
    // characters, before the keyword.
    while (first < head.size() && static_cast<uint8_t>(head[first]) <= ' ')
        ++first;
    const std::string_view text = std::string_view(head).substr(first);
    const size_t space = text.find(' ');
    if (text.size() < 6 || !SameIdentifier(text.substr(0, 6), "object") || space == std::string_view::npos ||
        !SameIdentifier(text.substr(space + 1, className.size()), className))
        throw EInvalidImage(SInvalidImage);
}

void ReadBinary(TLargeStream& stream, TPersistent& root, const TSkippedPropertyHook& onSkipped) {
    ReadResourceHeader(stream);
    TReader reader(stream);
    // Every reader error is marked handled, so reading goes on past the failing property. The
    // hook, when set, is told of it with the property's full name.
    reader.OnError = [&](const std::string& message, bool& handled) {
        handled = true;
        if (onSkipped)
            onSkipped(reader.GetFailedPropertyName(), message);
    };
    reader.ReadRootObject(root);
}

} // namespace

bool CheckStreamHead(TLargeStream& stream, std::string_view resourceName, std::string_view className) {
    const int64_t start = stream.GetPosition();
    bool binary = false;
    try {
        binary = IsBinaryHead(stream, start, resourceName, className);
        if (!binary)
            CheckTextHead(stream, start, className);
    } catch (...) {
        stream.SetPosition(start);
        throw;
    }
    stream.SetPosition(start);
    return binary;
}

void LoadObjectStream(TLargeStream& stream, TPersistent& root, std::string_view resourceName,
                      const TSkippedPropertyHook& onSkipped) {
    const int64_t start = stream.GetPosition();
    const bool binary = CheckStreamHead(stream, resourceName, root.ClassName());
    // The root is reset only after the head has passed, so a stream of the wrong format leaves it
    // untouched.
    root.ResetDefaults();
    if (binary) {
        // A stream with a binary head is not text: its own error says best what is wrong.
        ReadBinary(stream, root, onSkipped);
        return;
    }
    stream.SetPosition(start);
    TLargeMemoryStream converted;
    // The text form is converted as a whole into memory before any property is read, so a
    // conversion error leaves the root only reset.
    ObjectTextToBinary(stream, converted);
    converted.SetPosition(0);
    ReadBinary(converted, root, onSkipped);
}

void LoadObjectStreamFromFile(const std::string& fileName, TPersistent& root, std::string_view resourceName,
                              const TSkippedPropertyHook& onSkipped) {
    // Opening a pipe would wait for a writer.
    struct stat info{};
    // A name that stat cannot find falls through to the open below, which raises its own error.
    if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw EFOpenError(FormatText(SFOpenError, fileName.c_str()));
    TLargeMemoryStream memory;
    {
        TLargeFileStream file(fileName, FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyWrite);
        // The size is checked before copying, so an oversized file is refused without being read
        // into memory.
        if (file.GetSize() > (int64_t{1} << 30))
            throw EInvalidImage(SInvalidImage);
        memory.CopyFrom(file, -1);
    }
    memory.SetPosition(0);
    LoadObjectStream(memory, root, resourceName, onSkipped);
}

void SaveObjectStream(TLargeStream& stream, const TPersistent& root, std::string_view resourceName) {
    WriteObjectStream(stream, root, resourceName);
}

void SaveObjectStreamToFile(const std::string& fileName, const TPersistent& root, std::string_view resourceName) {
    TLargeMemoryStream memory;
    SaveObjectStream(memory, root, resourceName);
    SaveFileAtomically(fileName, std::string_view(reinterpret_cast<const char*>(memory.GetMemory()),
                                                  static_cast<size_t>(memory.GetSize())));
}

} // namespace quillset
