// Scratch files for tests: a private folder that goes with everything in it, and
// whole-file reads.
#pragma once

#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TScratchFolder {
public:
    explicit TScratchFolder(const std::string& prefix = "orlavex-test");
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::string& Path() const { return Dir; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    // Writes content (bytes as given) to name in the folder; returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string Dir;
};

// A whole file's bytes; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// The lines of a text file, without their line feeds.
std::vector<std::string> FileLines(const std::string& path);
