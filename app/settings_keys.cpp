#include "app/settings_keys.h"

#include <QStandardPaths>

#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/protect.h"

namespace {

// A sealed password is much longer than the text it holds.
constexpr std::size_t kStoredPasswordMax = 4096;

}  // namespace

int readSetting(const std::string& settingsFile, std::string_view section,
                const IntSetting& setting) {
    int value = readProfileInt(settingsFile, section, setting.key, setting.defaultValue);
    if (value < setting.minimum || value > setting.maximum) return setting.defaultValue;
    return value;
}

std::string readSetting(const std::string& settingsFile, std::string_view section,
                        const TextSetting& setting) {
    return readProfileString(settingsFile, section, setting.key, setting.defaultValue);
}

void writeSetting(const std::string& settingsFile, std::string_view section,
                  const IntSetting& setting, int value) {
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
    return readSetting(settingsFile, kMainSection,
                       TextSetting{kAddFile.key, home == "/" ? home : home + "/"});
}

std::string documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    std::string folder = documents.isEmpty() ? homeFolder() : documents.toStdString();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string defaultOutputFolder() {
    std::string folder = documentsFolder() + "My Doc/";
    createDirectoriesOfPath(folder);
    return folder;
}
