// A communication log written the way the tester's line code writes it, for the tests of
// the log reader.
#pragma once

#include <string>
#include <vector>

namespace CaptureTest {

inline std::string H(int b) {
    const char* d = "0123456789ABCDEF";
    return std::string{d[(b >> 4) & 15], d[b & 15]};
}

// Writes a log the way the tester's line code does, one millisecond per step.
class TLog {
public:
    std::string Text = "Log file Iso9141Thread  10:11:12\n0 COM port: sim opened\n";
    int T = 100;

    TLog& Line(const std::string& body) {
        Text += std::to_string(T++) + body + "\n";
        return *this;
    }
    TLog& Send(int b, const std::string& echo = "") {
        Line(" send:  " + H(b));
        return Line(" echo:  " + (echo.empty() ? H(b) + " OK" : echo));
    }
    TLog& Rcvd(std::vector<int> bytes) {
        std::string s = " rcvd:       ";
        for (int b : bytes) s += " " + H(b);
        return Line(s);
    }
    TLog& Timeout() { return Line(" errTimeout  rcvd:       nothing/error"); }
    TLog& WakeUp(std::vector<int> keys = {0x01, 0x8A, 0x00, 0x00, 0x00}) {
        Line(" 5 baud init send 10");
        Rcvd({0x55});
        Rcvd(keys);
        return Send(0xFF - keys[1]);
    }
    // A KWP71 block from the tester: every byte but the end answered by the ECU.
    TLog& Tester71(std::vector<int> block) {
        for (size_t i = 0; i + 1 < block.size(); ++i) {
            Send(block[i]);
            Rcvd({0xFF - block[i]});
        }
        return Send(block.back());
    }
    TLog& Ecu71(std::vector<int> block) {
        for (size_t i = 0; i + 1 < block.size(); ++i) {
            Rcvd({block[i]});
            Send(0xFF - block[i]);
        }
        return Rcvd({block.back()});
    }
};

}  // namespace CaptureTest
