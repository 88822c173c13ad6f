// "tavoctl stations fetch": the station list file of a settings file, fetched from a web
// server on loopback, lands where the codec reads it at start; failures say why and keep the
// stored file.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "core/settings_file.h"
#include "support/canned_http_server.h"
#include "support/temp_dir.h"
#include "tavoctl/commands.h"

namespace tavo::ctl {
namespace {

// Lines end in "\n\r". The stored file is compared byte for byte, so the fetch must keep the body
// exactly as served.
const char kList[] =
    "Profile,Server,User,Password,Mount,Description,Protocol,Encoder,\n\r"
    "Studio,studio@192.0.2.1,,,,,nacip,G722,\n\r";

// Content-Length plus Connection: close tell the client exactly where the body ends.
std::string Response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class StationsFetchTest : public ::testing::Test {
  protected:
    // The settings are saved as tmp/studio.sup. The fetched list is expected in
    // tmp/settings/studio/servers.txt.
    std::string WriteSettings(const std::string& url) {
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        s->StationFileUrl = url;
        const std::string file = tmp / "studio.sup";
        EXPECT_TRUE(SaveSettings(*s, file));
        return file;
    }

    test::TempDir tmp;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(StationsFetchTest, StoresTheListBesideTheSettingsFile) {
    test::CannedServer server(Response(kList));
    // The address has no scheme, only host:port/path.
    const std::string file = WriteSettings("127.0.0.1:" + std::to_string(server.port()) + "/list");
    EXPECT_EQ(StationsFetch(file, false, out, err), 0) << err.str();
    const std::string stored = tmp / "settings/studio/servers.txt";
    EXPECT_EQ(StationListFileFor(file, false), stored);
    EXPECT_EQ(test::ReadFileBytes(stored), kList);
    EXPECT_NE(out.str().find(stored), std::string::npos);
    ASSERT_EQ(server.Requests().size(), 1u);
    // rfind with start 0 is a starts-with test: the single request must begin with this request
    // line.
    EXPECT_EQ(server.Requests()[0].rfind("GET /list HTTP/1.1\r\n", 0), 0u);
}

TEST_F(StationsFetchTest, FailuresSayWhyAndKeepTheStoredList) {
    // An HTML body is refused as "File not found". An empty response string also means an empty
    // station file address, so that case sends no request at all.
    const struct {
        const char* label;
        std::string response;
        const char* message;
    } cases[] = {
        {"not a list", Response("<html>404</html>"), "File not found"},
        {"no address", "", "names no station file address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::CannedServer server(c.response);
        const std::string file = WriteSettings(
            c.response.empty() ? "" : "127.0.0.1:" + std::to_string(server.port()) + "/list");
        const std::string stored = StationListFileFor(file, false);
        // A list is stored first, so each failure can be shown to leave it untouched.
        std::filesystem::create_directories(tmp / "settings/studio");
        test::WriteFileBytes(stored, kList);
        err.str("");
        EXPECT_EQ(StationsFetch(file, false, out, err), 1);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(test::ReadFileBytes(stored), kList);
    }
    // A settings file that does not exist gives 1.
    EXPECT_EQ(StationsFetch(tmp / "missing.sup", false, out, err), 1);
    // With the second argument true, servers.txt sits directly in the settings file's own folder,
    // with no settings/<name> subfolder.
    EXPECT_EQ(StationListFileFor("/home/u/.config/Tavo Vemo2/Vemo2Ini.sup", true),
              "/home/u/.config/Tavo Vemo2/servers.txt");
}

}  // namespace
}  // namespace tavo::ctl
