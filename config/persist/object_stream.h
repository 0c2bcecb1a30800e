// Whole streams of one root object, as project files, configuration files and template lists
// are stored: an optional resource header, the signature "TPF0" and the object; or the same tree
// in the text form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillset {

class TLargeStream;
class TPersistent;

// Checks the first bytes of a stream before it is loaded, and rewinds it to where it started.
// Binary: 0xFF 0x0A 0x00, the resource name (ignoring case), then after the header "TPF0", the
// length byte and the class name (ignoring case). Text: the trimmed head starts with "object"
// and the class name follows the first space. Returns true for binary, false for text; any
// mismatch raises EInvalidImage "Illegal stream format".
bool CheckStreamHead(TLargeStream& stream, std::string_view resourceName, std::string_view className);

// Called for every property skipped while loading: its full name (TReader::
// GetFailedPropertyName) and why ("There is no property.", "Illegal property value", ...).
using TSkippedPropertyHook = std::function<void(const std::string& propertyName, const std::string& reason)>;

// Loads a root object the way the program loads its files: checks the head, resets the root to
// its defaults, reads the binary form (unknown or ill-typed properties are skipped, and told to
// onSkipped when it is given); a text stream is converted to the binary form in memory and read
// from there. Errors of a damaged stream propagate ("Illegal stream format", "Stream reading
// error").
void LoadObjectStream(TLargeStream& stream, TPersistent& root, std::string_view resourceName,
                      const TSkippedPropertyHook& onSkipped = nullptr);

// LoadObjectStream on the whole content of a file, read into memory first. Only regular files
// are read (a folder or a pipe raises EFOpenError "File %s can not be opened.", as a file that
// cannot be opened does); one past 1 GiB is no property stream (EInvalidImage).
void LoadObjectStreamFromFile(const std::string& fileName, TPersistent& root, std::string_view resourceName,
                              const TSkippedPropertyHook& onSkipped = nullptr);

// Writes the resource header named resourceName, the signature and the root object.
void SaveObjectStream(TLargeStream& stream, const TPersistent& root, std::string_view resourceName);
// The same as a file that replaces fileName atomically (a failed save leaves the old file).
void SaveObjectStreamToFile(const std::string& fileName, const TPersistent& root, std::string_view resourceName);

} // namespace quillset
