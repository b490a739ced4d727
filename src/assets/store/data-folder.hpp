// The folder that the data maps, the pictures and the settings file are read from. The
// desktop entries start the program in its installed data folder; an installed program
// started from anywhere else finds that folder beside its executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevalink {

// The installed data folder for an executable in this folder (PREFIX/bin gives
// PREFIX/share/brevalink).
std::filesystem::path installed_data_folder(const std::filesystem::path& executable_folder);

// Empty for the working directory: with dev, when the working directory holds map-data/,
// or when there is no installed data folder. Otherwise the installed data folder.
std::filesystem::path choose_data_folder(bool dev, const std::filesystem::path& working_directory,
                                         const std::optional<std::filesystem::path>& executable_folder);

// The process's choice, made on first use, once the command line has been applied.
const std::filesystem::path& data_folder();

// A file named as from the working directory ("./images/logo.png", "brevalink.conf"), in
// the data folder: the name unchanged while that is the working directory.
std::string data_file(std::string_view name);
std::string data_file_in(const std::filesystem::path& folder, std::string_view name);

// A path as a debug line shows it: absolute, so that it names its folder.
std::string absolute_name(const std::string& path);

// data_file for a picture. One that is not there is named, with its folder, in a debug line.
std::string picture_file(std::string_view name);

}  // namespace brevalink
