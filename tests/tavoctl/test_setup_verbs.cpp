// "tavoctl log analyse", "stations export" and "stations import" through the verb table, as
// a script calls them: reports and settings land where they should, failures say why and
// change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/settings_file.h"
#include "support/temp_dir.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

class SetupVerbsTest : public ::testing::Test {
  protected:
    // Both streams are cleared first, so each check sees only this call's output. No arity check
    // is made here: every refusal seen, such as 2 for an empty settings argument, comes from the
    // verb itself.
    int Run(std::vector<std::string> words, bool json = false) {
        out.str("");
        err.str("");
        const std::vector<Verb> verbs = AllVerbs();
        size_t used = 0;
        const Verb* verb = FindVerb(verbs, words, used);
        EXPECT_NE(verb, nullptr);
        if (!verb)
            return -1;
        Invocation call{{words.begin() + static_cast<std::ptrdiff_t>(used), words.end()},
                        "TavoStudio",
                        false,
                        out,
                        err};
        // json is set after the aggregate is built, because the aggregate's third field was given
        // plain false.
        call.json = json;
        return verb->run(call);
    }

    std::string WriteSettings(const std::string& name, int stations) {
        auto s = std::make_unique<Settings>();
        for (int i = 0; i < stations; ++i) {
            s->Stations[i].Name = name + " " + std::to_string(i);
            s->Stations[i].Server = "192.0.2." + std::to_string(i + 1);
            s->Stations[i].Protocol = 34;
            s->Stations[i].Codec = 9;
            s->Stations[i].Channels = 1;
            s->Stations[i].SampleRate = 16000;
        }
        s->StationCount = stations;
        const std::string file = tmp / (name + ".sup");
        EXPECT_TRUE(SaveSettings(*s, file));
        return file;
    }

    test::TempDir tmp;
    std::ostringstream out;
    std::ostringstream err;
};

// Exporting 3 stations and importing them into a 5-station file replaces its table: StationCount
// becomes 3. Both the CSV and the rewritten settings file end up with mode 0600.
TEST_F(SetupVerbsTest, ExportThenImportMovesTheTableBetweenSettingsFiles) {
    const std::string from = WriteSettings("from", 3);
    const std::string into = WriteSettings("into", 5);
    const std::string csv = tmp / "list.csv";
    ASSERT_EQ(Run({"stations", "export", csv, from}), 0) << err.str();
    EXPECT_NE(out.str().find("3 stations exported"), std::string::npos) << out.str();

    ASSERT_EQ(Run({"stations", "import", csv, into}), 0) << err.str();
    auto s = std::make_unique<Settings>();
    ASSERT_EQ(LoadSettings(*s, into), kLoadSettingsOk);
    ASSERT_EQ(s->StationCount, 3);
    EXPECT_EQ(s->Stations[2].Name, "from 2");
    EXPECT_EQ(s->Stations[2].Server, "192.0.2.3");
    EXPECT_EQ(s->Stations[2].Codec, 9);
    for (const std::string& f : {csv, into}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// Three failing imports: a CSV without the expected header, a CSV that does not exist, and a
// settings file that does not exist. Each returns 1 with its reason, and the target bytes do not
// change.
TEST_F(SetupVerbsTest, AnImportThatFindsNothingLeavesTheSettingsByteForByte) {
    const std::string into = WriteSettings("into", 5);
    const std::string before = test::ReadFileBytes(into);
    test::WriteFileBytes(tmp / "empty.csv", "no,header,here\n");
    EXPECT_EQ(Run({"stations", "import", tmp / "empty.csv", into}), 1);
    EXPECT_NE(err.str().find("No stations found in " + tmp / "empty.csv"), std::string::npos)
        << err.str();
    EXPECT_EQ(Run({"stations", "import", tmp / "missing.csv", into}), 1);
    EXPECT_NE(err.str().find("No such file"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"stations", "import", tmp / "empty.csv", tmp / "none.sup"}), 1);
    EXPECT_NE(err.str().find("no settings file"), std::string::npos) << err.str();
    EXPECT_EQ(test::ReadFileBytes(into), before);
}

// A settings file cut short reads its missing fields as zero (RtpPort 0 among them): it is
// refused as the configuration program refuses it, and no byte of it changes.
TEST_F(SetupVerbsTest, ImportAndExportRefuseADamagedSettingsFile) {
    // The settings file is cut to two thirds of its size, e.g. 3000 bytes down to 2000. It still
    // exists but can no longer be read in full.
    const std::string from = WriteSettings("from", 3);
    const std::string csv = tmp / "list.csv";
    ASSERT_EQ(Run({"stations", "export", csv, from}), 0) << err.str();
    const std::string into = WriteSettings("into", 5);
    const std::string whole = test::ReadFileBytes(into);
    const std::string cut = whole.substr(0, whole.size() * 2 / 3);
    test::WriteFileBytes(into, cut);
    EXPECT_EQ(Run({"stations", "import", csv, into}), 1);
    EXPECT_NE(err.str().find(into + " is damaged or cut short"), std::string::npos) << err.str();
    EXPECT_EQ(test::ReadFileBytes(into), cut);
    // Export from the damaged file is also refused, before the output CSV is created.
    EXPECT_EQ(Run({"stations", "export", tmp / "out.csv", into}), 1);
    EXPECT_NE(err.str().find("is damaged or cut short"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.csv"));
    EXPECT_EQ(test::ReadFileBytes(into), cut);
}

// An empty settings argument would name "/": refused before anything is read or written.
TEST_F(SetupVerbsTest, AnEmptySettingsArgumentIsRefused) {
    // An empty word, a quoted pair of double quotes and a single space are all treated as an empty
    // settings argument, each refused with 2. No out.csv appears.
    const std::string csv = tmp / "list.csv";
    ASSERT_EQ(Run({"stations", "export", csv, WriteSettings("from", 2)}), 0) << err.str();
    const std::vector<std::vector<std::string>> calls = {
        {"stations", "import", csv, ""},
        {"stations", "export", tmp / "out.csv", "\"\""},
        {"settings", "show", ""},
        {"stations", "fetch", " "},
    };
    for (const auto& words : calls) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        EXPECT_EQ(Run(words), 2);
        EXPECT_NE(err.str().find("the settings argument is empty"), std::string::npos) << err.str();
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.csv"));
}

TEST_F(SetupVerbsTest, LogAnalysePrintsReportPathsOrJsonRows) {
    // The log is copied into tmp/logs. The reports are then written beside that folder, as
    // tmp/logs.csv and tmp/logs_connections.csv.
    std::filesystem::create_directories(tmp / "logs");
    const std::string log = tmp / "logs/TavoLog.txt";
    std::filesystem::copy_file(std::string(TAVO_TEST_DATA) + "/logs/minute_rule.txt", log);

    // With json set, rows are printed to out and no CSV is written. Row 4 carries "report":
    // "connections".
    ASSERT_EQ(Run({"log", "analyse", log}, true), 0) << err.str();
    EXPECT_FALSE(std::filesystem::exists(tmp / "logs.csv"));  // --json writes nothing
    const nlohmann::json j = nlohmann::json::parse(out.str());
    ASSERT_EQ(j["rows"].size(), 5u);
    EXPECT_EQ(j["rows"][1]["Duration of connection"], "1:30");
    EXPECT_EQ(j["rows"][1]["End cause"], "Time out");
    EXPECT_EQ(j["rows"][1]["Buffer underrun"], 2);
    EXPECT_EQ(j["rows"][1]["SC"], 1);
    EXPECT_EQ(j["rows"][4]["report"], "connections");
    EXPECT_EQ(j["rows"][4]["Duration of connection"], "2:05");

    ASSERT_EQ(Run({"log", "analyse", log}), 0) << err.str();
    // Without json, the path of each written report is printed, one per line.
    EXPECT_EQ(out.str(), tmp / "logs.csv\n" + tmp / "logs_connections.csv\n");
    EXPECT_EQ(test::ReadFileBytes(tmp / "logs_connections.csv").find("Date,Time,"), 0u);

    // A log path that does not exist gives 1 and the system's "No such file" text.
    EXPECT_EQ(Run({"log", "analyse", tmp / "gone/TavoLog.txt"}), 1);
    EXPECT_NE(err.str().find("No such file"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tavo::ctl
