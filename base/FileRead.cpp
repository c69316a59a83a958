#include "base/FileRead.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Common.h"

std::string SizeText(uint64_t bytes) {
    constexpr uint64_t MiB = 1024u * 1024u;
    return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

void ReadBoundedFilePieces(const std::string& path, uint64_t maxBytes, const std::string& opening,
                           const std::function<void(std::string_view)>& take) {
    namespace fs = std::filesystem;
    auto fail = [&](const std::string& reason) { throw EFOpenError(opening, path, reason); };
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) fail(FolderReason);
    const bool regular = fs::is_regular_file(status);
    const std::string tooLarge = regular ? "it is larger than " + SizeText(maxBytes)
                                         : "it is no regular file and gives more than " + SizeText(maxBytes);
    // A regular file tells its size; a pipe or a device is counted as it is read.
    if (regular) {
        const uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > maxBytes) fail(tooLarge);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("");
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(maxBytes + 1, 65536)));
    uint64_t total = 0;
    for (;;) {
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got > 0) {
            total += got;
            // A regular file may have grown since its size was taken.
            if (total > maxBytes) fail(tooLarge);
            take(std::string_view(buffer.data(), got));
        }
        if (in.bad() || (!in.eof() && in.fail())) {
            const int err = errno;
            fail(err != 0 ? std::string(std::strerror(err)) : "a read failed");
        }
        if (in.eof()) break;
    }
}

std::string ReadBoundedFile(const std::string& path, uint64_t maxBytes, const std::string& opening) {
    std::string text;
    ReadBoundedFilePieces(path, maxBytes, opening, [&](std::string_view piece) { text.append(piece); });
    return text;
}

std::string SetAsideOversizedFile(const std::string& path, uint64_t maxBytes, const std::string& what) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A folder reads as nothing; a pipe or a device could give bytes without end.
    if (ec || !fs::exists(status) || fs::is_directory(status)) return {};
    const bool regular = fs::is_regular_file(status);
    const uintmax_t size = regular ? fs::file_size(path, ec) : 0;
    if (regular && (ec || size <= maxBytes)) return {};
    const std::string reason = regular ? "is larger than " + SizeText(maxBytes) : "is no regular file";
    const std::string aside = path + ".too-large";
    fs::rename(path, aside, ec);
    if (ec) return what + " " + path + " " + reason + " and cannot be set aside (" + ec.message() + "): remove it";
    return what + " " + path + " " + reason + ": set aside as " + aside + "; the defaults are used";
}
