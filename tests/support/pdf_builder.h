// Writes small PDF files for tests: numbered objects (and streams) with a
// correct cross-reference table and trailer, or a damaged variant of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

enum class Damage {
    None,
    WrongStartXref,    // startxref points into the middle of an object
    MissingXref,       // no cross-reference table; startxref points at the trailer
    JunkBeforeHeader,  // 100 bytes before %PDF-; offsets stay relative to the header
};

class PdfBuilder {
public:
    explicit PdfBuilder(std::string version = "1.4") : version_(std::move(version)) {}

    // Adds an object with the next free number and returns that number.
    int add(const std::string& body);
    // Adds a stream; dictEntries go inside << >> beside the /Length the builder adds.
    int addStream(const std::string& dictEntries, const std::string& data);
    // Reserves a number now and sets its body later (for forward references).
    int reserve();
    void set(int num, const std::string& body);
    void setStream(int num, const std::string& dictEntries, const std::string& data);
    // Entries of the trailer besides /Size (default "/Root 1 0 R").
    void setTrailer(const std::string& entries) { trailer_ = entries; }

    std::string build(Damage damage = Damage::None) const;
    // Offset of object num from the header in the last build.
    int64_t offsetOf(int num) const { return offsets_.at(num); }

private:
    std::string version_;
    std::map<int, std::string> bodies_;
    int next_ = 1;
    std::string trailer_ = "/Root 1 0 R";
    mutable std::map<int, int64_t> offsets_;
};

// A temporary folder removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Runs a command (through the shell) and returns its exit status; its output
// goes to *output when given.
int run_command(const std::string& command, std::string* output = nullptr);

}  // namespace testing_support
