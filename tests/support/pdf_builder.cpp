/*
 * Builds PDF test files and gives tests temporary folders, whole-file reads and writes, and shell
 * commands with captured output. PdfBuilder keeps object bodies in a map ordered by number, with
 * next_ one past the highest number used. build lays the bodies out in that order and records each
 * object's offset in offsets_ for offsetOf. It then writes a cross-reference table for numbers 0
 * to next_ - 1, the trailer and startxref, bending these as the Damage value asks.
 */
#include "tests/support/pdf_builder.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// Takes next_ even when set has already pushed it past reserved numbers.
int PdfBuilder::add(const std::string& body) {
    int num = next_++;
    bodies_[num] = body;
    return num;
}

int PdfBuilder::addStream(const std::string& dictEntries, const std::string& data) {
    int num = reserve();
    setStream(num, dictEntries, data);
    return num;
}

// The placeholder null body keeps the number in the file even if set is never called for it.
int PdfBuilder::reserve() {
    int num = next_++;
    bodies_[num] = "null";
    return num;
}

void PdfBuilder::set(int num, const std::string& body) {
    bodies_[num] = body;
    // Raising next_ makes /Size and the table cover the new number; numbers skipped over become
    // free entries.
    if (num >= next_) next_ = num + 1;
}

void PdfBuilder::setStream(int num, const std::string& dictEntries, const std::string& data) {
    set(num, "<< " + dictEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                 data + "\nendstream");
}

std::string PdfBuilder::build(Damage damage) const {
    // The second line is a comment of bytes above 127, which by PDF convention marks the file as
    // binary.
    std::string out = "%PDF-" + version_ + "\n%\xE2\xE3\xCF\xD3\n";
    offsets_.clear();
    for (const auto& [num, body] : bodies_) {
        offsets_[num] = static_cast<int64_t>(out.size());
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    // With MissingXref no table is written, so this offset is where the trailer starts.
    int64_t xrefPos = static_cast<int64_t>(out.size());
    int size = next_;
    if (damage != Damage::MissingXref) {
        out += "xref\n0 " + std::to_string(size) + "\n";
        char line[32];
        // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, the type and a
        // space with newline. For example, object 3 at offset 15 gives "0000000015 00000 n ".
        // Entry 0 is free with generation 65535, and unused numbers are free with generation 0.
        for (int num = 0; num < size; ++num) {
            auto it = offsets_.find(num);
            if (it == offsets_.end())
                std::snprintf(line, sizeof line, "%010d %05d f \n", 0, num == 0 ? 65535 : 0);
            else
                std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(it->second), 0);
            out += line;
        }
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_ + " >>\n";
    int64_t startxref = xrefPos;
    // The map is ordered by number, so this points 3 bytes into the lowest-numbered object, or 5
    // bytes in, inside the header, when there are none.
    if (damage == Damage::WrongStartXref) startxref = offsets_.empty() ? 5 : offsets_.begin()->second + 3;
    out += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
    // The 100 bytes plus newline shift everything by 101 after the offsets were taken, so the
    // recorded offsets stay relative to the header.
    if (damage == Damage::JunkBeforeHeader) out = std::string(100, 'j') + "\n" + out;
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sheaf-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the pattern's own buffer is passed.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failing removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

int run_command(const std::string& command, std::string* output) {
    // Redirecting stderr into the pipe puts error messages into the captured output too.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> chunk;
    std::string text;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), n);
    int status = pclose(pipe);
    if (output) *output = text;
    // A command killed by a signal, or a failed pclose, gives -1, the same value as a failed
    // popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
