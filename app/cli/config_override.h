// "--set PATH=VALUE": changing one property of a configuration from the command line, with the
// path written as in configuration files ("Video.CBR_BitRate=6000000", "Text='My DVD'"; a
// string may also be given without quotes). Enumerations take their identifiers or the part
// after the type's prefix ("Video.RateControlMode=CQ" for MPEGVideoEncoder_RateControlMode_CQ),
// Booleans True/False (or 1/0, yes/no, on/off).
#pragma once

#include <string>
#include <vector>

#include "stream/exceptions.h"

namespace quillset {

class TMPEGConfig;
class TPersistent;

// A --set that names no property of the configuration or gives a value it cannot take; the
// message names the setting and says what it takes (or which names come near).
class ESettingError : public Exception {
public:
    using Exception::Exception;
};

struct TAppliedSetting {
    std::string Path;            // as the configuration spells it ("Video.FrameRate")
    bool MarkedReadOnly = false; // the configuration marks the setting read-only (its "_ReadOnly")
};

// Applies "PATH=VALUE" to config; a failed setting leaves config as it was. Raises ESettingError.
TAppliedSetting ApplyConfigSetting(TMPEGConfig& config, const std::string& assignment);

// The same for any persistent object: "NAME=VALUE" onto one of names (the object's settable
// paths, from PublishedSettingNames); an unknown name is refused with the nearest names and hint.
// The object may be left half changed when it raises: apply to a copy.
TAppliedSetting ApplyPublishedSetting(TPersistent& object, const std::string& assignment,
                                      const std::vector<std::string>& names, const std::string& hint);
// The paths of an object's published properties (objects as dotted paths, collections left out).
std::vector<std::string> PublishedSettingNames(TPersistent& object);
// A property's value as a setting takes it ("Blend", "True", "8", "'text'"); empty for an
// unknown path.
std::string PublishedValueText(TPersistent& object, const std::string& path);

// Every path --set can change, in stream order (the "_ReadOnly" companions left out).
std::vector<std::string> ConfigSettingNames();

// The values a setting takes when they are a fixed set (enumerations: the short forms, or with
// fullNames the identifiers configuration files spell; Booleans: True and False); empty for
// numbers and texts or an unknown path.
std::vector<std::string> AllowedSettingValues(const std::string& path, bool fullNames = false);

} // namespace quillset
