// Splits the PostScript-like text of CMap files and streams into tokens:
// names, numbers, operators, (strings), <hex strings> and brackets. It knows
// nothing of their meaning; the CMap and ToUnicode readers interpret them.
#pragma once

class PsTokenizer {
public:
    // Returns the next character 0..255 of the text, or -1 at its end.
    using ReadChar = int (*)(void* data);

    PsTokenizer(ReadChar readChar, void* data) : readChar_(readChar), data_(data) {}

    // Stores the next token NUL-terminated in buf, at most size - 1 bytes of
    // it (the rest is consumed); false with an empty token at the end of text.
    bool getToken(char* buf, int size, int* length);

private:
    int getChar();
    int lookChar();

    ReadChar readChar_;
    void* data_;
    int lookAhead_ = -1;
};

// Character readers for PsTokenizer over a FILE and over a ByteSource.
int file_read_char(void* file);
int source_read_char(void* source);
