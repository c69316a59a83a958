// Whole definition files through the loader, then every loaded entry decodes a
// few bytes, as a read would after the load.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "definitions/DefinitionFile.h"
#include "base/Common.h"

namespace {

class TCountingMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override {
        ++Lines;
        Chars += line.size();
    }
    size_t Lines = 0;
    size_t Chars = 0;
};

std::string ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (dir ? dir : "/tmp");
    return base + "/orlavex-fuzz-" + std::to_string(getpid()) + ".def";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string fileName = ScratchFile();
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += static_cast<size_t>(w);
    }
    ::close(fd);

    TCountingMemo memo;
    TDefinitionTables tables;
    try {
        LoadDefinitionFile(fileName, memo, tables, nullptr);
    } catch (const EOrlavexError&) {
        // Reported to the operator; what came before stays loaded.
    }
    TSmallIntArray bytes;
    for (size_t i = 0; i < size && i < 16; ++i) bytes.push_back(data[i]);
    for (const auto& d : tables.Owned) {
        try {
            d->Decode(bytes, false);
        } catch (const EOrlavexError&) {
        }
    }
    return 0;
}
