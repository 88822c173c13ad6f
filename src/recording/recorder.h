#pragma once
// The recorder of the live path: the record writer chosen by the record type behind the wave
// engine's stream-writer call and the main encoder's record output, the record switch, the
// take being recorded with its level history, and the one-second rule of a stopped take.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/engine_interfaces.h"
#include "codecs/main_encoder.h"
#include "recording/record_writer.h"

namespace tavo::recording {

constexpr int kLevelHistoryCapacity = 720000;

// Where takes go: the project's folder + name + two-digit counter.
struct TakeNaming {
    std::string folder = "./";
    std::string name = "default";
    int counter = 0;
    std::string TakeName() const;
    std::string Base() const { return folder + TakeName(); }
};

// The project folder and name of a path: the name lies between the last '/' and the last dot;
// a path shorter than 6 characters names nothing. Empty parts become "./" and "default".
TakeNaming ProjectNamingFromPath(const std::string& path);

// The first take number, from naming.counter on, that no file in the project folder carries
// under its take name (audio, level file, any extension): a new take never writes into a file
// an earlier recording left there (another run, another project of the same name).
int FirstFreeTakeNumber(const TakeNaming& naming);
// The take number a take name (or a file name: take name, then the end or an extension) stands
// for under naming's project name; -1 when it is no take of that project.
int TakeNumberOf(const char* name, const TakeNaming& naming);

struct RecorderConfig {
    WriterFormat writer;
    int WAVEDATABUFFERSIZE = 9216;
};

// A take that stayed (one second or more).
struct KeptTake {
    std::string name;
    std::string path;
    int levelCount = 0;
    int seconds = 0;
};

class Recorder : public audio::StreamWriter, public codecs::RecordOutput {
  public:
    explicit Recorder(EncoderPath path = {});
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Chooses the writer for the format (kept when the choice is unchanged); while audio is
    // stopped.
    void Configure(const RecorderConfig& config);
    TakeNaming& naming() { return naming_; }
    // Whether the stream goes out; a take of PCM is recorded without coding it.
    void SetStreaming(bool on);
    const TakeNaming& naming() const { return naming_; }

    // The wave engine's calls: warm-up end and every processed block.
    void Start(const std::string& recordingName) override;
    void WriteBlock(const int32_t* block, int count) override;
    // The main encoder's staged coded bytes.
    void WriteBytes(const uint8_t* bytes, size_t count) override;
    bool RecordFrame(const uint8_t* bytes, size_t count) override;

    // Record switch. On: false when no writer exists. While capture runs the take opens at
    // once, else at the next warm-up end.
    bool RecordOn();
    void RecordOff();
    // A new or opened project empties the level history (not while a take is saved).
    void ClearLevelHistory() {
        if (!saving_)
            ClearLevels();
    }
    // Capture stops: the take is stopped ("Stop saving"); the switch stays as it is.
    void CaptureStopped();

    bool recordRequest() const { return request_; }
    bool streaming() const { return streaming_; }
    bool saving() const { return saving_; }
    int levelCount() const { return levelCount_; }
    const uint8_t* levels() const { return levels_.get(); }
    int BuffersPerSecond() const;
    // Seconds recorded in the take so far.
    int RecordedSeconds() const;
    const RecordWriter* writer() const { return writer_.get(); }

    // Called for every take that stays.
    std::function<void(const KeptTake&)> onTakeKept;

  private:
    void OpenTake();
    // Take stopped: closes the file and applies the one-second rule. True when it stays.
    bool StopSaving();
    void ClearLevels();
    void AppendLevel(const int32_t* block, int count);
    void NextTake(const char* why);

    EncoderPath path_;
    RecorderConfig config_;
    std::unique_ptr<RecordWriter> writer_;
    int writerKind_ = -1;
    bool streaming_ = true;
    TakeNaming naming_;
    bool started_ = false;  // the engine's warm-up has ended
    bool request_ = false;
    bool saving_ = false;
    std::unique_ptr<uint8_t[]> levels_;
    int levelCount_ = 0;
    // The file this take created: a capture restart within the take appends to it, and only
    // it may go by the one-second rule. Empty once the take is over.
    std::string takeFile_;
};

}  // namespace tavo::recording
