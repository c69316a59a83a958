/*
 * Implements the scratch folder and the file reads. mkdtemp creates the folder from prefix plus a
 * random suffix under the temporary directory, and the destructor removes it and everything in it,
 * ignoring errors.
 */
#include "tests/support/FileSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TScratchFolder::TScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    Dir = pattern;
}

TScratchFolder::~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
}

std::string TScratchFolder::Write(const std::string& name, const std::string& content) const {
    const std::string path = File(name);
    // Write errors are not reported.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadFileText(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // A trailing line feed adds no empty last line, so "a\n\nb\n" gives "a", "", "b". A
        // carriage return is kept.
        start = end + 1;
    }
    return lines;
}
