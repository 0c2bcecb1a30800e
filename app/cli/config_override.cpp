/*
 * Turns "PATH=VALUE" assignments into changes of published properties on configuration objects. A
 * path is resolved through the objects' class information to a property that is neither an object
 * nor a collection. The value is checked against that property's kind and rewritten in the text
 * form of configuration files. The result is then read onto the object by the same text-to-binary
 * reader that loads configuration files. Unknown names and refused values raise setting errors
 * that suggest near names. For the MPEG configuration the change is made on a copy, and the copy
 * goes back only on success. The same path lookup also lists setting names and allowed values and
 * gives a property's current value as text.
 */
#include "app/cli/config_override.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "app/cli/suggestions.h"
#include "config/model/mpeg_config.h"
#include "config/persist/filer_errors.h"
#include "config/persist/reader.h"
#include "config/persist/text_to_binary.h"
#include "stream/memory_stream.h"

namespace quillset {

namespace {

// A published property reached by a path, and the object that holds it.
struct TSettingTarget {
    // Built from the found properties' own names, joined with dots.
    std::string Path; // as the configuration spells it
    const TPropertyInfo* Property = nullptr;
    TPersistent* Owner = nullptr;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        // A quote inside the text is doubled, so it's becomes 'it''s'.
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

bool IsCompanion(const std::string& name) {
    // A name such as "BitRate_ReadOnly" holds another property's read-only mark and is kept out of
    // setting lists; a bare "_ReadOnly" is not treated as one.
    return name.size() > 9 && name.ends_with("_ReadOnly");
}

// The published property a path names, or an empty target.
TSettingTarget FindSetting(TPersistent& root, const std::string& path) {
    TSettingTarget target;
    TPersistent* owner = &root;
    size_t start = 0;
    for (;;) {
        // Each segment is looked up on the current owner. Every segment but the last must be an
        // object, and the last must be neither object nor collection; otherwise the target stays
        // empty. For "A.B", A must be an object property whose object then holds B.
        const size_t dot = path.find('.', start);
        // With no further dot, dot - start reaches beyond the end, and substr takes the rest of
        // the path.
        const TPropertyInfo* p = owner->GetClassInfo().FindProperty(std::string_view(path).substr(start, dot - start));
        if (p == nullptr)
            return TSettingTarget();
        if (!target.Path.empty())
            target.Path += '.';
        target.Path += p->Name;
        if (dot == std::string::npos) {
            if (p->Kind == TPropertyKind::Object || p->Kind == TPropertyKind::Collection)
                return TSettingTarget();
            target.Property = p;
            target.Owner = owner;
            return target;
        }
        if (p->Kind != TPropertyKind::Object)
            return TSettingTarget();
        owner = &p->GetObject(*owner);
        start = dot + 1;
    }
}

void CollectNames(TPersistent& object, const std::string& prefix, std::vector<std::string>& names) {
    // Object properties are walked into with a dotted prefix; collections and read-only companions
    // are left out.
    object.GetClassInfo().ForEachProperty([&](const TPropertyInfo& p) {
        const std::string path = prefix + p.Name;
        if (p.Kind == TPropertyKind::Object)
            CollectNames(p.GetObject(object), path + ".", names);
        else if (p.Kind != TPropertyKind::Collection && !IsCompanion(p.Name))
            names.push_back(path);
    });
}

// The part of an enumeration's identifiers that they all begin with, up to an underscore.
size_t EnumPrefixLength(const TEnumTypeInfo& type) {
    if (type.Names.empty())
        return 0;
    // common shrinks to the prefix all names share, and the cut then goes back to its last
    // underscore. For Mode_VBR and Mode_VBR_2PASS, the shared Mode_VBR gives a prefix length of 5
    // and the short names VBR and VBR_2PASS.
    std::string_view common = type.Names[0];
    for (const char* name : type.Names) {
        size_t n = 0;
        // The loop stops at the first differing character, and the terminating zero of a shorter
        // name counts as one.
        while (n < common.size() && name[n] == common[n])
            ++n;
        common = common.substr(0, n);
    }
    const size_t underscore = common.rfind('_');
    return underscore == std::string_view::npos ? 0 : underscore + 1;
}

std::vector<std::string> ShortEnumNames(const TEnumTypeInfo& type) {
    const size_t prefix = EnumPrefixLength(type);
    std::vector<std::string> names;
    for (const char* name : type.Names)
        names.emplace_back(name + prefix);
    return names;
}

bool ParsesAs(const std::string& value, int64_t low, int64_t high) {
    int64_t number = 0;
    // from_chars must take the whole text without overflow, and then the range is checked. So
    // "3000000000" fails for an Integer but passes for an Int64.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return error == std::errc() && end == value.data() + value.size() && number >= low && number <= high;
}

[[noreturn]] void RefuseValue(const TSettingTarget& target, const std::string& value, const std::string& takes,
                              const std::vector<std::string>& near = {}) {
    throw ESettingError("The value \"" + value + "\" cannot be set for " + target.Path + ": it takes " + takes + "." +
                        DidYouMean(near));
}

// The value in the text form of configuration files, checked against the property's kind.
std::string TextValue(const TSettingTarget& target, const std::string& value) {
    const TPropertyInfo& p = *target.Property;
    switch (p.Kind) {
    case TPropertyKind::Enumeration: {
        // An exact identifier passes as it is. Otherwise a short name matches regardless of case
        // and is replaced by its full identifier.
        if (p.EnumType->Find(value) >= 0)
            return value;
        const std::vector<std::string> names = ShortEnumNames(*p.EnumType);
        for (size_t i = 0; i < names.size(); ++i)
            if (Lowered(names[i]) == Lowered(value))
                return p.EnumType->Names[i];
        // RefuseValue never returns, so no case falls through to the next.
        RefuseValue(target, value,
                    JoinedAlternatives(names) + " (short for " + p.EnumType->Names[0] + " and so on)",
                    NearestNames(value, names));
    }
    // Four spellings each, in any case, give the True or False that configuration text uses.
    case TPropertyKind::Boolean: {
        const std::string v = Lowered(value);
        if (v == "true" || v == "1" || v == "yes" || v == "on")
            return "True";
        if (v == "false" || v == "0" || v == "no" || v == "off")
            return "False";
        RefuseValue(target, value, "True or False");
    }
    case TPropertyKind::Integer:
        if (!ParsesAs(value, INT32_MIN, INT32_MAX))
            RefuseValue(target, value, "a whole number");
        return value;
    case TPropertyKind::Int64:
        if (!ParsesAs(value, INT64_MIN, INT64_MAX))
            RefuseValue(target, value, "a whole number");
        return value;
    case TPropertyKind::Float: {
        char* end = nullptr;
        // strtod must use up the whole text. An empty value is refused separately, because it
        // would leave end on the terminating zero and pass.
        std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0')
            RefuseValue(target, value, "a number");
        return value;
    }
    case TPropertyKind::String:
        // value is never empty here, because ApplySetting refuses empty values. A value that
        // already starts with a quote is taken as written string text; any other is quoted.
        return value.front() == '\'' ? value : Quoted(value);
    case TPropertyKind::Object:
    case TPropertyKind::Collection:
        break;
    }
    return value;
}

// Reads "object CLASS / path = value / end" onto object without resetting it; every failure (a
// path or value the object does not take) raises.
void ReadSetting(TPersistent& object, const std::string& path, const std::string& value) {
    // The text is the object form "object CLASS / PATH = VALUE / end". It is converted to the
    // binary form and read onto the existing object as its root, so properties not named keep
    // their values.
    const std::string text = std::string("object ") + object.ClassName() + "\n  " + path + " = " + value + "\nend\n";
    TLargeMemoryStream textStream;
    textStream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    textStream.SetPosition(0);
    TLargeMemoryStream binary;
    ObjectTextToBinary(textStream, binary);
    binary.SetPosition(0);
    // The resource header the conversion wrote is read first, so the reader starts at the object.
    ReadResourceHeader(binary);
    TReader reader(binary);
    reader.ReadRootObject(object);
}

[[noreturn]] void RefuseName(const std::string& path, const std::vector<std::string>& names, const std::string& hint) {
    // The same last name under another object first ("Video.BitRate": "Audio.BitRate").
    std::vector<std::string> near;
    // A path without a dot gives npos, and npos + 1 is 0, so the whole path is its last name.
    // Names with the same last name come first, then the nearest names not yet listed, three at
    // most.
    const std::string last = Lowered(path.substr(path.rfind('.') + 1));
    for (const std::string& name : names)
        if (Lowered(name.substr(name.rfind('.') + 1)) == last)
            near.push_back(name);
    for (const std::string& name : NearestNames(path, names))
        if (std::find(near.begin(), near.end(), name) == near.end())
            near.push_back(name);
    near.resize(std::min<size_t>(near.size(), 3));
    throw ESettingError("Unknown setting \"" + path + "\"." + DidYouMean(near) + " " + hint);
}

// Reads one setting onto object (the caller keeps a copy for failures). names are what an unknown
// name is compared with; with onlyNames the object takes no other.
TAppliedSetting ApplySetting(TPersistent& object, const std::string& assignment, const std::vector<std::string>& names,
                             bool onlyNames, const std::string& hint) {
    const size_t equals = assignment.find('=');
    // Both parts are trimmed of spaces and tabs, so " Video.X = 5 " gives the path "Video.X" and
    // the value "5".
    const std::string path = Trim(assignment.substr(0, equals));
    if (equals == std::string::npos || path.empty())
        throw ESettingError("--set needs PATH=VALUE, for example --set Video.CBR_BitRate=6000000 (got \"" +
                            assignment + "\")");
    // Quotes, comment signs, blanks and line breaks would break the generated text line, so names
    // with them are refused.
    if (path.find_first_of(" \t'#\r\n") != std::string::npos)
        throw ESettingError("\"" + path + "\" is not a setting name");
    const std::string value = Trim(assignment.substr(equals + 1));
    if (value.empty())
        throw ESettingError("--set " + path + " needs a value");

    TAppliedSetting applied;
    applied.Path = path;
    std::string text = value;
    // A path the tables do not resolve keeps its raw spelling and unchecked value for the reader.
    // Only onlyNames refuses it before reading.
    const TSettingTarget target = FindSetting(object, path);
    if (target.Property != nullptr) {
        applied.Path = target.Path;
        text = TextValue(target, value);
        // A true Boolean companion named NAME_ReadOnly on the same owner marks the setting
        // read-only. The mark is only reported; the value is still applied.
        if (const TPropertyInfo* mark = target.Owner->GetClassInfo().FindProperty(std::string(target.Property->Name) + "_ReadOnly"))
            applied.MarkedReadOnly = mark->Kind == TPropertyKind::Boolean && mark->GetOrdinal(*target.Owner) != 0;
    }
    // An object with a list of its settable names takes those only.
    if (onlyNames && (target.Property == nullptr ||
                           std::find(names.begin(), names.end(), target.Path) == names.end()))
        RefuseName(path, names, hint);
    try {
        ReadSetting(object, applied.Path, text);
    } catch (const Exception& error) {
        // Reader errors about an unknown property or path become the unknown-setting message. Any
        // other reader error is a refused value with the reader's reason.
        const std::string reason = error.what();
        if (reason.find(SUnknownProperty) != std::string::npos || reason.find(SInvalidPropertyPath) != std::string::npos)
            RefuseName(path, names, hint);
        throw ESettingError("The value \"" + value + "\" cannot be set for " + applied.Path + " (" + reason + ")");
    }
    return applied;
}

} // namespace

std::vector<std::string> ConfigSettingNames() {
    // The names come from a default configuration built on each call.
    TMPEGConfig config;
    std::vector<std::string> names;
    CollectNames(config, "", names);
    return names;
}

std::vector<std::string> AllowedSettingValues(const std::string& path, bool fullNames) {
    TMPEGConfig config;
    const TSettingTarget target = FindSetting(config, path);
    if (target.Property == nullptr)
        return {};
    if (target.Property->Kind == TPropertyKind::Enumeration && fullNames)
        return {target.Property->EnumType->Names.begin(), target.Property->EnumType->Names.end()};
    if (target.Property->Kind == TPropertyKind::Enumeration)
        return ShortEnumNames(*target.Property->EnumType);
    if (target.Property->Kind == TPropertyKind::Boolean)
        return {"True", "False"};
    return {};
}

TAppliedSetting ApplyConfigSetting(TMPEGConfig& config, const std::string& assignment) {
    // Work on a copy so that a failed setting leaves the configuration as it was. Properties
    // outside the tables (the quantiser matrices) go to the reader as they are.
    TMPEGConfig changed;
    changed.Assign(config);
    const TAppliedSetting applied =
        ApplySetting(changed, assignment, ConfigSettingNames(), false, "\"quillset templates --show NAME\" lists a template's settings.");
    // Reached only when ApplySetting did not raise, so config takes the whole change or none of
    // it.
    config.Assign(changed);
    return applied;
}

std::vector<std::string> PublishedSettingNames(TPersistent& object) {
    std::vector<std::string> names;
    CollectNames(object, "", names);
    return names;
}

TAppliedSetting ApplyPublishedSetting(TPersistent& object, const std::string& assignment,
                                      const std::vector<std::string>& names, const std::string& hint) {
    // Unlike ApplyConfigSetting, this works on the object itself and refuses any name outside
    // names before reading.
    return ApplySetting(object, assignment, names, true, hint);
}

std::string PublishedValueText(TPersistent& object, const std::string& path) {
    const TSettingTarget target = FindSetting(object, path);
    if (target.Property == nullptr)
        return std::string();
    const TPropertyInfo& p = *target.Property;
    switch (p.Kind) {
    case TPropertyKind::Enumeration:
    {
        const std::vector<std::string> names = ShortEnumNames(*p.EnumType);
        // An ordinal outside the enumeration's names is shown as its number.
        const size_t ordinal = static_cast<size_t>(p.GetOrdinal(*target.Owner));
        return ordinal < names.size() ? names[ordinal] : std::to_string(ordinal);
    }
    case TPropertyKind::Boolean:
        return p.GetOrdinal(*target.Owner) != 0 ? "True" : "False";
    case TPropertyKind::Integer:
    case TPropertyKind::Int64:
        return std::to_string(p.GetOrdinal(*target.Owner));
    case TPropertyKind::Float: {
        char text[32];
        // %.6g keeps six significant digits, so 29.97 gives "29.97" and 6000000 gives "6e+06".
        std::snprintf(text, sizeof text, "%.6g", p.GetFloat(*target.Owner));
        return text;
    }
    case TPropertyKind::String:
        // Quoted as in configuration files; a value starting with a quote passes TextValue
        // unchanged, so this text can be given back to --set.
        return Quoted(p.GetString(*target.Owner));
    case TPropertyKind::Object:
    case TPropertyKind::Collection:
        break;
    }
    return std::string();
}

} // namespace quillset
