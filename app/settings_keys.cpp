/*
 * Reads and writes typed settings in the settings file. Numbers outside a setting's range fall
 * back to its default, and paths and typed texts are capped differently. The stored password
 * passes through protectText on the way in and unprotectText on the way out. The file also works
 * out the default folders from the home and documents locations.
 */
#include "app/settings_keys.h"

#include <QStandardPaths>

#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/protect.h"

namespace {

// A sealed password is much longer than the text it holds.
constexpr std::size_t kStoredPasswordMax = 4096;
// The longest path the system takes, in bytes.
constexpr std::size_t kPathMax = 4096;

// The first count characters of UTF-8 text.
std::string firstCharacters(std::string text, int count) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte is a lead byte unless its top two bits are 10, which marks a continuation byte.
        const bool leadByte = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // The cut falls at the lead byte after the first count characters, so no character is
        // split. With count 2, "aéb" keeps "aé": the lead bytes of 'a' and 'é' use up the count,
        // and 'b' triggers the cut.
        if (leadByte && count-- == 0) {
            text.resize(i);
            break;
        }
    }
    return text;
}

}  // namespace

int readSetting(const std::string& settingsFile, std::string_view section,
                const IntSetting& setting) {
    int value = readProfileInt(settingsFile, section, setting.key, setting.defaultValue);
    // An out-of-range value is not clamped. It is replaced by the default.
    if (value < setting.minimum || value > setting.maximum) return setting.defaultValue;
    return value;
}

std::string readSetting(const std::string& settingsFile, std::string_view section,
                        const TextSetting& setting) {
    if (setting.kind == TextKind::Path) {
        // Paths are limited only by kPathMax bytes and are not cut by characters.
        return readProfileString(settingsFile, section, setting.key, setting.defaultValue,
                                 kPathMax);
    }
    // A UTF-8 character takes up to four bytes.
    return firstCharacters(readProfileString(settingsFile, section, setting.key,
                                             setting.defaultValue, 4 * kTypedTextMax),
                           kTypedTextMax);
}

void writeSetting(const std::string& settingsFile, std::string_view section,
                  const IntSetting& setting, int value) {
    // The number is written as decimal text.
    writeProfileString(settingsFile, section, setting.key, std::to_string(value));
}

void writeSetting(const std::string& settingsFile, std::string_view section,
                  const TextSetting& setting, std::string_view value) {
    writeProfileString(settingsFile, section, setting.key, value);
}

std::string readStoredPassword(const std::string& settingsFile) {
    return unprotectText(
        readProfileString(settingsFile, kMainSection, kStoredPasswordKey, "", kStoredPasswordMax));
}

void writeStoredPassword(const std::string& settingsFile, std::string_view password) {
    writeProfileString(settingsFile, kMainSection, kStoredPasswordKey, protectText(password));
}

std::string readAddFile(const std::string& settingsFile) {
    std::string home = homeFolder();
    // The default is the home folder with a trailing slash, but a home of "/" stays "/" rather
    // than becoming "//".
    return readSetting(settingsFile, kMainSection,
                       TextSetting{kAddFile.key, home == "/" ? home : home + "/"});
}

std::string documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // When Qt reports no documents location, the home folder is used instead.
    std::string folder = documents.isEmpty() ? homeFolder() : documents.toStdString();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string defaultOutputFolder() {
    // The folder is created on every call before it is returned.
    std::string folder = documentsFolder() + "My Doc/";
    createDirectoriesOfPath(folder);
    return folder;
}
