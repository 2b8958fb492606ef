// The CFF standard strings, predefined charsets (SIDs) and the standard and
// expert encodings (names; none where the code is unassigned).
#pragma once

#include <cstdint>

extern const char* const kCffStandardStrings[391];
extern const uint16_t kCffIsoAdobeCharset[229];
extern const uint16_t kCffExpertCharset[166];
extern const uint16_t kCffExpertSubsetCharset[87];
extern const char* const kCffStandardEncoding[256];
extern const char* const kCffExpertEncoding[256];
