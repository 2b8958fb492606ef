// The PostScript-style tokenizer, CMaps from files, identity names and
// streams, base CMaps, and the CMap cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "fonts/cmap_table.h"
#include "pdf/cmap_loader.h"
#include "support/mem.h"
#include "pdf/object.h"
#include "fonts/ps_tokenizer.h"
#include "tests/fixtures/engine_home.h"

namespace {

// Feeds a string to the tokenizer one byte at a time, returning -1 at the end. The cast to
// unsigned char keeps bytes at or above 0x80 from turning negative and reading as the end.
struct TextReader {
    std::string text;
    size_t pos = 0;
    static int read(void* data) {
        auto* reader = static_cast<TextReader*>(data);
        return reader->pos < reader->text.size()
                   ? static_cast<unsigned char>(reader->text[reader->pos++])
                   : -1;
    }
};

// size counts the terminator, and the reported length must equal strlen of the buffer. The token
// is therefore taken up to its first NUL.
std::vector<std::string> tokens_of(const std::string& text, int size = 256) {
    TextReader reader{text};
    PsTokenizer tokenizer(TextReader::read, &reader);
    std::vector<std::string> tokens;
    std::vector<char> buf(static_cast<size_t>(size));
    int length;
    while (tokenizer.getToken(buf.data(), size, &length)) {
        EXPECT_EQ(length, static_cast<int>(std::string(buf.data()).size()));
        tokens.emplace_back(buf.data());
    }
    return tokens;
}

// Inside hex strings whitespace is dropped, and a comment runs to either \n or \r. A slash or
// bracket starts a new token, and an escaped parenthesis does not close a string. Unterminated
// strings come back as read, and empty or comment-only text yields no tokens.
TEST(PsTokenizer, SplitsCMapText) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"/CMapName 12 def", {"/CMapName", "12", "def"}},
        {"<00 01>", {"<0001>"}},
        {"% a comment\nbegincmap", {"begincmap"}},
        {"abc%comment\rdef", {"abc", "def"}},
        {"/A/B", {"/A", "/B"}},
        {"[<01> 2]", {"[", "<01>", "2", "]"}},
        {"(a b\\) c) x", {"(a b\\) c)", "x"}},
        {"(a\\\\) c) x", {"(a\\\\) c)", "x"}},
        {"(open", {"(open"}},
        {"<0102", {"<0102"}},
        {"1 begincidrange\n<8140>\t<817e>\f633", {"1", "begincidrange", "<8140>", "<817e>", "633"}},
        {"", {}},
        {"   \n\r\t ", {}},
        {"%only a comment", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
    // An embedded NUL byte separates tokens like whitespace.
    EXPECT_EQ(tokens_of(std::string("a\0b", 3)), (std::vector<std::string>{"a", "b"}));
}

TEST(PsTokenizer, LongTokensAreCutButConsumed) {
    // A buffer of 4 holds three characters plus the terminator. The rest of "abcdefgh" is still
    // consumed, so the next token starts at "next". With size 5, everything up to '>' is
    // swallowed, including the space inside the hex string.
    EXPECT_EQ(tokens_of("abcdefgh next", 4), (std::vector<std::string>{"abc", "nex"}));
    EXPECT_EQ(tokens_of("<0011 2233> x", 5), (std::vector<std::string>{"<001", "x"}));
}

// A CMap stream over text that the caller keeps alive.
struct CMapStream {
    std::string text;
    MemorySource* source;
    // Builds an empty stream dictionary, adds UseCMap when it is given, and places text's bytes
    // from offset 0 to its full length behind the source.
    explicit CMapStream(std::string body, const char* useCMap = nullptr) : text(std::move(body)) {
        PdfValue dictValue;
        dictValue.initDict(static_cast<CrossRefTable*>(nullptr));
        if (useCMap) {
            PdfValue name;
            name.initName(useCMap);
            dictValue.u.dict->add(mem_strdup("UseCMap"), &name);
        }
        source = mem_new<MemorySource>(reinterpret_cast<const unsigned char*>(text.data()), 0,
                                       static_cast<int64_t>(text.size()),
                                       stream_dict_attachment(&dictValue));
    }
    ~CMapStream() { ByteSource::destroyChain(source); }
    // Loads the stream as a font's Encoding entry, its UseCMap found through finder.
    CMapTable* load(MapFileFinder* finder, const char* collection) {
        // Balances the reference that value.free() gives up, so source still lives for the
        // destructor's destroyChain.
        source->incRef();
        PdfValue value;
        value.initStream(source);
        CMapTable* cmap = load_cmap(finder, collection, &value);
        value.free();
        return cmap;
    }
};

// code is optional; a local receives it when the caller passes null.
unsigned cid_of(const CMapTable* cmap, std::initializer_list<unsigned char> bytes, int* used,
                unsigned* code = nullptr) {
    std::vector<unsigned char> data(bytes);
    unsigned c;
    return cmap->getCid(data.data(), static_cast<int>(data.size()), code ? code : &c, used);
}

TEST(CMapTable, IdentityNamesWithoutFilesGiveIdentityCMaps) {
    // A null finder means no files can be searched, yet the identity names still resolve. A
    // non-identity name gives null.
    CMapTable* horizontal = CMapTable::parseFile(nullptr, nullptr, "Adobe-Identity", "Identity-H");
    ASSERT_NE(horizontal, nullptr);
    EXPECT_TRUE(horizontal->isIdentity());
    EXPECT_EQ(horizontal->getWMode(), 0);
    int used;
    unsigned code;
    // Two bytes read big-endian: 0x12,0x34 gives 0x1234. A lone byte yields CID 0 but still
    // reports code 0x12 and one byte used.
    EXPECT_EQ(cid_of(horizontal, {0x12, 0x34}, &used, &code), 0x1234u);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(code, 0x1234u);
    EXPECT_EQ(cid_of(horizontal, {0x12}, &used, &code), 0u);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(code, 0x12u);
    horizontal->release();

    CMapTable* vertical = CMapTable::parseFile(nullptr, nullptr, "Adobe-Identity", "Identity-V");
    ASSERT_NE(vertical, nullptr);
    EXPECT_EQ(vertical->getWMode(), 1);
    vertical->release();

    CMapTable* generic = CMapTable::parseFile(nullptr, nullptr, "Adobe-Identity", "Identity");
    ASSERT_NE(generic, nullptr);
    EXPECT_TRUE(generic->isIdentity());
    generic->release();

    EXPECT_EQ(CMapTable::parseFile(nullptr, nullptr, "Adobe-Japan1", "90ms-RKSJ-H"), nullptr);
}

TEST(CMapTable, StreamRangesAndCharsMapCodesToCids) {
    // The one-byte codespace <00>..<80> leaves 0x81 and 0xff outside it, so the mappings decide
    // for those. <123> has an odd digit count, <0102030405> is five bytes, and 8183 lacks
    // brackets, and the cases show none of them mapped. <81 82> maps despite its inner space.
    CMapStream stream(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> def\n"
        "/WMode 1 def\n"
        "1 begincodespacerange <00> <80> endcodespacerange\n"
        "2 begincidrange\n<8140> <817e> 633\n<20> <7e> 1\nendcidrange\n"
        "5 begincidchar\n<8180> 800\n<123> 900\n<0102030405> 901\n8183 803\n<81 82> "
        "802\nendcidchar\n"
        "endcmap\n");
    CMapTable* cmap = stream.load(nullptr, "Adobe-Japan1");
    ASSERT_NE(cmap, nullptr);
    // A CMap read from a stream carries no name.
    EXPECT_EQ(cmap->getCMapName(), nullptr);
    EXPECT_EQ(cmap->getWMode(), 1);
    EXPECT_FALSE(cmap->isIdentity());
    struct Case {
        std::vector<unsigned char> bytes;
        unsigned cid;
        int used;
    } cases[] = {
        {{0x81, 0x40}, 633, 2}, {{0x81, 0x7e}, 695, 2}, {{0x81, 0x41, 0x20}, 634, 2},
        {{0x41}, 34, 1},        {{0x20, 0x81}, 1, 1},   {{0x81, 0x80}, 800, 2},
        {{0x81, 0x82}, 802, 2}, {{0x81, 0x83}, 0, 2},   {{0x81}, 0, 1},
        {{0x01, 0x23}, 0, 1},   {{0xff}, 0, 1},
    };
    for (const Case& c : cases) {
        int used;
        unsigned code;
        unsigned cid = cmap->getCid(c.bytes.data(), static_cast<int>(c.bytes.size()), &code, &used);
        EXPECT_EQ(cid, c.cid) << int(c.bytes[0]);
        EXPECT_EQ(used, c.used) << int(c.bytes[0]);
    }
    cmap->release();
}

TEST(CMapTable, StreamEndingInsideABlockKeepsWhatWasRead) {
    // The range <20>..<21> → 5 is complete and kept, so 0x21 gives 6. The dangling <30> adds
    // nothing.
    CMapStream stream("2 begincidrange <20> <21> 5 <30>");
    CMapTable* cmap = stream.load(nullptr, "C");
    ASSERT_NE(cmap, nullptr);
    int used;
    EXPECT_EQ(cid_of(cmap, {0x21}, &used), 6u);
    EXPECT_EQ(cid_of(cmap, {0x30}, &used), 0u);
    cmap->release();
}

// Writes CMap files into a folder configured for collection "Test".
class CMapFiles : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& body) {
        home.write("cmaps/" + name, body);
    }
    // The configuration line points collection "Test" at the cmaps folder, so getCMap("Test",
    // name) reads cmaps/name.
    void attach() { home.attach("cMapDir Test " + home.file("cmaps") + "\n"); }
    // Deleting files afterwards shows which CMaps are served from the cache.
    void remove(const std::string& name) { std::remove(home.file("cmaps/" + name).c_str()); }

    EngineHome home;
};

TEST_F(CMapFiles, BaseCMapsGiveTheirMappingsAndOwnEntriesWin) {
    // Base maps 0x0000..0x00ff from 1000, so 0x0042 gives 1000 + 0x42 = 1066 and 0x0044 gives
    // 1068. Child's own 0x0041 → 7 wins, and Base's WMode 1 is not taken over, leaving 0.
    write("Base", "1 begincidrange <0000> <00ff> 1000 endcidrange\n/WMode 1 def\n");
    write("Child", "/Base usecmap\n1 begincidchar <0041> 7 endcidchar\n");
    attach();
    CMapTable* cmap = home.params()->getCMap("Test", "Child");
    ASSERT_NE(cmap, nullptr);
    EXPECT_TRUE(cmap->matches("Test", "Child"));
    EXPECT_EQ(cmap->getWMode(), 0);
    int used;
    EXPECT_EQ(cid_of(cmap, {0x00, 0x41}, &used), 7u);
    EXPECT_EQ(cid_of(cmap, {0x00, 0x42}, &used), 1066u);
    EXPECT_EQ(used, 2);
    cmap->release();

    // The stream's UseCMap is resolved through home.params() acting as the finder.
    CMapStream stream("1 begincidchar <0043> 9 endcidchar", "Base");
    cmap = stream.load(home.params(), "Test");
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cid_of(cmap, {0x00, 0x43}, &used), 9u);
    EXPECT_EQ(cid_of(cmap, {0x00, 0x44}, &used), 1068u);
    cmap->release();
}

TEST_F(CMapFiles, IdentityBaseMakesTheCMapIdentity) {
    // Basing on Identity-H makes the whole CMap identity, yet the CMap's own entry for 0x0041
    // still overrides it with 7.
    write("OverIdentity", "/Identity-H usecmap 1 begincidchar <0041> 7 endcidchar");
    attach();
    CMapTable* cmap = home.params()->getCMap("Test", "OverIdentity");
    ASSERT_NE(cmap, nullptr);
    EXPECT_TRUE(cmap->isIdentity());
    int used;
    EXPECT_EQ(cid_of(cmap, {0x00, 0x41}, &used), 7u);
    cmap->release();
}

// A code in a codespace range takes that range's length whether or not a
// mapping covers it; bytes outside every range fall back to the mappings.
TEST_F(CMapFiles, CodespaceRangesCutCodes) {
    write("Ranges",
          "2 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange\n"
          "2 begincidrange <20> <7e> 1 <8140> <817e> 633 endcidrange\n"
          "1 begincidchar <a0a0> 7 endcidchar\n");
    write("Child", "/Ranges usecmap 1 begincidchar <8540> 9 endcidchar\n");
    attach();
    struct Case {
        const char* cmap;
        std::vector<unsigned char> bytes;
        unsigned cid;
        int used;
    } cases[] = {
        {"Ranges", {0x81, 0x41}, 634, 2},
        {"Ranges", {0x85, 0x40, 0x41}, 0, 2},  // in the two-byte range, unmapped
        {"Ranges", {0x9f, 0xfc}, 0, 2},
        {"Ranges", {0x41, 0x81}, 34, 1},
        {"Ranges", {0x85}, 0, 1},              // one byte of a two-byte code left
        {"Ranges", {0xa0, 0xa0}, 7, 2},        // outside: the mappings decide
        {"Ranges", {0xe0, 0x40}, 0, 1},
        {"Child", {0x85, 0x40}, 9, 2},         // the base's ranges hold for its user
        {"Child", {0x86, 0x40}, 0, 2},
    };
    for (const Case& c : cases) {
        CMapTable* cmap = home.params()->getCMap("Test", c.cmap);
        ASSERT_NE(cmap, nullptr) << c.cmap;
        int used;
        unsigned code;
        EXPECT_EQ(cmap->getCid(c.bytes.data(), static_cast<int>(c.bytes.size()), &code, &used),
                  c.cid)
            << c.cmap << " " << int(c.bytes[0]);
        EXPECT_EQ(used, c.used) << c.cmap << " " << int(c.bytes[0]);
        cmap->release();
    }
}

// A CMap that uses itself, and two that use each other, must load without endless recursion and
// still answer from their own entries.
TEST_F(CMapFiles, SelfReferencesStop) {
    write("Loop", "/Loop usecmap 1 begincidchar <41> 5 endcidchar");
    write("Ping", "/Pong usecmap 1 begincidchar <41> 6 endcidchar");
    write("Pong", "/Ping usecmap 1 begincidchar <42> 7 endcidchar");
    attach();
    int used;
    for (const char* name : {"Loop", "Ping"}) {
        CMapTable* cmap = home.params()->getCMap("Test", name);
        ASSERT_NE(cmap, nullptr) << name;
        EXPECT_NE(cid_of(cmap, {0x41}, &used), 0u) << name;
        cmap->release();
    }
    CMapStream stream("1 begincidchar <43> 8 endcidchar", "Loop");
    CMapTable* cmap = stream.load(home.params(), "Test");
    ASSERT_NE(cmap, nullptr);
    // The stream picks up Loop's mapping for 0x41 (5) alongside its own 0x43 → 8.
    EXPECT_EQ(cid_of(cmap, {0x41}, &used), 5u);
    EXPECT_EQ(cid_of(cmap, {0x43}, &used), 8u);
    cmap->release();
}

TEST_F(CMapFiles, LongCodesAreSkipped) {
    // Each 200-digit code is 100 bytes long, and the eight-byte code is also too long. All are
    // skipped, while the short entries before and after them still load. So 0x11 maps to 4 using
    // one byte out of five.
    std::string body = "1 begincidchar <11> 4 endcidchar 1000 begincidrange\n";
    for (int i = 0; i < 1000; ++i)
        body += "<" + std::string(200, '1') + "> <" + std::string(200, '1') + "> 5\n";
    body +=
        "endcidrange 1 begincidchar <0102030405060708> 5 endcidchar 1 begincidchar <41> 3 "
        "endcidchar";
    write("Long", body);
    attach();
    CMapTable* cmap = home.params()->getCMap("Test", "Long");
    ASSERT_NE(cmap, nullptr);
    int used;
    EXPECT_EQ(cid_of(cmap, {0x01, 0x02, 0x03, 0x04, 0x05}, &used), 0u);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(cid_of(cmap, {0x11, 0x11, 0x11, 0x11, 0x11}, &used), 4u);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(cid_of(cmap, {0x41}, &used), 3u);
    cmap->release();
}

TEST_F(CMapFiles, CacheKeepsTheFourUsedLast) {
    for (const char* name : {"A", "B", "C", "D", "E"})
        write(name, std::string("1 begincidchar <41> ") + std::to_string(name[0]) + " endcidchar");
    attach();
    auto load = [&](const char* name) {
        CMapTable* cmap = home.params()->getCMap("Test", name);
        bool found = cmap != nullptr;
        if (cmap) cmap->release();
        return found;
    };
    // The cache holds four CMaps and evicts the least recently used. After A is reloaded and E
    // added, B alone has been dropped, so once the files are removed only B fails. "A:other" is
    // neither cached nor on disk.
    for (const char* name : {"A", "B", "C", "D"}) ASSERT_TRUE(load(name));
    ASSERT_TRUE(load("A"));  // A becomes the most recently used
    ASSERT_TRUE(load("E"));  // evicts B, the least recently used
    for (const char* name : {"A", "B", "C", "D", "E"}) remove(name);
    EXPECT_TRUE(load("A"));
    EXPECT_FALSE(load("B"));
    EXPECT_TRUE(load("C"));
    EXPECT_TRUE(load("D"));
    EXPECT_TRUE(load("E"));
    EXPECT_FALSE(load("A:other"));
}

TEST_F(CMapFiles, ParseTakesNamesAndStreamsOnly) {
    write("Named", "1 begincidchar <41> 11 endcidchar");
    attach();
    PdfValue value;
    value.initName("Named");
    // A name is looked up as a file for the collection. A missing name and a non-name, non-stream
    // value such as an integer both give null.
    CMapTable* cmap = load_cmap(home.params(), "Test", &value);
    value.free();
    ASSERT_NE(cmap, nullptr);
    int used;
    EXPECT_EQ(cid_of(cmap, {0x41}, &used), 11u);
    cmap->release();

    value.initName("Missing");
    EXPECT_EQ(load_cmap(home.params(), "Test", &value), nullptr);
    value.free();
    value.initInt(3);
    EXPECT_EQ(load_cmap(home.params(), "Test", &value), nullptr);
    value.free();
}

TEST_F(CMapFiles, NamesThatAreNotPlainFileNamesAreRefused) {
    write("secret", "1 begincidchar <41> 5 endcidchar");
    home.write("cmaps/sub/Inner", "1 begincidchar <41> 6 endcidchar");
    attach();
    // Path separators, "..", and the empty name are all refused, even where a matching file
    // exists. Only a plain name found directly in the folder opens.
    for (const char* name : {"../cmaps/secret", "sub/Inner", "", ".."})
        EXPECT_EQ(home.params()->findCMapFile("Test", name), nullptr) << name;
    FILE* file = home.params()->findCMapFile("Test", "secret");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

}  // namespace
