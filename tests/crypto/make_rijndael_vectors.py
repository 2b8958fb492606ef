#!/usr/bin/env python3
"""Prints the Rijndael known-answer table of test_ciphers.cpp.

OpenSSL offers only 16-byte blocks, so the 24- and 32-byte block vectors come
from libmcrypt (Debian package libmcrypt4), an independent Rijndael with every
key and block size. 16-byte rows check this script against OpenSSL's AES.
"""
import ctypes
import random
import subprocess

lib = ctypes.CDLL("libmcrypt.so.4")
lib.mcrypt_module_open.restype = ctypes.c_void_p
lib.mcrypt_module_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
lib.mcrypt_generic_init.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]
lib.mcrypt_generic.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
lib.mcrypt_generic_deinit.argtypes = [ctypes.c_void_p]
lib.mcrypt_module_close.argtypes = [ctypes.c_void_p]

MODES = {"ecb": "AesMode::Ecb", "cbc": "AesMode::Cbc", "ncfb": "AesMode::Cfb"}


def mcrypt(block, mode, key, iv, data):
    td = lib.mcrypt_module_open(b"rijndael-%d" % (8 * block), None, mode.encode(), None)
    assert td, "libmcrypt cannot open rijndael-%d" % (8 * block)
    assert lib.mcrypt_generic_init(td, key, len(key), iv if iv else None) >= 0
    buf = ctypes.create_string_buffer(data, len(data))
    assert lib.mcrypt_generic(td, buf, len(data)) == 0
    lib.mcrypt_generic_deinit(td)
    lib.mcrypt_module_close(td)
    return buf.raw[: len(data)]


def openssl(key, iv, mode, data):
    name = {"ecb": "ecb", "cbc": "cbc", "ncfb": "cfb"}[mode]
    args = ["openssl", "enc", "-aes-%d-%s" % (8 * len(key), name), "-nopad", "-K", key.hex()]
    if mode != "ecb":
        args += ["-iv", iv.hex()]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


rng = random.Random(20240617)
for block in (16, 24, 32):
    for key_length in (16, 24, 32):
        for mode in ("ecb", "cbc", "ncfb"):
            key = bytes(rng.randrange(256) for _ in range(key_length))
            iv = bytes(rng.randrange(256) for _ in range(block)) if mode != "ecb" else b""
            data = bytes(rng.randrange(256) for _ in range(3 * block))
            out = mcrypt(block, mode, key, iv, data)
            if block == 16:
                assert out == openssl(key, iv, mode, data), (key_length, mode)
                continue
            print('    {%d, %s, "%s",\n     "%s",\n     "%s",\n     "%s"},'
                  % (block, MODES[mode], key.hex(), iv.hex(), data.hex(), out.hex()))
