// A growable byte string (may hold NULs) whose buffer always ends with a NUL,
// so it can be handed to C text functions. Capacity grows in power-of-two
// steps up to 1 MiB, then in 1 MiB steps.
#pragma once

class GrowString {
public:
    GrowString();
    explicit GrowString(const char* text);
    GrowString(const char* bytes, int n);
    GrowString(const GrowString& other);
    GrowString& operator=(const GrowString&) = delete;
    ~GrowString();

    int getLength() const { return length_; }
    char* getCString() { return buffer_; }
    const char* getCString() const { return buffer_; }
    char getChar(int i) const { return buffer_[i]; }
    void setChar(int i, char c) { buffer_[i] = c; }

    GrowString* clear();
    GrowString* appendChar(char c);
    GrowString* append(const GrowString& other);
    GrowString* append(const char* text);
    GrowString* append(const char* bytes, int n);
    GrowString* insert(int pos, char c);
    GrowString* insert(int pos, const char* text);
    GrowString* erase(int pos, int n);
    GrowString* upperCase();
    GrowString* lowerCase();

    int compare(const GrowString& other) const;
    int compare(const char* text) const;
    int compareN(const char* text, int n) const;

    // Buffer size for a string of n bytes: the smallest multiple of the step
    // that is greater than n.
    static int capacity(int n);

private:
    // Changes the length, reallocating only when the capacity class changes.
    void resize(int newLength);
    // Length after adding n bytes; throws MemoryError when it would overflow.
    int grownLength(int n) const;

    int length_ = 0;
    char* buffer_ = nullptr;
};
