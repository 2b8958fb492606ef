// Per-user protection of a short secret (the last document password) so that
// the settings file never holds it in the clear. The text is sealed with
// AES-256-GCM under a key derived (HKDF-SHA-256) from a random per-user secret
// file, readable by its owner only, and the machine id: only the same user on
// the same machine can open it again. Nothing here logs or prints.
#pragma once

#include <string>
#include <string_view>

// The sealed form of clear as lower-case hex text; empty when it cannot be
// sealed (for instance when the secret file cannot be made), so that a caller
// that stores the result never stores the clear text.
std::string protectText(std::string_view clear);

// The clear text of a value made by protectText; empty for anything that does
// not decode, decrypt and authenticate (another user or machine, a damaged or
// hand-edited value, plain text).
std::string unprotectText(std::string_view stored);

// Where the per-user secret lives: <data>/Pellwyn/Sheafwright/secret.key.
std::string protectSecretPath();
