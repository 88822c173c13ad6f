// Writes the settings file the browser test's codec starts with: two RTP stations that send to
// loopback ports, nothing live at start, takes recorded under TAKES (a path and base name).
//   web_browser_settings FILE.sup PORT_A PORT_B TAKES
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/settings.h"
#include "core/settings_file.h"
#include "core/station_kind.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE.sup PORT_A PORT_B TAKES\n", argv[0]);
        return 2;
    }
    using namespace tavo;
    auto s = std::make_unique<Settings>();
    InstallDefaultStations(*s, 1, 2);
    const char* names[2] = {"Studio A", "Studio B"};
    for (int i = 0; i < 2; ++i) {
        Station& st = s->Stations[static_cast<size_t>(i)];
        st.Name = names[i];
        st.Server = std::string("127.0.0.1:") + argv[2 + i];
        st.Protocol = Stored(StationKind::Rtp);
        st.Codec = 10;
        st.BitrateIndex = 0;
        st.Channels = 1;
        st.SampleRate = 48000;
        st.Jitter10ms = 10;
        st.UseGlobalRtp = 0;
        st.Compatibility = 0;
    }
    s->StationCount = 2;
    s->SelectedStation = 0;
    s->LogLevel = 1;
    s->AllowMultipleInstances = 1;
    s->GoLiveAtStart = 0;
    s->RecordBaseName = argv[4];
    if (!SaveSettings(*s, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
