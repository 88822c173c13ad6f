// "tavoctl status --prometheus" without a codec to ask: a scraper still learns that the codec
// is down, and the option does not mix with the collector's --watch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// No arity check is made, so the 2 for --watch with --prometheus comes from the verb itself.
int RunVerb(std::vector<std::string> words, const std::string& className, std::ostringstream& out,
            std::ostringstream& err) {
    const std::vector<Verb> verbs = AllVerbs();
    size_t used = 0;
    const Verb* verb = FindVerb(verbs, words, used);
    EXPECT_NE(verb, nullptr);
    if (!verb)
        return -1;
    Invocation call{{words.begin() + static_cast<std::ptrdiff_t>(used), words.end()},
                    className,
                    false,
                    out,
                    err};
    return verb->run(call);
}

TEST(StatusPrometheus, NoCodecAnsweringPrintsItDownUnderItsConfigurationName) {
    test::TempDir tmp;
    const char* was = std::getenv("XDG_RUNTIME_DIR");
    const std::string before = was ? was : "";
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);  // no codec's socket there
    const struct {
        std::string className;
        std::string label;
    } cases[] = {{"TavoStudiostudio-a", "studio-a"}, {"TavoStudio", ""}};
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // Even while exiting 1, the verb prints a complete gauge with tavo_up 0. A scraper reads
        // that as down instead of seeing no data at all.
        EXPECT_EQ(RunVerb({"status", "--prometheus"}, c.className, out, err), 1);
        EXPECT_EQ(out.str(),
                  "# HELP tavo_up Whether the codec answered its status request.\n"
                  "# TYPE tavo_up gauge\n"
                  "tavo_up{instance_name=\"" +
                      c.label + "\"} 0\n");
        EXPECT_NE(err.str().find("no running codec answers as " + c.className), std::string::npos);
    }
    std::ostringstream out, err;
    // Plain status prints nothing to out when no codec answers.
    EXPECT_EQ(RunVerb({"status"}, "TavoStudio", out, err), 1);
    EXPECT_EQ(out.str(), "") << "plain status prints nothing when no codec answers";
    // The environment is restored by hand, because this test has no fixture to do it.
    if (was)
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(StatusPrometheus, DoesNotGoWithWatch) {
    std::ostringstream out, err;
    // Refused with 2, and the message names --prometheus.
    EXPECT_EQ(RunVerb({"status", "--watch", "--prometheus"}, "TavoStudio", out, err), 2);
    EXPECT_NE(err.str().find("--prometheus"), std::string::npos);
}

}  // namespace
}  // namespace tavo::ctl
