/*
 * Checks written PDFs by running qpdf, mutool and python3 as shell commands, and returns their
 * reports as strings that are empty when nothing is wrong. Structure and page counts come straight
 * from qpdf. Rendering draws the pages into a temporary directory and filters mutool's messages.
 * Deeper checks write a Python script, made of a shared prelude plus a program, that reads qpdf's
 * JSON; page_tree_shape and info_entries are built on that.
 */
#include "tests/writer/pdf_checks.h"

#include "tests/support/pdf_builder.h"

using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace writer_checks {

namespace {

// The prelude loads the objects from qpdf's JSON into objs, keyed by reference, and each program's
// text is appended after it.
const char kPrelude[] = R"(import json, subprocess, sys
out = subprocess.run(['qpdf', '--json=1', '--json-key=objects', sys.argv[1]],
                     capture_output=True, check=True).stdout
objs = json.loads(out)['objects']
)";

// shape returns text and a page count: a node whose kids are all pages prints its count, so two
// such nodes of three pages under the root print "[3,3]".
const char kTreeShape[] = R"(
def shape(ref, parent):
    node = objs[ref]
    if node.get('/Parent') != parent:
        raise SystemExit('ERROR %s has parent %s, not %s' % (ref, node.get('/Parent'), parent))
    if node.get('/Type') == '/Page':
        return None, 1
    if node.get('/Type') != '/Pages':
        raise SystemExit('ERROR %s is not a page tree node' % ref)
    kids = [shape(k, ref) for k in node['/Kids']]
    if len(kids) > 10:
        raise SystemExit('ERROR %s has %d kids' % (ref, len(kids)))
    count = sum(c for _, c in kids)
    if node['/Count'] != count:
        raise SystemExit('ERROR %s counts %d of %d pages' % (ref, node['/Count'], count))
    if all(s is None for s, _ in kids):
        return str(count), count
    if any(s is None for s, _ in kids):
        raise SystemExit('ERROR %s mixes pages and nodes' % ref)
    return '[' + ','.join(s for s, _ in kids) + ']', count
print(shape(objs[objs['trailer']['/Root']]['/Pages'], None)[0])
)";

// Key and value are split by a unit separator and entries end with a record separator, so values
// may hold newlines.
const char kInfoEntries[] = R"(
for key, value in objs[objs['trailer']['/Info']].items():
    sys.stdout.write(key + '\x1f' + str(value) + '\x1e')
)";

}  // namespace

std::string qpdf_problems(const std::string& path) {
    std::string out;
    int status = run_command("qpdf --check '" + path + "'", &out);
    // Output containing a warning counts as a problem even when the exit status is 0.
    if (status == 0 && out.find("WARNING") == std::string::npos) return "";
    return "qpdf exit " + std::to_string(status) + ":\n" + out;
}

int qpdf_page_count(const std::string& path) {
    std::string out;
    if (run_command("qpdf --show-npages '" + path + "'", &out) != 0) return -1;
    return std::stoi(out);
}

std::string render_problems(const std::string& path, const std::string& pages) {
    TempDir dir;
    std::string out;
    int status = run_command(
        "mutool draw -r 20 -o '" + dir.file("p%d.pnm") + "' '" + path + "' " + pages, &out);
    // mutool's build here always notes that it has no ICC support.
    std::string problems;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // Error lines always count, and warning lines count unless they mention ICC.
        if (line.find("error") != std::string::npos ||
            (line.find("warning") != std::string::npos && line.find("ICC") == std::string::npos))
            problems += line + "\n";
        start = end + 1;
    }
    if (status != 0 || !problems.empty())
        return "mutool exit " + std::to_string(status) + ":\n" + out;
    return "";
}

std::string stream_data(const std::string& path, int num) {
    TempDir dir;
    std::string target = dir.file("data");
    std::string out;
    run_command("qpdf --show-object=" + std::to_string(num) + " --filtered-stream-data '" + path +
                    "' > '" + target + "'",
                &out);
    // The command's status is not checked, so a failed show yields whatever the target file holds.
    return read_file(target);
}

std::string python_on_objects(const std::string& program, const std::string& path,
                              const std::string& args) {
    TempDir dir;
    std::string script = dir.file("check.py");
    write_file(script, kPrelude + program);
    std::string out;
    run_command("PYTHONIOENCODING=utf-8 python3 '" + script + "' '" + path + "' " + args, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string page_tree_shape(const std::string& path) {
    return python_on_objects(kTreeShape, path);
}

std::map<std::string, std::string> info_entries(const std::string& path) {
    std::string out = python_on_objects(kInfoEntries, path);
    std::map<std::string, std::string> entries;
    size_t start = 0;
    for (size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
        size_t split = out.find('\x1f', start);
        // A record without a key separator ends the parse.
        if (split == std::string::npos || split > end) break;
        entries[out.substr(start, split - start)] = out.substr(split + 1, end - split - 1);
    }
    // Leftover text, such as an "ERROR ..." exit message with no record separator, lands under
    // "<error>".
    if (start != out.size()) entries["<error>"] = out.substr(start);
    return entries;
}

}  // namespace writer_checks
