// The files of make_object_stream_files.py, which the reader's and the copy's
// tests of object streams share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"

namespace testing_support {

// The full size, or under the sanitizers the scaled one.
inline int sized(int full, int sanitized) { return kSanitizedBuild ? sanitized : full; }

// Writes dir/NAME.pdf for each "NAME[:SIZE]" with the shapes' script.
inline void make_object_stream_files(const TempDir& dir, const std::vector<std::string>& shapes) {
    std::string command =
        "python3 " SHEAF_TESTS_DIR "/pdf/make_object_stream_files.py " + dir.path();
    for (const std::string& shape : shapes) command += " " + shape;
    std::string output;
    ASSERT_EQ(run_command(command, &output), 0) << output;
}

}  // namespace testing_support
