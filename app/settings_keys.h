// Every key of the settings file with its default and range rule, so that the
// pages and dialogs that read and write the same keys agree on them.
#pragma once

#include <climits>
#include <string>
#include <string_view>

// The pages' own choices and the last password.
inline constexpr std::string_view kMainSection = "Set";
// The watermark and information settings of each job page.
inline constexpr std::string_view kSplitSection = "Sets";
inline constexpr std::string_view kMergeSection = "Setm";
inline constexpr std::string_view kDeleteSection = "Setd";

// A whole-number key. A stored value outside minimum..maximum reads as the
// default.
struct IntSetting {
    std::string_view key;
    int defaultValue;
    int minimum = INT_MIN;
    int maximum = INT_MAX;
};

// What a text key holds, which says how much of a stored value a read gives
// back.
enum class TextKind {
    Typed,  // typed into a field: at most kTypedTextMax characters, not bytes
    Path,   // a file or folder path, which may be far longer
};

// The most characters a typed text holds.
inline constexpr int kTypedTextMax = 255;

struct TextSetting {
    std::string_view key;
    std::string_view defaultValue;
    TextKind kind = TextKind::Typed;
};

// Section "Set". An empty output path or folder stands for the default one
// under defaultOutputFolder().
inline constexpr IntSetting kDeleteMode{"d_mode", 0, 0, 2};
inline constexpr IntSetting kDeleteOverwrite{"d_over", 0};
inline constexpr TextSetting kDeletePath{"d_path", "", TextKind::Path};
inline constexpr TextSetting kDeletePage{"d_page", "1"};
inline constexpr TextSetting kDeleteFrom{"d_from", "1"};
inline constexpr TextSetting kDeleteTo{"d_to", "2"};
inline constexpr TextSetting kDeleteRange{"d_range", "1"};
inline constexpr TextSetting kMergePath{"m_path", "", TextKind::Path};
inline constexpr IntSetting kMergeOverwrite{"m_exist", 1};
inline constexpr IntSetting kSplitMode{"s_mode", 0, 0, 2};
inline constexpr TextSetting kSplitPath{"s_path", "", TextKind::Path};
inline constexpr TextSetting kSplitEvery{"s_every", "10"};
inline constexpr TextSetting kSplitRange{"s_range", "1"};
// The last source file chosen; read it with readAddFile, which supplies the
// default.
inline constexpr TextSetting kAddFile{"addfile", "", TextKind::Path};
// The last document password, stored sealed; see readStoredPassword.
inline constexpr std::string_view kStoredPasswordKey = "g_pass";

// Sections "Sets", "Setm" and "Setd".
inline constexpr IntSetting kWatermarkOn{"w_tuse", 0};
inline constexpr TextSetting kWatermarkText{"w_text", "watermark"};
inline constexpr IntSetting kWatermarkSize{"w_fsize", 16};
inline constexpr IntSetting kWatermarkColor{"w_fcolor", 255};  // 0x00BBGGRR
inline constexpr IntSetting kWatermarkPosition{"w_fpos", 0};
inline constexpr IntSetting kWatermarkRotation{"w_frotate", 0};
inline constexpr IntSetting kWatermarkOffsetX{"w_foffx", 0};
inline constexpr IntSetting kWatermarkOffsetY{"w_foffy", 0};
inline constexpr IntSetting kWatermarkBackground{"bground", 0};
inline constexpr IntSetting kUseInformation{"useinfo", 0};
inline constexpr TextSetting kInfoTitle{"title", ""};
inline constexpr TextSetting kInfoAuthor{"author", ""};
inline constexpr TextSetting kInfoSubject{"subject", ""};
inline constexpr TextSetting kInfoKeywords{"keywords", ""};
inline constexpr TextSetting kInfoCreator{"creator", ""};
inline constexpr TextSetting kInfoProducer{"producer", ""};
// The six information texts in the order in which documents take them.
inline constexpr TextSetting kInformationTexts[] = {kInfoTitle,    kInfoAuthor,  kInfoSubject,
                                                    kInfoKeywords, kInfoCreator, kInfoProducer};

// Names of the default outputs inside defaultOutputFolder().
inline constexpr std::string_view kDeleteOutputName = "Pagedelete.pdf";
inline constexpr std::string_view kMergeOutputName = "Pdfmerge.pdf";

int readSetting(const std::string& settingsFile, std::string_view section,
                const IntSetting& setting);
std::string readSetting(const std::string& settingsFile, std::string_view section,
                        const TextSetting& setting);
// Failed writes are lost without a message, as every settings write is.
void writeSetting(const std::string& settingsFile, std::string_view section,
                  const IntSetting& setting, int value);
void writeSetting(const std::string& settingsFile, std::string_view section,
                  const TextSetting& setting, std::string_view value);

// The last document password of section "Set"; empty when none is stored or
// the stored value cannot be opened by this user on this machine.
std::string readStoredPassword(const std::string& settingsFile);
// Stores password sealed; when it cannot be sealed, the stored password is
// cleared instead (it is never written in the clear).
void writeStoredPassword(const std::string& settingsFile, std::string_view password);

// The start of the file dialogs: addfile, or the user's home folder.
std::string readAddFile(const std::string& settingsFile);

// The user's documents folder (XDG_DOCUMENTS_DIR, else ~/Documents), ending
// with "/"; the home folder when there is none.
std::string documentsFolder();

// The folder "My Doc/" in documentsFolder(), created when missing.
std::string defaultOutputFolder();
