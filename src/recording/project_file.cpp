#include "recording/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/file_ops.h"
#include "core/log.h"

namespace tavo::recording {
namespace {

bool Fits(JStream& in, uint64_t bytes) {
    const int64_t remaining = in.Remaining();
    return remaining < 0 || bytes <= static_cast<uint64_t>(remaining);
}

// A text's length word, checked against the file before the text is read.
bool TextFits(JStream& in) {
    uint32_t length = 0;
    in.ReadU32(length);
    in.SeekFromCurrent(-4);
    return length == 0 || Fits(in, 4 + (static_cast<uint64_t>(length) + 1) * 2);
}

bool ReadText(JStream& in, std::string& text) {
    if (!TextFits(in))
        return false;
    in.ReadWideText(text);
    return true;
}

// The smallest take entry a version holds: its texts empty (a length word each), and from
// version 5 begin, end and the third value.
uint64_t SmallestTakeEntry(uint32_t version) {
    return version >= 5 ? 4 + 4 + 12 + 4 : 4 + 4;
}

// Entries reserved before any is read; a longer list grows as its entries are read, so the
// memory follows what the file really holds, not the count it claims.
constexpr uint32_t kReservedTakes = 256;

// The project's bytes, built in memory before the file is touched.
class ByteSink : public JStream {
  public:
    ByteSink() { flags = kGood | kOpen; }
    void Read(void*, size_t) override {}
    void Write(const void* p, size_t n) override {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

ProjectRead ReadProject(JStream& in, ProjectFile* out, uint32_t maxVersion) {
    char magic[4] = {};
    in.Read(magic, 4);
    if (std::memcmp(magic, "JTPR", 4) != 0)
        return ProjectRead::kBadMagic;
    uint32_t version = 0;
    in.ReadU32(version);
    version &= 0xFFF;
    if (maxVersion != 0 && version > maxVersion)
        return ProjectRead::kTooNew;
    ProjectFile p;
    p.version = version;
    in.ReadU32(p.bitrateWord);
    in.ReadU32(p.flags);
    in.ReadI32(p.takeCounter);
    uint32_t count = 0;
    in.ReadU32(count);
    if (!Fits(in, static_cast<uint64_t>(count) * SmallestTakeEntry(version)))
        return ProjectRead::kTruncated;
    p.takes.reserve(std::min(count, kReservedTakes));
    for (uint32_t i = 0; i < count; ++i) {
        TakeRecord t;
        if (!ReadText(in, t.name) || !ReadText(in, t.folder))
            return ProjectRead::kTruncated;
        if (version >= 5) {
            in.ReadI32(t.begin);
            in.ReadI32(t.end);
            in.ReadI32(t.third);
            if (!ReadText(in, t.comment))
                return ProjectRead::kTruncated;
        }
        p.takes.push_back(std::move(t));
    }
    if (!ReadText(in, p.note))
        return ProjectRead::kTruncated;
    if (version >= 4) {
        in.ReadI32(p.value4);
        std::string a, b;
        if (!ReadText(in, a) || !ReadText(in, b))
            return ProjectRead::kTruncated;
        if (!a.empty())
            p.text4a = a;
        if (!b.empty())
            p.text4b = b;
    }
    p.timeMultiple = 0;
    if (version >= 6)
        in.ReadI32(p.timeMultiple);
    if (version >= 9) {
        in.ReadI32(p.value9a);
        for (int64_t& v : p.value9) in.Read(&v, sizeof v);
        in.ReadI32(p.value9b);
    }
    if (in.EndReached())
        return ProjectRead::kTruncated;
    *out = std::move(p);
    return ProjectRead::kOk;
}

void WriteProjectTo(JStream& out, const ProjectFile& p) {
    out.Write("JTPR", 4);
    out.WriteU32(kProjectVersion);
    out.WriteU32(p.bitrateWord);
    out.WriteU32(p.flags);
    out.WriteI32(p.takeCounter);
    out.WriteU32(static_cast<uint32_t>(p.takes.size()));
    for (const TakeRecord& t : p.takes) {
        Log("WriteToStream begin %d end %d nrsec %d", t.begin, t.end, t.duration);
        LogText(t.name);
        out.WriteWideText(t.name);
        out.WriteWideText(t.folder);
        out.WriteI32(t.begin);
        out.WriteI32(t.end);
        out.WriteI32(t.third);
        out.WriteWideText(t.comment);
    }
    out.WriteWideText(p.note);
    out.WriteI32(p.value4);
    out.WriteWideText(p.text4a);
    out.WriteWideText(p.text4b);
    out.WriteI32(p.timeMultiple);
    out.WriteI32(p.value9a);
    for (int64_t v : p.value9) out.Write(&v, sizeof v);
    out.WriteI32(p.value9b);
}

bool WriteProject(const std::string& path, const ProjectFile& project, int* error) {
    if (error)
        *error = 0;
    if (project.takes.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            Log("delete %s failed", path.c_str());
        return true;
    }
    ByteSink bytes;
    WriteProjectTo(bytes, project);
    // Into a file beside the project, then renamed over it: a crash or a full disk while
    // writing leaves the old project in place. No box here: the caller tells the user.
    const int err = ReplaceFileAtomically(path, bytes.bytes.data(), bytes.bytes.size(), 0644);
    if (err != 0) {
        if (error)
            *error = err;
        return false;
    }
    return true;
}

LevelRead ReadLevelFile(JStream& in, LevelFile* out) {
    char magic[4] = {};
    in.Read(magic, 4);
    if (std::memcmp(magic, "UVTJ", 4) != 0)
        return LevelRead::kBadMagic;
    LevelFile f;
    in.ReadU32(f.version);
    in.ReadI32(f.begin);
    in.ReadI32(f.end);
    in.ReadU32(f.levelCount);
    if (f.version >= 2) {
        uint32_t marks = 0, cuts = 0;
        in.ReadU32(marks);
        in.ReadU32(cuts);
        if (!Fits(in, static_cast<uint64_t>(marks) * 4 + static_cast<uint64_t>(cuts) * 12))
            return LevelRead::kTruncated;
        in.SeekFromCurrent(static_cast<int64_t>(marks) * 4);
        f.cuts.reserve(cuts);
        for (uint32_t i = 0; i < cuts; ++i) {
            int32_t start = 0, end = 0, third = 0;
            in.ReadI32(start);
            in.ReadI32(end);
            in.ReadI32(third);
            f.cuts.push_back(Cut{start, end, third});
        }
    }
    if (f.version >= 3 && f.levelCount >= 1 && f.levelCount <= kMaxLevelBytes) {
        if (!Fits(in, static_cast<uint64_t>(f.levelCount) + 4))
            return LevelRead::kTruncated;
        in.SeekFromCurrent(f.levelCount);
        in.ReadI32(f.timeMultiple);
    }
    if (in.EndReached())
        return LevelRead::kTruncated;
    *out = std::move(f);
    return LevelRead::kOk;
}

int64_t SamplesPerInterval(int32_t m) {
    return m >= 0 && m < 32 ? int64_t{8820} >> m : 0;
}

PlayRange PrepareRange(const LevelFile& level) {
    const int64_t s = SamplesPerInterval(level.timeMultiple);
    PlayRange r;
    r.begin = level.begin * s;
    r.end = level.end * s;
    for (const Cut& c : level.cuts) r.cuts.push_back(Cut{c.start * s, c.end * s, c.third});
    if (r.begin >= r.end) {
        r.cuts.clear();
        return r;
    }
    size_t next = 0;
    // Cuts that end at or before the start are passed; a start inside a cut moves to its end.
    while (next < r.cuts.size() && r.cuts[next].end <= r.begin) ++next;
    if (next < r.cuts.size() && r.cuts[next].start <= r.begin) {
        r.begin = std::min(r.cuts[next].end, r.end);
        ++next;
    }
    if (next >= r.cuts.size() || r.cuts[next].start >= r.end) {
        r.cuts.clear();
        r.length = r.end - r.begin;
        return r;
    }
    r.cuts.erase(r.cuts.begin(), r.cuts.begin() + static_cast<std::ptrdiff_t>(next));
    int64_t position = r.begin;
    for (const Cut& c : r.cuts) {
        // Cuts past the end of the range play nothing more.
        if (c.start >= r.end)
            break;
        r.length += std::max<int64_t>(c.start - position, 0);
        position = std::max(position, c.end);
    }
    if (position < r.end)
        r.length += r.end - position;
    return r;
}

}  // namespace tavo::recording
