// Pieces the commands share: the --set option, a template with its changes, and files written
// whole.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quillset {

class TMPEGConfig;

// "--set PATH=VALUE", as often as wanted, into settings.
void AddSettingOption(CLI::App& command, std::vector<std::string>& settings);

// The ways a template can be named, for the commands' help.
std::string TemplateNameHelp();

// Loads the configuration file or template `name` and applies settings to it; warns on err about
// what the file holds that could not be read and about settings the template marks read-only.
// `adjust`, when given, changes the loaded configuration before the settings apply (the command's
// own defaults, which a setting may still override). Returns the name to show (the template's
// short name or the file's name).
std::string LoadTemplateWithSettings(const std::string& name, const std::vector<std::string>& settings,
                                     TMPEGConfig& config, std::ostream& err,
                                     const std::function<void(TMPEGConfig&)>& adjust = {});

// The rate controls that read the pictures twice (two-pass VBR, multipass constant quality).
bool ReadsPicturesTwice(const TMPEGConfig& config);

// Replaces fileName with bytes in one step: they go to a new file next to it first, which then
// takes its name, so that a failure leaves the old file as it was.
void WriteFileAtomically(const std::string& fileName, const std::string& bytes);

} // namespace quillset
