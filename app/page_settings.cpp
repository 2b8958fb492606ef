/*
 * Loads one section's watermark and information settings into the structs a page holds. Each field
 * is read through readSetting with its own key, so a number outside its key's range comes back as
 * that key's default.
 */
#include "app/page_settings.h"

#include <cstddef>

#include "app/settings_keys.h"

WatermarkSettings readWatermarkSettings(const std::string& settingsFile, std::string_view section) {
    WatermarkSettings settings;
    // The on and background switches are stored as numbers, and any nonzero value reads as true.
    settings.on = readSetting(settingsFile, section, kWatermarkOn) != 0;
    settings.text = readSetting(settingsFile, section, kWatermarkText);
    settings.size = readSetting(settingsFile, section, kWatermarkSize);
    settings.color = readSetting(settingsFile, section, kWatermarkColor);
    settings.position = readSetting(settingsFile, section, kWatermarkPosition);
    settings.rotation = readSetting(settingsFile, section, kWatermarkRotation);
    settings.offsetX = readSetting(settingsFile, section, kWatermarkOffsetX);
    settings.offsetY = readSetting(settingsFile, section, kWatermarkOffsetY);
    settings.background = readSetting(settingsFile, section, kWatermarkBackground) != 0;
    return settings;
}

InformationSettings readInformationSettings(const std::string& settingsFile,
                                            std::string_view section) {
    InformationSettings settings;
    settings.useInfo = readSetting(settingsFile, section, kUseInformation) != 0;
    // The loop runs over the six slots of texts and reads the key at the same index of
    // kInformationTexts for each.
    for (std::size_t i = 0; i < settings.texts.size(); ++i) {
        settings.texts[i] = readSetting(settingsFile, section, kInformationTexts[i]);
    }
    return settings;
}
