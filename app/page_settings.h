// The watermark and information settings of one job page's section, as the
// page holds them between its dialogs and its jobs.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct WatermarkSettings {
    bool on = false;
    std::string text;
    int size = 0;
    int color = 0;     // 0x00BBGGRR
    int position = 0;  // index into the watermark dialog's position list
    int rotation = 0;  // degrees
    int offsetX = 0;   // to the right
    int offsetY = 0;   // downwards
    bool background = false;
};

struct InformationSettings {
    bool useInfo = false;
    // Title, author, subject, keywords, creator, producer.
    std::array<std::string, 6> texts;
};

WatermarkSettings readWatermarkSettings(const std::string& settingsFile, std::string_view section);
InformationSettings readInformationSettings(const std::string& settingsFile,
                                            std::string_view section);
