// A temporary folder that stands in for the user's home during one test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Makes a fresh folder and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR into it, so that nothing a test does reaches the real home.
// The destructor puts the variables back and removes the folder.
class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome();

    // The folder, without a trailing "/".
    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string file(std::string_view relative) const;

    // Writes text to the file at relative, making its folders.
    void write(std::string_view relative, std::string_view text) const;
    // The whole content of the file at relative; empty when it is missing.
    std::string read(std::string_view relative) const;

    // Sets or (with nothing) removes an environment variable until the
    // destructor restores it.
    void setEnv(const std::string& name, std::optional<std::string> value);

  private:
    std::string path_;
    std::map<std::string, std::optional<std::string>> saved_;
};
