/*
 * Implements TempHome. The constructor makes a fresh folder under the system temporary folder and
 * a run folder inside it, then points the home and XDG variables into it through setEnv. setEnv
 * saves each variable's value only before its first change, so however often a test changes it,
 * the destructor restores the value from before the TempHome. The destructor then removes the
 * folder.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sheaf-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    std::filesystem::create_directories(path_ + "/run");
    // Only the owner may use the run folder, as a runtime folder is expected to be.
    std::filesystem::permissions(path_ + "/run", std::filesystem::perms::owner_all);
    setEnv("HOME", path_);
    setEnv("XDG_CONFIG_HOME", path_ + "/.config");
    setEnv("XDG_DATA_HOME", path_ + "/.local/share");
    setEnv("XDG_RUNTIME_DIR", path_ + "/run");
}

TempHome::~TempHome() {
    // Variables that did not exist before are removed again rather than left empty.
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempHome::file(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

void TempHome::write(std::string_view relative, std::string_view text) const {
    std::filesystem::path target = file(relative);
    // Missing parent folders are made first, so nested relative paths such as bin/xdg-open can be
    // written directly.
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string TempHome::read(std::string_view relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void TempHome::setEnv(const std::string& name, std::optional<std::string> value) {
    // Later calls for the same name must not overwrite the saved original with a value this object
    // set.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
