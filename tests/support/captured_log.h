/*
 * Gives each test a fresh folder made by mkdtemp, points the log at log.txt inside it at level 1,
 * and installs a sink that records message boxes. TearDown undoes this in reverse order: it
 * removes the sink, sets the log level back to 0, restores owner permissions and deletes the
 * folder. The byte helpers read and write whole files in that folder.
 */
#pragma once
// A test with its own temporary folder, the log written into it at level 1, and message boxes
// recorded instead of shown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/notice.h"

namespace tavo::test {

struct RecordedBox {
    std::string text;
    std::string caption;
    NoticeIcon icon;
};

// Appends each ShowBox call to boxes, in call order, so a test can check text, caption and icon.
class RecordingNoticeSink : public NoticeSink {
  public:
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) override {
        boxes.push_back({text, caption, icon});
    }
    std::vector<RecordedBox> boxes;
};

class CapturedLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tavo_test_XXXXXX";
        // mkdtemp rewrites the XXXXXX in tmpl in place, so dir_ receives the created name; a
        // failure stops SetUp.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        LogConfig::SetPath(dir_ + "/log.txt");
        LogConfig::SetLevel(1);
        SetNoticeSink(&sink_);
    }
    void TearDown() override {
        // The sink is removed before sink_ is destroyed along with the fixture.
        SetNoticeSink(nullptr);
        LogConfig::SetLevel(0);
        // Tests may have made the folder read-only to provoke write failures.
        std::error_code ec;
        // Adding owner permissions lets remove_all enter the folder and delete it; errors go into
        // ec and are ignored.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file gives an empty vector because the stream fails at once.
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Reads the same log path that SetUp configured, so it contains only what this test logged.
    std::string LogContents() const {
        std::ifstream in(dir_ + "/log.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
    RecordingNoticeSink sink_;
};

}  // namespace tavo::test
