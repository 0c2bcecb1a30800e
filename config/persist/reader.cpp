/*
 * Decodes the tagged binary property format into existing objects. The reader's reads go through
 * ReadBytes or SkipBytes, which reject a negative count or one larger than what is left before
 * End, the stream size taken at construction. ReadRootObject drives the tree: signature, prefix,
 * names, then one ReadProperty per record. ReadProperty resolves a dotted path with
 * ReadPropertyPath and hands the value to ReadPropValue, or to a DefineProperties callback through
 * PendingName and PendingFound; on a property error it rewinds and skips the value with SkipValue.
 * TNesting bounds the recursion of the skip and collection readers, and NameStack records record
 * and item names for FailedPropertyName.
 */
#include "config/persist/reader.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "config/persist/extended_float.h"
#include "config/persist/filer_errors.h"
#include "stream/large_stream.h"
#include "stream/memory_stream.h"

namespace quillset {

namespace {

// Assembles count bytes, least significant first: {0x34, 0x12} with count 2 gives 0x1234. Callers
// pick the signed width by casting the result.
uint64_t GetLittle(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 takes the two-byte branch and
// becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 little-endian to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Only whole 16-bit units are counted, so an odd trailing byte is dropped.
    const size_t count = bytes.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        uint32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        // A high surrogate is paired only when another unit follows. For D83D followed by DE00 the
        // code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a high surrogate without a valid low one and by a lone low surrogate.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = 0xFFFD;
        AppendUtf8(out, unit);
    }
    return out;
}

[[noreturn]] void InvalidImage() { throw EInvalidImage(SInvalidImage); }
[[noreturn]] void InvalidValue() { throw EPropertyError(SInvalidPropertyValue); }

// The four tags ReadInteger accepts; ReadFloat, ReadPrefix and the collection loops use it to peek
// for an integer.
bool IsIntegerTag(TValueType tag) { return tag == vaInt8 || tag == vaInt16 || tag == vaInt32 || tag == vaInt64; }

} // namespace

// End is fixed here, so Remaining measures against the size the stream had at construction.
TReader::TReader(TLargeStream& stream) : Stream(stream), End(stream.GetSize()) {}

int64_t TReader::Remaining() {
    // Clamped at 0 so a position already past End makes further reads fail instead of giving a
    // negative allowance.
    const int64_t left = End - Stream.GetPosition();
    return left > 0 ? left : 0;
}

void TReader::ReadBytes(void* buffer, int64_t count) {
    if (count < 0 || count > Remaining())
        throw EReadError(SStreamReadError);
    Stream.ReadBuffer(buffer, static_cast<int32_t>(count));
}

void TReader::SkipBytes(int64_t count) {
    if (count < 0 || count > Remaining())
        throw EReadError(SStreamReadError);
    // The skip is a seek, done only after the same bounds check, so it cannot move past End.
    Stream.Seek(count, soFromCurrent);
}

uint8_t TReader::ReadByte() {
    uint8_t byte;
    ReadBytes(&byte, 1);
    return byte;
}

int64_t TReader::ReadInt32Length() {
    uint8_t bytes[4];
    ReadBytes(bytes, 4);
    // The length is read as signed: 0xFFFFFFFF becomes -1 and is rejected, as is any length larger
    // than the bytes left, before a caller allocates for it.
    const auto length = static_cast<int32_t>(GetLittle(bytes, 4));
    if (length < 0 || length > Remaining())
        throw EReadError(SStreamReadError);
    return length;
}

// Depth rises for this object's lifetime and the destructor lowers it, so an exception unwinding
// through nested skips leaves Depth balanced; levels 1 to 64 pass and the 65th raises
// EInvalidImage.
TReader::TNesting::TNesting(TReader& reader) : Reader(reader) {
    if (Reader.Depth >= kMaxDepth)
        InvalidImage();
    ++Reader.Depth;
}

TValueType TReader::ReadValue() {
    const uint8_t tag = ReadByte();
    // Bytes above kLastValueType are not tags, so they count as a damaged image rather than a bad
    // value.
    if (tag > kLastValueType)
        InvalidImage();
    return static_cast<TValueType>(tag);
}

TValueType TReader::NextValue() {
    const TValueType tag = ReadValue();
    // Steps back over the tag so the following read sees it again.
    Stream.Seek(-1, soFromCurrent);
    return tag;
}

bool TReader::EndOfList() {
    // Peeks a raw byte rather than calling ReadValue because between property records the next
    // byte is a name length, which may exceed kLastValueType.
    const uint8_t next = ReadByte();
    Stream.Seek(-1, soFromCurrent);
    return next == 0;
}

void TReader::ReadListEnd() {
    if (ReadValue() != vaNull)
        InvalidImage();
}

std::string TReader::ReadStr() {
    // One length byte limits short strings to 255 characters; a length of 0 yields an empty
    // string, which the set case of SkipValue treats as its terminator.
    const uint8_t length = ReadByte();
    std::string text(length, '\0');
    ReadBytes(text.data(), length);
    return text;
}

int64_t TReader::ReadInteger() {
    uint8_t bytes[8];
    // Each tag fixes the payload width, and casting through the signed type of that width
    // sign-extends: a vaInt8 byte 0xFF gives -1, a vaInt16 pair FF 7F gives 32767.
    switch (ReadValue()) {
    case vaInt8:
        ReadBytes(bytes, 1);
        return static_cast<int8_t>(bytes[0]);
    case vaInt16:
        ReadBytes(bytes, 2);
        return static_cast<int16_t>(GetLittle(bytes, 2));
    case vaInt32:
        ReadBytes(bytes, 4);
        return static_cast<int32_t>(GetLittle(bytes, 4));
    case vaInt64:
        ReadBytes(bytes, 8);
        return static_cast<int64_t>(GetLittle(bytes, 8));
    default:
        InvalidValue();
    }
}

double TReader::ReadFloat() {
    // Peeks first so integer tags are converted to double; anything else must be vaExtended with a
    // 10-byte payload, converted by ExtendedToDouble.
    if (IsIntegerTag(NextValue()))
        return static_cast<double>(ReadInteger());
    if (ReadValue() != vaExtended)
        InvalidValue();
    TExtended80 bytes;
    ReadBytes(bytes.data(), 10);
    return ExtendedToDouble(bytes);
}

std::string TReader::ReadString() {
    switch (ReadValue()) {
    case vaString:
        return ReadStr();
    // A 32-bit length, checked against the data left before the string is allocated.
    case vaLString: {
        std::string text(static_cast<size_t>(ReadInt32Length()), '\0');
        ReadBytes(text.data(), static_cast<int64_t>(text.size()));
        return text;
    }
    case vaWString: {
        uint8_t head[4];
        ReadBytes(head, 4);
        // The count is in 16-bit units, so the check doubles it: a count of 3 needs 6 bytes left.
        // The multiplication is done in 64 bits so large counts do not wrap.
        const auto count = static_cast<int32_t>(GetLittle(head, 4));
        if (count < 0 || int64_t{count} * 2 > Remaining())
            throw EReadError(SStreamReadError);
        std::vector<uint8_t> units(static_cast<size_t>(count) * 2);
        ReadBytes(units.data(), static_cast<int64_t>(units.size()));
        return WideToUtf8(units);
    }
    default:
        InvalidValue();
    }
}

std::string TReader::ReadIdent() {
    // Besides vaIdent, the four fixed-word tags read as identifiers, so Booleans and enumerations
    // may use either form.
    switch (ReadValue()) {
    case vaIdent:
        return ReadStr();
    case vaFalse:
        return "False";
    case vaTrue:
        return "True";
    case vaNil:
        return "nil";
    case vaNull:
        return "Null";
    default:
        InvalidValue();
    }
}

bool TReader::ReadBoolean() {
    // Only True and False, compared with SameIdentifier, are accepted; nil, Null and any other
    // identifier raise a property error.
    const std::string ident = ReadIdent();
    if (SameIdentifier(ident, "True"))
        return true;
    if (SameIdentifier(ident, "False"))
        return false;
    InvalidValue();
}

void TReader::SkipValue() {
    // Consumes exactly one value so the stream stays aligned on the next record; the widths below
    // match what ReadInteger and ReadFloat read: 1, 2, 4 and 8 bytes for the integers and 10 for
    // vaExtended.
    switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
        return;
    case vaList: {
        // Lists recurse into SkipValue, so each level counts against kMaxDepth.
        const TNesting nesting(*this);
        while (!EndOfList())
            SkipValue();
        ReadListEnd();
        return;
    }
    case vaInt8:
        return SkipBytes(1);
    case vaInt16:
        return SkipBytes(2);
    case vaInt32:
    case vaSingle:
        return SkipBytes(4);
    case vaExtended:
        return SkipBytes(10);
    case vaCurrency:
    case vaDate:
    case vaInt64:
        return SkipBytes(8);
    case vaString:
    case vaIdent:
        // The length byte is read first, then that many characters are skipped.
        return SkipBytes(ReadByte());
    case vaBinary:
    case vaLString:
        return SkipBytes(ReadInt32Length());
    case vaWString: {
        uint8_t head[4];
        ReadBytes(head, 4);
        // The unit count is doubled in 64 bits; a negative count gives a negative skip, which
        // SkipBytes rejects.
        return SkipBytes(int64_t{static_cast<int32_t>(GetLittle(head, 4))} * 2);
    }
    case vaSet:
        // A set is a run of short strings ended by an empty one.
        while (!ReadStr().empty()) {
        }
        return;
    case vaCollection:
        return SkipCollection();
    }
    // Reached by any tag the switch does not handle, which is treated as damage rather than as a
    // bad value.
    InvalidImage();
}

void TReader::SkipCollection() {
    // A collection is a run of items, each an optional integer index and then a list of name and
    // value pairs, the run closed by a final 0.
    const TNesting nesting(*this);
    while (!EndOfList()) {
        // The index is skipped as an ordinary integer value before the item's list.
        if (IsIntegerTag(NextValue()))
            SkipValue();
        if (ReadValue() != vaList)
            InvalidImage();
        while (!EndOfList()) {
            ReadStr();
            SkipValue();
        }
        ReadListEnd();
    }
    ReadListEnd();
}

void TReader::ReadSignature() {
    char signature[4];
    ReadBytes(signature, 4);
    if (std::memcmp(signature, kFilerSignature, 4) != 0)
        InvalidImage();
}

uint8_t TReader::ReadPrefix(int64_t& childPosition) {
    // Preset to -1 so callers see -1 whenever no child position follows.
    childPosition = -1;
    uint8_t next;
    ReadBytes(&next, 1);
    // Peeks the byte: when its mark bits are not all set it is the class name's length and must be
    // left for ReadStr.
    Stream.Seek(-1, soFromCurrent);
    if ((next & kObjectPrefixMark) != kObjectPrefixMark)
        return 0;
    // Only the low four bits carry flags.
    const uint8_t flags = ReadByte() & 0x0F;
    if ((flags & ffChildPos) != 0) {
        // A child position must be an integer value; any other tag means the prefix is damaged.
        if (!IsIntegerTag(NextValue()))
            InvalidImage();
        childPosition = ReadInteger();
    }
    return flags;
}

void TReader::SkipObject() {
    // Consumes the same layout ReadRootObject reads without building anything; children recurse,
    // bounded by TNesting.
    const TNesting nesting(*this);
    int64_t childPosition;
    ReadPrefix(childPosition);
    ReadStr(); // class name
    ReadStr(); // object name
    while (!EndOfList()) {
        ReadStr();
        SkipValue();
    }
    ReadListEnd();
    while (!EndOfList())
        SkipObject();
    ReadListEnd();
}

void TReader::ReadRootObject(TPersistent& root) {
    ReadSignature();
    int64_t childPosition;
    ReadPrefix(childPosition);
    const std::string className = ReadStr();
    // A stream whose class name differs from the root's class is rejected before any property is
    // set.
    if (!SameIdentifier(className, root.ClassName()))
        InvalidImage();
    std::string objectName = ReadStr();
    // The object name is kept only when the root is a TComponent; other roots discard it.
    if (auto* component = dynamic_cast<TComponent*>(&root))
        component->Name = std::move(objectName);
    while (!EndOfList())
        ReadProperty(root);
    ReadListEnd();
    // Child objects are consumed but never created.
    while (!EndOfList())
        SkipObject();
    ReadListEnd();
}

void TReader::ReadPropValue(TPersistent& instance, const TPropertyInfo& p) {
    switch (p.Kind) {
    case TPropertyKind::Integer: {
        // Only the 8-, 16- and 32-bit tags are allowed for an Integer property; a vaInt64 value
        // raises a property error here, while Int64 properties accept all four tags.
        const TValueType tag = NextValue();
        if (tag != vaInt8 && tag != vaInt16 && tag != vaInt32)
            InvalidValue();
        p.SetOrdinal(instance, ReadInteger());
        return;
    }
    case TPropertyKind::Int64:
        p.SetOrdinal(instance, ReadInteger());
        return;
    case TPropertyKind::Boolean:
        p.SetOrdinal(instance, ReadBoolean() ? 1 : 0);
        return;
    case TPropertyKind::Enumeration: {
        // Find gives a negative ordinal for a name not in the type, which is a bad value.
        const int ordinal = p.EnumType->Find(ReadIdent());
        if (ordinal < 0)
            InvalidValue();
        p.SetOrdinal(instance, ordinal);
        return;
    }
    case TPropertyKind::Float: {
        // Infinities and NaNs mean nothing in a setting and would poison every figure made from it.
        const double value = ReadFloat();
        if (!std::isfinite(value))
            InvalidValue();
        p.SetFloat(instance, value);
        return;
    }
    case TPropertyKind::String:
        p.SetString(instance, ReadString());
        return;
    case TPropertyKind::Object:
        // An object property has no value of its own here; its properties arrive as dotted paths
        // instead.
        InvalidValue();
    case TPropertyKind::Collection:
        // Only peeks at the tag, because ReadCollection reads and checks it itself.
        if (NextValue() != vaCollection)
            InvalidValue();
        // A Collection property's object must be a TCollection for this cast.
        ReadCollection(static_cast<TCollection&>(p.GetObject(instance)));
        return;
    }
}

void TReader::ReadPropertyPath(TPersistent& instance, const std::string& path) {
    TPersistent* target = &instance;
    size_t start = 0;
    // Walks each segment before a dot: for "Video.Width" the loop finds the dot at 5, looks up
    // "Video", moves target to that sub-object and sets start to 6; the next search finds no dot,
    // leaving "Width" as last.
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        const TPropertyInfo* p = target->GetClassInfo().FindProperty(std::string_view(path).substr(start, dot - start));
        if (p == nullptr)
            throw EPropertyError(SUnknownProperty);
        // Only Object and Collection properties can be stepped through; a scalar in the middle of
        // a path is a path error.
        if (p->Kind != TPropertyKind::Object && p->Kind != TPropertyKind::Collection)
            throw EPropertyError(SInvalidPropertyPath);
        target = &p->GetObject(*target);
        start = dot + 1;
    }
    const std::string last = path.substr(start);
    if (const TPropertyInfo* p = target->GetClassInfo().FindProperty(last)) {
        ReadPropValue(*target, *p);
        return;
    }
    // When the name is not published, the object's DefineProperties declares its defined
    // properties, and DefineProperty or DefineBinaryProperty reads the one whose name matches
    // PendingName.
    PendingName = last;
    PendingFound = false;
    target->DefineProperties(*this);
    const bool found = PendingFound;
    // Both are reset before the result is checked, so a later DefineProperties call does not match
    // this name.
    PendingName.clear();
    PendingFound = false;
    if (!found)
        throw EPropertyError(SUnknownProperty);
}

namespace {

// Keeps one name on the reader's name stack while it is in scope.
class TNameScope {
public:
    // Pushes on construction and pops in the destructor, so the stack is restored when a property
    // read throws.
    TNameScope(std::vector<std::string>& stack, std::string name) : Stack(stack) { Stack.push_back(std::move(name)); }
    ~TNameScope() { Stack.pop_back(); }
    TNameScope(const TNameScope&) = delete;
    TNameScope& operator=(const TNameScope&) = delete;

private:
    std::vector<std::string>& Stack;
};

// Joins with dots, except before item names, which start with '['; "Job", "SourceList", "[2]" and
// "Clipping.Left" give "Job.SourceList[2].Clipping.Left".
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty() && name.front() != '[')
            joined += '.';
        joined += name;
    }
    return joined;
}

} // namespace

void TReader::ReadProperty(TPersistent& instance) {
    const std::string path = ReadStr();
    // An empty path is shown as "?", which also keeps JoinNames from calling front() on an empty
    // name.
    const TNameScope scope(NameStack, path.empty() ? std::string("?") : path);
    // Saved after the name so the error path can return to the start of the value.
    const int64_t valueStart = Stream.GetPosition();
    // Only EPropertyError is caught; other exceptions from the value propagate and end the read.
    try {
        ReadPropertyPath(instance, path);
    } catch (const EPropertyError& error) {
        // The failed read may have stopped partway through the value, so the position returns to
        // its start and the whole value is skipped, leaving the stream at the next record.
        Stream.SetPosition(valueStart);
        SkipValue();
        bool handled = false;
        // FailedPropertyName holds the joined name only while OnError runs; with no OnError,
        // handled stays false and reading stops with an EReadError carrying the same message.
        FailedPropertyName = JoinNames(NameStack);
        if (OnError)
            OnError(error.what(), handled);
        FailedPropertyName.clear();
        if (!handled)
            throw EReadError(error.what());
    }
}

void TReader::ReadCollection(TCollection& collection) {
    if (ReadValue() != vaCollection)
        InvalidValue();
    const TNesting nesting(*this);
    // Existing items are cleared only when at least one item follows, so an empty collection value
    // leaves the collection as it was.
    if (!EndOfList())
        collection.Clear();
    while (!EndOfList()) {
        if (IsIntegerTag(NextValue()))
            ReadInteger(); // an item index: not used
        if (ReadValue() != vaList)
            InvalidImage();
        TCollectionItem& item = collection.AddItem();
        // The index comes from the count after AddItem, so the first item is named "[0]".
        const TNameScope scope(NameStack, "[" + std::to_string(collection.Count() - 1) + "]");
        while (!EndOfList())
            ReadProperty(item);
        ReadListEnd();
    }
    ReadListEnd();
}

void TReader::DefineProperty(const char* name, const TReadValueProc& readData, const TWriteValueProc&, bool) {
    // Ignored once a match has been read, when there is no reader or when the name differs from
    // PendingName, so the first matching declaration wins.
    if (PendingFound || !readData || !SameIdentifier(name, PendingName))
        return;
    PendingFound = true;
    // The callback reads the value from this reader itself.
    readData(*this);
}

void TReader::DefineBinaryProperty(const char* name, const TReadBinaryProc& readData, const TWriteBinaryProc&, bool) {
    if (PendingFound || !readData || !SameIdentifier(name, PendingName))
        return;
    PendingFound = true;
    // A defined binary property must be stored as vaBinary followed by a 32-bit length, already
    // checked against the data left.
    if (ReadValue() != vaBinary)
        InvalidValue();
    const int64_t size = ReadInt32Length();
    TLargeMemoryStream data;
    data.SetSize(size);
    ReadBytes(data.GetMemory(), size);
    // Rewound so the callback reads the copy from its start.
    data.SetPosition(0);
    readData(data);
}

void ReadResourceHeader(TLargeStream& stream) {
    uint8_t fixed[3];
    // The first three bytes must be the header mark and the low and high bytes of
    // kResourceTypeRCData; a short read counts as damage.
    if (stream.Read(fixed, 3) != 3 || fixed[0] != kResourceHeaderMark || fixed[1] != (kResourceTypeRCData & 0xFF) ||
        fixed[2] != (kResourceTypeRCData >> 8))
        throw EInvalidImage(SInvalidImage);
    // The name ends with a 0 byte; a header never holds more than a short name.
    for (int i = 0;; ++i) {
        uint8_t c;
        // At most 256 bytes, terminator included, are read for the name: i runs from 0 to 255
        // before the limit raises EInvalidImage.
        if (i > 255 || stream.Read(&c, 1) != 1)
            throw EInvalidImage(SInvalidImage);
        if (c == 0)
            break;
    }
    uint8_t rest[6]; // flags and size
    // The six remaining header bytes are read and discarded, leaving the stream at the start of
    // the filer data.
    stream.ReadBuffer(rest, 6);
}

} // namespace quillset
