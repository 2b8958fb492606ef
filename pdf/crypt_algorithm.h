// Cipher of an encrypted source document.
#pragma once

enum class CryptAlgorithm { Rc4 = 0, Aes128 = 1, Aes256 = 2 };
